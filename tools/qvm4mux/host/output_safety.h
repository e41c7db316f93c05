// Checks on OUTPUT made before any file is opened: it must be a regular file, not standard output, not a
// file the run reads (the same file by identity, whatever the path that names it; the side file also by
// its path), and with -n it must not exist.
#pragma once

#include <string>

#include "host/mux_options.h"

// Empty when OUTPUT may be written; else the one-line reason, naming the files.
std::string OutputRefusal(const MuxOptions& options);

// Empty when OUTPUT does not exist or may be replaced; else the one-line reason. A run whose standard input
// is a terminal asks first, unless -y.
std::string OverwriteRefusal(const MuxOptions& options);
