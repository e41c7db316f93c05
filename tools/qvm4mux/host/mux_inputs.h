// The inputs of one run: each scanned front to back in bounded pieces, recognised by content, measured
// frame by frame and checked against the others and the chosen file type, with the media type its source
// will offer; kept open for the sources, which scan them again to deliver the frames.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "es/es_stream.h"
#include "host/frame_replay.h"
#include "host/input_file.h"
#include "host/mux_options.h"
#include "host/progress.h"
#include "host/stream_rates.h"
#include "platform/base/media_type.h"

struct MuxInput {
    std::string path;  // as given; "standard input" for "-"; "FILE (stream N)" for a container's stream
    std::shared_ptr<InputFile> file;  // shared by the streams taken from one container
    EsStream stream;
    StreamSummary summary;
    CMediaType type;
    bool video = false;
    std::unique_ptr<FrameReplay> replay;  // a container's stream: its frames; null for an elementary stream
    bool chosen = false;  // a container's stream taken by default, not named by --video/--audio
    // Windows: a container's stream that the system's splitter gives (the number of its output, of the
    // file at splitFrom), which the run's graph connects to the muxer with `type`; `stream` and `summary`
    // then hold only what the type states. -1 for a stream the host reads.
    int splitOutput = -1;
    std::string splitFrom;
};

// False with a one-line *error that names the input and the problem; *warnings collects what the user
// should know ("INPUT: no timing in the stream, 25 fps assumed"); `notice` is told at once of a wait
// ("INPUT: waiting for a writer on this FIFO").
bool LoadInputs(const MuxOptions& options, Progress& progress,
                const std::function<void(const std::string&)>& notice,
                std::vector<std::unique_ptr<MuxInput>>* inputs, std::vector<std::string>* warnings,
                std::string* error);

// The checks every input passes once its frames are measured (frame count and size, the file type, the
// spatial-audio record) and the media type its source offers. False with a one-line *error.
bool CompleteInput(const MuxOptions& options, MuxInput* in, std::string* error);

// Checks the side files named by the options (payload, mesh) the same way.
bool CheckSideFiles(const MuxOptions& options, std::string* error);
