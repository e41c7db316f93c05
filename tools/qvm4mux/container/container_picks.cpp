/*
 * Chooses at most one video and one audio stream of a container, by number or by default, and
 * words the messages about the others. PickContainerStreams clears its result, then settles video
 * before audio: a given number must pass Named, which fills in the error, while a default must
 * pass Storable and may end as -1, which is no failure. LeftOutReason reads the finished
 * ContainerPicks to explain a stream that was not chosen.
 */
#include "container/container_picks.h"

namespace {

bool Storable(const ContainerStream& s, ContainerKind kind) {
    return s.kind == kind && s.format != EsFormat::Unknown;
}

// The number is a position in `streams`: with 3 streams, 0 to 2 pass, while 3 and -1 are refused
// before anything is indexed. The kind is tested before the format, so an audio stream given to
// --video is reported as the wrong kind even when its format is unknown too.
bool Named(const std::vector<ContainerStream>& streams, const char* option, int n, ContainerKind kind,
           std::string* error) {
    const std::string named = std::string(option) + " " + std::to_string(n) + ": ";
    if (n < 0 || static_cast<std::size_t>(n) >= streams.size()) {
        *error = named + "no stream " + std::to_string(n) + " (the file has " +
                 std::to_string(streams.size()) + "; qvm4mux probe lists them)";
        return false;
    }
    const ContainerStream& s = streams[static_cast<std::size_t>(n)];
    if (s.kind != kind) {
        *error = named + "stream " + std::to_string(n) + " is " + ContainerKindName(s.kind) + ", not " +
                 ContainerKindName(kind);
        return false;
    }
    if (s.format == EsFormat::Unknown) {
        *error = named + "stream " + std::to_string(n) + " (" + s.codec + "): " + s.refusal;
        return false;
    }
    return true;
}

}  // namespace

const char* ContainerKindName(ContainerKind kind) {
    switch (kind) {
        case ContainerKind::Video:
            return "video";
        case ContainerKind::Audio:
            return "audio";
        case ContainerKind::Other:
            break;
    }
    return "other";
}

bool PickContainerStreams(const std::vector<ContainerStream>& streams, int bestVideo,
                          std::optional<int> video, std::optional<int> audio, ContainerPicks* picks,
                          std::string* error) {
    *picks = {};
    if (video) {
        if (!Named(streams, "--video", *video, ContainerKind::Video, error)) return false;
        picks->video = *video;
        picks->videoNamed = true;
    } else if (bestVideo >= 0 && static_cast<std::size_t>(bestVideo) < streams.size() &&
               Storable(streams[static_cast<std::size_t>(bestVideo)], ContainerKind::Video)) {
        picks->video = bestVideo;
    } else {
        // Also reached when the demuxer's choice is out of range or has an unknown format. The `<
        // 0` test keeps the first match.
        for (const ContainerStream& s : streams)
            if (picks->video < 0 && Storable(s, ContainerKind::Video)) picks->video = s.index;
    }
    if (audio) {
        if (!Named(streams, "--audio", *audio, ContainerKind::Audio, error)) return false;
        picks->audio = *audio;
        picks->audioNamed = true;
    } else {
        for (const ContainerStream& s : streams)
            if (picks->audio < 0 && Storable(s, ContainerKind::Audio)) picks->audio = s.index;
    }
    return true;
}

std::string LeftOutReason(const ContainerStream& stream, const ContainerPicks& picks) {
    // An unknown format outranks the picks, since naming such a stream would be refused as well.
    if (stream.format == EsFormat::Unknown) return stream.refusal;
    const bool video = stream.kind == ContainerKind::Video;
    return std::string("one ") + (video ? "video" : "audio") + " stream is taken (" +
           (video ? "--video " : "--audio ") + std::to_string(stream.index) +
           " takes this one instead of stream " + std::to_string(video ? picks.video : picks.audio) + ")";
}
