// The graph of one run, built as an application builds it: the multiplexer created by class identifier
// and configured through its interfaces, one source per input, the file writer, the connections, then
// Run until the graph reports completion (or the user asks to stop), and Stop, at which the multiplexer
// finishes the file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/mux_inputs.h"
#include "host/mux_options.h"
#include "host/progress.h"

struct MuxRunResult {
    bool ok = false;
    std::string error;            // one line naming what failed, without the program name
    bool fileKept = false;        // a failed run left a partial file (media had been written)
    bool complete = false;        // a failed run finished its file all the same (its protection failed)
    std::uint64_t bytes = 0;      // the file's size as written
    bool stopped = false;         // the user asked to stop: the file holds what came before (if fileKept)
    std::int64_t mediaTime = -1;  // the media time the muxer reached, 100 ns
    std::int64_t continueCut = -1;  // --append: stored media left out for the join, 100 ns
};

MuxRunResult RunMuxGraph(const MuxOptions& options, const std::vector<std::unique_ptr<MuxInput>>& inputs,
                         Progress& progress);
