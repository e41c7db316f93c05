// What qvm4mux tells the user about continuing a file: why a file cannot be continued, what a recovery
// kept, and a recording whose side file could not be written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/side_file_media.h"

struct MuxOptions;
struct MuxInput;

// How the video input frames its samples in the media data: what the muxer checks a recovered file's
// samples against.
VideoFraming InputFraming(const std::vector<std::unique_ptr<MuxInput>>& inputs);

// Why the options' continuation cannot even be tried (OUTPUT missing or empty for --append or --recover;
// a --recover side file that cannot be read; a --side-file that cannot be created or already holds another
// recording's records), or empty.
std::string ContinueTargetProblem(const MuxOptions& options);

// The whole file at `path`; false with *why ("cannot open: ...", "cannot read: ...") when it cannot be
// read to its end.
bool ReadSideFileBytes(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* why);

// The line for a continuation the muxer refused: "OUTPUT is not a file this muxer can continue: WHY".
std::string RefusalText(const MuxOptions& options, const std::vector<std::unique_ptr<MuxInput>>& inputs);

// What a recovery takes over from the side file, as the muxer reads it.
struct RecoveryKept {
    std::uint64_t videoSamples = 0;
    std::uint64_t audioSamples = 0;
    double seconds = 0;  // the kept video's duration (the audio's without video)
};
RecoveryKept ReadRecoveryKept(const MuxOptions& options, VideoFraming framing);

// "recovered OUTPUT: kept S s of the interrupted recording (V video and A audio samples); the new
// recording joins at J s".
std::string RecoveryText(const MuxOptions& options, const RecoveryKept& kept, std::int64_t joinTime);

// "appended to OUTPUT: C s of the stored audio, which ran past its video, left out; the new recording joins
// at J s".
std::string AppendCutText(const MuxOptions& options, std::int64_t cut, std::int64_t joinTime);
