// ResetStreamState: a stream record back to the values it has at activation.
#pragma once

#include "media/stream_state.h"

// Every field to its activation value; the H.264, MVC and HEVC configurations and the sample tables
// through their owners' reset operations. nalKeyFrame is kept.
void ResetStreamState(StreamState& s);
