// The time line of real streams through qvm4mux in every file type: streams that start together present
// from 0, the movie covers every sample's presentation end, sound is timed by its frame count, and
// GStreamer, which drops what presents outside the movie, decodes every stored sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "mp4_samples.h"
#include "probe_column.h"
#include "support/run_command.h"
#include "support/scratch_dir.h"

namespace {

// One input combination for the muxer. Every row of the table names at least one fixture. A null
// leaves that input off the command line and skips that track's checks.
struct Pair {
    const char* video;    // fixture, or null for a sound-only file
    const char* audio;    // fixture, or null for a picture-only file
    std::uint32_t frame;  // samples per sound frame at the sound's rate; 0 without sound
};

// The frame count is compared directly with the sound track's stts delta, so it has to match the
// codec of the fixture beside it: 1024 for AAC, 1536 for AC-3, 160 for AMR narrowband.
const Pair kPairs[] = {
    {"h264_pyramid.264", "aac_lc_48k.aac", 1024},
    {"h264_high_bframes.264", "ac3_48k_stereo.ac3", 1536},
    {"hevc_main_bframes.265", "mp3_44k.mp3", 1152},
    {"mpeg4_visual.m4v", "amr_nb.amr", 160},
    {nullptr, "aac_lc_48k.aac", 1024},
    {nullptr, "mp2_48k.mp2", 1152},
    {"h264_pyramid.264", nullptr, 0},
};

// Each string is the argument of --type and also goes into the output's file name and the test's
// name.
const char* const kTypes[] = {"3gpp", "psp", "mp4", "ipod", "xavcs", "360"};

// A null input passes, since there is nothing to refuse. rfind with position 0 can match only at
// the start, so it works as a prefix test. For xavcs three of the seven pairs remain: H.264 with
// AAC, AAC alone and H.264 alone.
bool Accepts(const std::string& type, const Pair& p) {
    if (type != "xavcs") return true;
    return (p.video == nullptr || std::string(p.video).rfind("h264", 0) == 0) &&
           (p.audio == nullptr || std::string(p.audio).rfind("aac", 0) == 0);
}

std::string Fixture(const std::string& name) {
    return std::string(QVM_FIXTURES) + "/streams/" + name;
}

// Single quotes keep the shell from splitting or expanding a path. The text itself must not
// contain a single quote, which would end the quoting early.
std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// Buffers that reach a fake sink behind qtdemux and decodebin for one stream of the file.
std::size_t GstDecoded(const std::string& file, const char* pad) {
    // With silent=false the fake sink composes a message for each buffer, and -v makes gst-launch
    // print it, so the count can be taken from the text output.
    const std::string out =
        RunCommand("gst-launch-1.0 -v filesrc location=" + Quote(file) + " ! qtdemux name=d d." + pad +
                   " ! queue ! decodebin ! fakesink silent=false 2>&1");
    std::size_t n = 0;
    // The word "chain" marks one buffer's message. It cannot overlap itself, so resuming one
    // character after a hit counts each message once.
    for (std::size_t at = out.find("chain"); at != std::string::npos; at = out.find("chain", at + 1)) ++n;
    return n;
}

using Case = std::tuple<Pair, const char*>;

class Timeline : public testing::TestWithParam<Case> {};

TEST_P(Timeline, PresentsFromZeroInsideTheMovie) {
    const auto& [p, type] = GetParam();
    const ScratchDir dir("qvm4mux_timeline");
    // Type and fixture names together make the name, for example
    // mp4_h264_pyramid.264aac_lc_48k.aac.mp4, so a failure message that quotes the path tells
    // which case wrote it.
    const std::string out =
        dir.File(std::string(type) + "_" + (p.video ? p.video : "") + (p.audio ? p.audio : "") + ".mp4");
    std::string inputs;
    if (p.video) inputs += " " + Quote(Fixture(p.video));
    if (p.audio) inputs += " " + Quote(Fixture(p.audio));
    int status = 0;
    const std::string log = RunCommand(
        std::string(QVM4MUX_EXE) + " --quiet --type " + type + " -o " + Quote(out) + inputs + " 2>&1",
        &status);
    // Everything below reads the written file, so a failed run stops here and shows the muxer's
    // own output.
    ASSERT_EQ(status, 0) << log;

    // strtod gives 0 for empty or non-numeric output, so the check for a positive duration also
    // catches a probe that failed.
    const double movie = std::strtod(
        RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(out)).c_str(),
        nullptr);
    ASSERT_GT(movie, 0.0);
    double latestEnd = 0;
    for (const char* select : {"v", "a"}) {
        if ((*select == 'v' ? p.video : p.audio) == nullptr) continue;
        const std::string probe = std::string("ffprobe -v error -select_streams ") + select;
        const double start = std::strtod(
            RunCommand(probe + " -show_entries stream=start_time -of csv=p=0 " + Quote(out)).c_str(),
            nullptr);
        EXPECT_NEAR(start, 0.0, 1e-6) << select << " start_time";
        const std::vector<double> pts =
            Column(probe + " -show_entries packet=pts_time -of csv=p=0 " + Quote(out));
        const std::vector<double> dur =
            Column(probe + " -show_entries packet=duration_time -of csv=p=0 " + Quote(out));
        // Column drops lines without a number, such as N/A. Equal lengths are needed before index
        // i can stand for the same packet in both lists.
        ASSERT_EQ(pts.size(), dur.size());
        ASSERT_FALSE(pts.empty());
        // Packets are listed in decoding order. With B-frames the first one listed need not
        // present first, so the minimum over all of them is taken.
        EXPECT_GE(*std::min_element(pts.begin(), pts.end()), -1e-6) << select;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            // The millisecond of slack covers rounding between the track's and the movie's time
            // scales.
            EXPECT_LE(pts[i] + dur[i], movie + 1e-3) << select << " sample " << i << " ends after the movie";
            latestEnd = std::max(latestEnd, pts[i] + dur[i]);
        }
    }
    // The loop showed that no sample ends after the movie. This adds the other bound: the movie
    // does not run on past its last sample, whichever track holds it.
    EXPECT_NEAR(movie, latestEnd, 1e-3) << "the movie lasts to the latest presentation end";

    // From here the boxes themselves are read, because a probe reports times already worked out
    // from them and would hide how they are stored.
    const std::vector<std::uint8_t> file = ReadAll(out);
    const BoxTree moov = ParseMovieBox(file);
    if (p.audio) {
        const BoxNode* sound = TrackContents(moov, FourCC("soun"));
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(FindBox(sound, FourCC("ctts")), nullptr) << "sound carries no composition offsets";
        const BoxNode* stts = FindBox(sound, FourCC("stts"));
        const BoxNode* mdhd = FindBox(sound, FourCC("mdhd"));
        ASSERT_NE(stts, nullptr);
        ASSERT_NE(mdhd, nullptr);
        // A single run means that the last frame lasts as long as the others. The 95 frames of the
        // AAC fixture make one run of count 95 and delta 1024.
        ASSERT_EQ(stts->sampleDeltas.size(), 1u) << "one run for a continuous source";
        // The delta equals the samples per frame only when the track's time scale is the sound's
        // sample rate, so this pins the time scale too.
        EXPECT_EQ(stts->sampleDeltas[0], p.frame);
        // The count is widened to 64 bits before multiplying so that the product cannot wrap. For
        // 95 AAC frames it is 95 * 1024 = 97280.
        EXPECT_EQ(mdhd->duration, std::uint64_t{stts->sampleCounts[0]} * stts->sampleDeltas[0]) << "mdhd = stts sum";
    }
    // GStreamer drops samples that present outside the movie; every stored one must come out decoded.
    for (const auto& [present, pad, handler] : {std::tuple{p.video != nullptr, "video_0", FourCC("vide")},
                                                std::tuple{p.audio != nullptr, "audio_0", FourCC("soun")}}) {
        // A track that was not muxed has no pad in the demuxer, and linking to it would fail the
        // pipeline.
        if (present) {
            EXPECT_EQ(GstDecoded(out, pad), TrackSamples(file, handler).size()) << pad;
        }
    }
}

