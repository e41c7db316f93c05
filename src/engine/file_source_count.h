// Counting the file sources of a filter's graph, for the engine's stall-switch decision at Pause.
#pragma once

#include "platform/dshow.h"

// Counts, stopping at two, the filters in the graph of `filter` that expose IFileSourceFilter and have a
// connected output pin exposing IAsyncReader. -1 when the graph cannot be asked.
int CountFileSources(IBaseFilter* filter);
