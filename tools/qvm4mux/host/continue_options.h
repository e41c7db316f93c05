// Recording with a recovery side file, and continuing an interrupted or a finished output: the command
// line's --side-file, --recover and --append, and what they ask of the muxer, the file writer and the
// sources.
#pragma once

#include <cstdint>
#include <string>

#include "host/file_writer.h"
#include "platform/base/media_type.h"
#include "qvm4muxer.h"

namespace CLI {
class App;
}

struct ContinueOptions {
    std::string sideFile;  // --side-file: record with a fresh side file
    std::string recover;   // --recover: complete the interrupted OUTPUT from this side file
    bool append = false;   // --append: continue the finished OUTPUT
    bool ContinuesOutput() const { return append || !recover.empty(); }
};

struct MuxOptions;

void AddContinueOptions(CLI::App& app, ContinueOptions* options);

// A usage error about the continue options, or empty.
std::string CheckContinueOptions(const MuxOptions& options);

// The length of the file at `path`; false when it cannot be opened.
bool FileLength(const std::string& path, std::uint64_t* length);

// How the file writer opens OUTPUT: kept and continued, created anew, or (-n) created only where there
// is no file.
FileWriterMode OutputMode(const MuxOptions& options);

// The M4MuxInfoContinueMode record that the options ask for (mode 1 with --append, mode 2 with a side
// file, the media length taken from OUTPUT with --recover). False when there is no record to set: none
// is asked for, or (with *error set) OUTPUT's length cannot be had.
bool ContinueRecordFor(const MuxOptions& options, M4MuxContinueRecord* record, std::string* error);

// The connection type a source offers when continuing a finished file: the muxer recognises the AAC of
// its own files by its private subtype.
void AdjustTypeForContinue(const ContinueOptions& options, CMediaType* type);
