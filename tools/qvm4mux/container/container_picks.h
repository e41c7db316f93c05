// Which of a container's streams become the run's inputs: the ones the command line names (--video N,
// --audio N), else the container's main video and its first audio, each only when the muxer can store it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "container/container_demux.h"

struct ContainerPicks {
    int video = -1;  // stream index, -1: none
    int audio = -1;
    bool videoNamed = false;  // named on the command line, not chosen
    bool audioNamed = false;
};

// False with *error ("--video 3: stream 3 is audio") when a named stream cannot be taken. `bestVideo` is
// the demuxer's choice of main video (-1: none).
bool PickContainerStreams(const std::vector<ContainerStream>& streams, int bestVideo,
                          std::optional<int> video, std::optional<int> audio, ContainerPicks* picks,
                          std::string* error);

// Why `stream` is not taken under `picks` ("subtitles are not stored", "--audio 2 takes it").
std::string LeftOutReason(const ContainerStream& stream, const ContainerPicks& picks);

// "video", "audio" or "other".
const char* ContainerKindName(ContainerKind kind);
