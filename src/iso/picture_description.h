// What the video sample entry says about the picture beside its codec configuration: the sample aspect
// ratio (pasp), the colour description (colr, nclx) and the HDR mastering display and light levels (mdcv,
// clli), each taken from the stream's parameter sets and SEI messages and written only when the stream
// states it, so that a stream that says nothing keeps an entry without them.
#pragma once

#include <cstdint>

#include "iso/box_writer.h"
#include "media/stream_state.h"
#include "media/video_colour.h"

struct AspectRatio {
    std::uint32_t num = 1;
    std::uint32_t den = 1;
};

// The sample aspect ratio of the stream's first SPS; 1:1 when it states none.
AspectRatio SampleAspectRatio(const StreamState& t);

// The colour description of the stream's first SPS (H.264 and HEVC), else the one its connection's format
// block states.
VideoColour ColourOf(const StreamState& t);

// Writes colr, mdcv, clli and pasp, each where the stream states it.
void PictureBoxes(BoxWriter& w, const StreamState& t);
