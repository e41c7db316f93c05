// The room --reserve-header keeps at the front of the file for the movie header: the size the muxer
// will estimate from --expected-duration and the streams, said before the run, and bounded, so that a
// mistyped duration cannot fill a disk with zeros.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/mux_inputs.h"
#include "host/mux_options.h"

// The most the program lets the muxer reserve.
constexpr std::uint64_t kLargestReserve = std::uint64_t{1} << 30;

// The bytes the muxer will reserve for these inputs (0 without --reserve-header).
std::uint64_t ReservedHeaderBytes(const MuxOptions& options,
                                  const std::vector<std::unique_ptr<MuxInput>>& inputs);

// Empty when the reserve is within bounds; else the one-line reason, with the longest duration that is.
std::string ReserveRefusal(const MuxOptions& options, const std::vector<std::unique_ptr<MuxInput>>& inputs);

// What the reserve will be, for the user (empty without --reserve-header).
std::string ReserveNotice(const MuxOptions& options, const std::vector<std::unique_ptr<MuxInput>>& inputs);
