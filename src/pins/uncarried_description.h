// What a video stream states about its picture that the chosen flavour's fixed sample entry leaves out:
// the bits of M4MUX_EC_FLAVOUR_CANNOT_CARRY's first parameter.
#pragma once

#include <cstdint>

#include "media/stream_state.h"
#include "platform/win32.h"

// 0 when the flavour carries all of it or the stream states none of it.
LONG_PTR UncarriedDescription(const StreamState& stream, std::uint32_t fileType);
