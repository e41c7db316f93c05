// qvm4mux recover: finishes an interrupted recording in place from the movie header it kept current
// (finish_in_place.h), printing what it kept and what was lost; a file it cannot finish keeps every byte.
#pragma once

#include <cstdio>

// Runs `qvm4mux recover ARGS` (argv[0] is "recover"). 0 finished (or already complete); 1 with one line on
// `err` when the file cannot be finished, unchanged; 2 for a usage error.
int RunRecover(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
