// The summary printed after a successful run: one line for the file and one per track, as a table whose
// columns are as wide as their widest cell, or the same as one JSON document.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/file_summary.h"
#include "host/mux_inputs.h"

void PrintSummary(std::FILE* out, const std::string& path, const std::string& type,
                  const FileSummary& summary, const std::vector<std::unique_ptr<MuxInput>>& inputs);

// `continueCut` (100 ns, -1 when no file was appended to) is given as "continue_cut" in seconds.
void PrintSummaryJson(std::FILE* out, const std::string& path, const std::string& type,
                      const FileSummary& summary, const std::vector<std::unique_ptr<MuxInput>>& inputs,
                      std::int64_t continueCut = -1);

// A frame rate from a frame duration in 100-ns units, with at most three decimals: "25", "29.97".
std::string FpsText(std::int64_t frameDuration);

// The inputs (their paths) of which the file holds no track: the muxer leaves out a track it cannot
// describe, or one that received no sample.
std::vector<std::string> InputsWithoutTrack(const FileSummary& summary,
                                            const std::vector<std::unique_ptr<MuxInput>>& inputs);

// How long the file plays: its longest track, 0 without one.
double PlayedSeconds(const FileSummary& summary);
