// ResetStreamState: a stream record back to the values it has at activation.
#pragma once

#include "media/stream_state.h"

// Every field to its activation value: each group to its default, the H.264, MVC and HEVC parameter sets
// and the sample tables through their owners' reset operations. nalKeyFrame and avcFrameMbsOnly are kept.
void ResetStreamState(StreamState& s);
