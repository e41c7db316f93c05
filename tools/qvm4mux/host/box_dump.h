// qvm4mux dump FILE: the box tree of a file as the muxer's own box reader sees it, one box a line with
// its offset, size and type, and the fields the reader decodes (in the spirit of mp4dump).
#pragma once

#include <cstdio>
#include <string>

// Prints the tree of `path` to `out`. 0, or 1 with a message on `err` when the file cannot be read or
// does not hold a box at its start.
int DumpBoxes(const std::string& path, std::FILE* out, std::FILE* err);
