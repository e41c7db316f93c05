// The inputs of one run: each file read whole, recognised by content, split into frames and checked
// against the others and the chosen file type, with the media type its source will offer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "es/es_stream.h"
#include "host/mux_options.h"
#include "host/stream_rates.h"
#include "platform/base/media_type.h"

struct MuxInput {
    std::string path;
    EsStream stream;
    StreamRates rates;
    CMediaType type;
    bool video = false;
};

// False with a one-line *error that names the input and the problem; *warnings collects what the user
// should know ("INPUT: no timing in the stream, 25 fps assumed").
bool LoadInputs(const MuxOptions& options, std::vector<std::unique_ptr<MuxInput>>* inputs,
                std::vector<std::string>* warnings, std::string* error);

// Checks the side files named by the options (payload, mesh) the same way.
bool CheckSideFiles(const MuxOptions& options, std::string* error);
