// Inputs that are container files. Natively their streams are read through libavformat
// (tools/qvm4mux/container/); the Windows build has no such reader and splits them with the system's own
// filters (container/system_split.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct MuxInput;
struct MuxOptions;

// `in` is the opened input (path and file, `size` bytes), which `container` names ("an AVI file"). Adds
// to *made one checked input for each stream taken, sharing in's file. False with a one-line *error.
bool LoadContainer(const MuxOptions& options, const char* container, MuxInput& in, std::uint64_t size,
                   std::vector<std::unique_ptr<MuxInput>>* made, std::vector<std::string>* warnings,
                   std::string* error);

// qvm4mux probe FILE: lists the streams and which are taken; argv[0] is "probe". The exit status.
int RunProbe(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
