// qvm4mux dump: the box tree of a file, one box a line with its offset, size, type and decoded fields,
// or the same as JSON, read piece by piece so that memory does not grow with the file.
#pragma once

#include <cstdio>

// Runs `qvm4mux dump ARGS` (argv[0] is "dump"). 0; 1 with one line on `err` when the file cannot be read
// or is not a box file; 2 for a usage error.
int RunDump(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