// Seven pairs in five unrestricted types give 35 cases, and xavcs adds its three, 38 in all.
std::vector<Case> AllCases() {
    std::vector<Case> all;
    for (const Pair& p : kPairs)
        for (const char* type : kTypes)
            if (Accepts(type, p)) all.emplace_back(p, type);
    return all;
}

// GoogleTest takes only letters, digits and underscores in a parameter name and needs each name to
// be unique. Writing "none" for a null keeps the sound-only and picture-only cases readable.
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    const Pair& p = std::get<0>(info.param);
    std::string name = std::string(std::get<1>(info.param)) + "_" + (p.video ? p.video : "none") + "_" +
                       (p.audio ? p.audio : "none");
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryFlavour, Timeline, testing::ValuesIn(AllCases()), CaseName);

// x264's default B-pyramid reorders two frames deep; XAVC S files keep every presentation time of the
// source and decode cleanly.
TEST(TimelineXavc, DeepReorderingKeepsEveryPresentationTime) {
    const ScratchDir dir("qvm4mux_timeline");
    const std::string out = dir.File("xavcs_pyramid.mp4");
    int status = 0;
    const std::string log = RunCommand(std::string(QVM4MUX_EXE) + " --quiet --type xavcs -o " + Quote(out) +
                                           " " + Quote(Fixture("h264_pyramid.264")) + " 2>&1",
                                       &status);
    ASSERT_EQ(status, 0) << log;
    std::vector<double> pts =
        Column("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 " + Quote(out));
    ASSERT_EQ(pts.size(), 50u);
    // Sorting turns decoding order into presentation order, so index i is the i-th frame shown. At
    // 25 frames a second the last of the 50 belongs at 49 / 25 = 1.96 s. A time that was lost or
    // doubled would push its neighbours off this grid.
    std::sort(pts.begin(), pts.end());
    for (std::size_t i = 0; i < pts.size(); ++i)
        EXPECT_NEAR(pts[i], static_cast<double>(i) / 25, 1e-3) << "presentation time of frame " << i;
    int decode = 0;
    // The null muxer discards the decoded frames, and -xerror turns a decoding error into a
    // failing exit status. The text is checked as well, since a message can be logged without
    // changing the status.
    const std::string errors =
        RunCommand("ffmpeg -v error -xerror -i " + Quote(out) + " -f null - 2>&1", &decode);
    EXPECT_EQ(decode, 0) << errors;
    EXPECT_EQ(errors, "");
}

}  // namespace
