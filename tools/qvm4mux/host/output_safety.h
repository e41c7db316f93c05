// Checks on OUTPUT made before any file is opened: it must not be a file the run reads (the same file by
// identity, whatever the path that names it), and with -n it must not exist.
#pragma once

#include <string>

#include "host/mux_options.h"

// Empty when OUTPUT may be written; else the one-line reason, naming the files.
std::string OutputRefusal(const MuxOptions& options);
