// The one-screen summary printed after a successful run.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/file_summary.h"
#include "host/mux_inputs.h"

void PrintSummary(std::FILE* out, const std::string& path, const std::string& type,
                  const FileSummary& summary, const std::vector<std::unique_ptr<MuxInput>>& inputs);
