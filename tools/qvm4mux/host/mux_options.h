// What the command line asks for, checked and converted into the filter's own units and records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/continue_options.h"
#include "host/option_values.h"
#include "qvm4muxer.h"

struct MuxOptions {
    std::string output;
    std::vector<std::string> inputs;
    std::string type = "mp4";
    bool typeGiven = false;  // --type, else the type follows the output's extension
    DWORD fileTypeFlag = M4MuxFileTypeMp4;
    double fps = 0;
    std::optional<int> videoStream;  // --video, --audio: the streams taken from a container
    std::optional<int> audioStream;
    bool reserveHeader = false;
    DWORD robustSeconds = 0;  // --robust: the reserved header kept current at most this often; 0 = off
    std::optional<LONGLONG> expectedDuration;  // 100 ns
    std::optional<DWORD> rotation;             // quarter turns clockwise
    TrackLanguages languages;                  // --language
    LONGLONG creationTime = M4MuxCreationTimeAtRun;  // --creation-time, else the run's start
    std::optional<M4MuxTagsRecord> tags;
    std::optional<std::string> description;
    std::optional<MuxDateTime> date;
    std::optional<BitratePair> videoBitrate;
    std::optional<BitratePair> audioBitrate;
    std::optional<DWORD> interleave;
    bool runGate = false;
    bool realtime = false;
    bool uuidBox = false;
    bool cameraUdta = false;
    bool mp42Brand = false;
    std::string mpegAudioEntry = "standard";  // standard | legacy
    bool noFrameParser = false;
    std::string payload;
    std::optional<M4MuxSphericalVideoRecord> spherical;
    std::string meshFile;
    std::optional<M4MuxSpatialAudioRecord> spatialAudio;
    bool quiet = false;
    bool noOverwrite = false;           // -n: an existing output is refused
    bool overwrite = false;             // -y: an existing output is replaced without asking
    bool json = false;                  // the final summary as JSON
    std::vector<std::string> warnings;  // about options that do not apply, printed unless quiet
    bool sync = false;                  // --sync: sync the output to disk at close
    std::string progress;               // --progress: a file for key=value progress, "-" for standard output
    ContinueOptions resume;             // --side-file, --recover, --append
};

// Parses argv[1..]. Returns -1 when the program is to go on with *options; otherwise the exit status
// (0 after --help or --version, 2 for a usage error), with what to print already printed.
int ParseMuxOptions(int argc, const char* const* argv, MuxOptions* options);
