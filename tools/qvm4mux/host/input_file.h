// Reads a whole input file (streams, payloads, meshes) through the Win32 file calls, so that paths in any
// script reach the file on both builds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// False with *error saying why ("cannot open: ...", "read failed", "too large").
bool ReadInputFile(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* error);

// A system error code as text, e.g. "No such file or directory" or "error 32".
std::string SystemErrorText(unsigned long code);
