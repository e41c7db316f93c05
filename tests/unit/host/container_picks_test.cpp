// Which of a container's streams are taken: the named ones, checked, else the main video and the first
// audio the muxer can store.
#include <gtest/gtest.h>

#include "container/container_picks.h"

namespace {

// Only an Unknown format gets a refusal text, so an empty refusal marks a stream as storable. The
// tests below expect this same wording back in errors and in LeftOutReason.
ContainerStream Stream(int index, ContainerKind kind, EsFormat format, const char* codec) {
    ContainerStream s;
    s.index = index;
    s.kind = kind;
    s.format = format;
    s.codec = codec;
    if (format == EsFormat::Unknown) s.refusal = std::string("the muxer stores no ") + codec;
    return s;
}

// Each index equals its position in the list. In both kinds an unstorable stream comes first, so a
// default that simply took the first video or audio would give 0 and 2 instead of 1 and 3.
const std::vector<ContainerStream> kFile = {
    Stream(0, ContainerKind::Video, EsFormat::Unknown, "vp9"),
    Stream(1, ContainerKind::Video, EsFormat::H264, "h264"),
    Stream(2, ContainerKind::Audio, EsFormat::Unknown, "opus"),
    Stream(3, ContainerKind::Audio, EsFormat::Aac, "aac"),
    Stream(4, ContainerKind::Audio, EsFormat::Ac3, "ac3"),
    Stream(5, ContainerKind::Other, EsFormat::Unknown, "subrip"),
};

struct Case {
    const char* name;
    // Index of the demuxer's main video, or -1 for none.
    int best;
    // Empty when the user named no stream of that kind.
    std::optional<int> video, audio;
    int wantVideo, wantAudio;
    const char* error;  // part of the refusal, null when the pick succeeds
};

// In the first row the main video 0 is vp9, which has no storable format, so video falls to 1;
// audio passes over opus at 2 and takes aac at 3.
const Case kCases[] = {
    {"defaults skip what cannot be stored", 0, {}, {}, 1, 3, nullptr},
    {"the demuxer's main video when storable", 1, {}, {}, 1, 3, nullptr},
    {"named audio", -1, {}, 4, 1, 4, nullptr},
    {"named video", -1, 1, {}, 1, 3, nullptr},
    {"named stream of the other kind", -1, {}, 1, -1, -1, "--audio 1: stream 1 is video, not audio"},
    {"named stream that cannot be stored",
     -1,
     0,
     {},
     -1,
     -1,
     "--video 0: stream 0 (vp9): the muxer stores no vp9"},
    {"named stream beyond the file", -1, {}, 9, -1, -1, "--audio 9: no stream 9 (the file has 6"},
    {"subtitles are no audio", -1, {}, 5, -1, -1, "stream 5 is other, not audio"},
};

TEST(ContainerPicks, NamedStreamsAreCheckedAndDefaultsAreStorable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ContainerPicks picks;
        std::string error;
        const bool ok = PickContainerStreams(kFile, c.best, c.video, c.audio, &picks, &error);
        if (c.error != nullptr) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // A refused row ends here, so its -1 picks are placeholders that are not compared.
            continue;
        }
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(picks.video, c.wantVideo);
        EXPECT_EQ(picks.audio, c.wantAudio);
        // The flags tell a named stream from a default: video 1 is picked in both the "named
        // video" row and the first row, but only the former sets videoNamed.
        EXPECT_EQ(picks.videoNamed, c.video.has_value());
        EXPECT_EQ(picks.audioNamed, c.audio.has_value());
    }
}

TEST(ContainerPicks, AFileWithoutStorableStreamsPicksNone) {
    const std::vector<ContainerStream> file = {Stream(0, ContainerKind::Video, EsFormat::Unknown, "vp9"),
                                               Stream(1, ContainerKind::Audio, EsFormat::Unknown, "opus")};
    ContainerPicks picks;
    std::string error;
    // Finding nothing storable still succeeds when no stream was named; -1 then stands for no
    // pick.
    ASSERT_TRUE(PickContainerStreams(file, 0, std::nullopt, std::nullopt, &picks, &error));
    EXPECT_EQ(picks.video, -1);
    EXPECT_EQ(picks.audio, -1);
    EXPECT_EQ(LeftOutReason(file[1], picks), "the muxer stores no opus");
}

}  // namespace
