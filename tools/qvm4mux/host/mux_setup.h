// Configures a multiplexer filter from the command line through its two interfaces, IQVM4MUXER and
// IQVM4MuxInfo, the way an application would before it runs the graph.
#pragma once

#include <optional>
#include <string>

#include "host/mux_options.h"
#include "host/stream_rates.h"
#include "platform/dshow.h"

// The rates measured on the inputs, for bit rates the command line leaves out.
struct MeasuredRates {
    std::optional<StreamRates> video;
    std::optional<StreamRates> audio;
};

// The bit-rate record the options and measurements give (reserved words carry the interleave mode when
// one was asked for).
BitrateRecord BitratesFor(const MuxOptions& options, const MeasuredRates& measured);

// S_OK, or the first failing call's result with *what naming the setting.
HRESULT ConfigureMuxer(IUnknown* muxer, const MuxOptions& options, const MeasuredRates& measured,
                       std::string* what);
