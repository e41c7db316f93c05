// Track boxes whose content is fixed: the video and sound media headers, the data reference and its
// dinf wrapper, and the handler box.
#pragma once

#include <cstdint>

#include "iso/box_writer.h"
#include "media/stream_state.h"

// Written into `w`. HdlrBox says "vide" for the video kinds, "soun" for the audio kinds, and is false (writing
// nothing) for any other kind.
void VmhdBox(BoxWriter& w);
void SmhdBox(BoxWriter& w);
void DrefBox(BoxWriter& w);
bool HdlrBox(BoxWriter& w, const StreamState& track);
// dinf around the data reference.
void DinfBox(BoxWriter& w);

// The same into a caller's buffer: the box size, or -1 for a null track, a kind without a handler or a
// capacity below the size, in which case nothing is written. A null `out` measures.
std::int32_t WriteVmhd(const StreamState* track, std::uint8_t* out, std::int32_t capacity);
std::int32_t WriteSmhd(const StreamState* track, std::uint8_t* out, std::int32_t capacity);
std::int32_t WriteDref(const StreamState* track, std::uint8_t* out, std::int32_t capacity);
std::int32_t WriteHdlr(const StreamState* track, std::uint8_t* out, std::int32_t capacity);
std::int32_t WriteDinf(const StreamState* track, std::uint8_t* out, std::int32_t capacity);
