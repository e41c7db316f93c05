// The colour description a VIDEOINFOHEADER2 can carry: with AMCONTROL_COLORINFO_PRESENT set, the upper 24
// bits of dwControlFlags hold the extended format's fields (nominal range, transfer matrix, lighting,
// primaries, transfer function), which this maps to the colour box's code points.
#pragma once

#include <cstdint>

#include "media/video_colour.h"

// Not present when the flag is clear or the block names none of primaries, transfer and matrix.
VideoColour ColourFromControlFlags(std::uint32_t controlFlags);
