// Which codecs and options each file type takes, and the type an output's extension names. The filter
// silently leaves out a stream that its file type does not describe; the host refuses such an input up
// front instead, with a message, and warns of options the chosen type does not write.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "es/es_stream.h"
#include "platform/win32.h"

struct MuxOptions;
struct MuxInput;

// Empty when the file type (an M4MuxFileType flag) accepts the format; else why not.
std::string FlavourRefusal(DWORD fileTypeFlag, EsFormat format);

// The type OUTPUT's extension names ("3gpp", "mp4"), or empty for an extension that names none.
std::string TypeOfExtension(const std::string& output);

// Sets options->type from the output's extension unless --type was given; returns a warning when a given
// type and the extension disagree.
std::string ChooseType(MuxOptions* options);

// Warnings for options that the chosen type does not write.
std::vector<std::string> OptionWarnings(const MuxOptions& options);

// Warnings for options and outputs that do not fit the streams read.
std::vector<std::string> StreamWarnings(const MuxOptions& options,
                                        const std::vector<std::unique_ptr<MuxInput>>& inputs);
