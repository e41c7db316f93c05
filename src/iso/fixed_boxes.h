// Track boxes whose content is fixed: the video and sound media headers, the data reference and its
// dinf wrapper, and the handler box.
#pragma once

#include <cstdint>

#include "media/stream_state.h"

// Each copies its image whole and returns its size; -1 for a null track or a capacity below the size,
// in which case nothing is written. A null `out` measures.
std::int32_t WriteVmhd(const StreamState* track, std::uint8_t* out, std::int32_t capacity);
std::int32_t WriteSmhd(const StreamState* track, std::uint8_t* out, std::int32_t capacity);
std::int32_t WriteDref(const StreamState* track, std::uint8_t* out, std::int32_t capacity);
// "vide" for the video kinds, "soun" for the audio kinds; -1 for any other kind.
std::int32_t WriteHdlr(const StreamState* track, std::uint8_t* out, std::int32_t capacity);
// dinf around WriteDref.
std::int32_t WriteDinf(const StreamState* track, std::uint8_t* out, std::int32_t capacity);

// Copies a constant image when it fits: its size, or -1 (nothing written) when it does not.
std::int32_t WriteImage(std::uint8_t* out, std::int32_t capacity, const std::uint8_t* image,
                        std::int32_t size);
