// Windows: a container file split by the system's own filters, as a player builds its graph: the source
// filter the graph builder picks for the file and, when that gives a byte stream, the registered splitter
// (in merit order) of whose compressed outputs the muxer takes the most. Each output is offered to a free
// muxer input as it is; no decoder is put between them.
#pragma once

#include <string>
#include <vector>

#include "host/wide_text.h"
#include "platform/base/media_type.h"
#include "platform/com_ptr.h"

struct SystemSplitOutput {
    ComPtr<IPin> pin;
    std::string name;  // the pin's own name
    bool taken = false;
    CMediaType type;  // the first type it offers that the muxer takes (when taken)
};

struct SystemSplit {
    ComPtr<IBaseFilter> source;
    ComPtr<IBaseFilter> splitter;  // the source itself when it splits the file
    std::string splitterName;
    std::vector<SystemSplitOutput> outputs;
};

// Adds the filters for the file at `path` to `graph` and finds what `muxer` (in the graph, its inputs
// free) takes of their outputs. False with a one-line *why (without the file's name) when the system
// cannot open or split the file; a split of whose outputs the muxer takes none is not a failure.
bool SplitWithSystem(IGraphBuilder* graph, IBaseFilter* muxer, const WideString& path, SystemSplit* split,
                     std::string* why);
