// Every fixture codec through qvm4mux in every file type that takes it, checked against the source with
// ffprobe and ffmpeg: codec parameters, frame count, per-frame presentation times, duration and the
// decoded frames themselves. MPEG audio, whose decoders trim or convert what they decode from the raw
// stream, is checked by decoding it without error and comparing the stored samples with the source's
// frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "mp4_samples.h"
#include "probe_column.h"
#include "support/run_command.h"
#include "support/scratch_dir.h"

namespace {

struct Case {
    const char* fixture;
    const char* codec;  // ffprobe's codec_name in the output
    bool video;
    bool storedFrames = false;  // compared by the stored samples, not the decoded ones
};

const Case kCases[] = {
    {"h264_high_bframes.264", "h264", true},   {"hevc_main_bframes.265", "hevc", true},
    {"mpeg4_visual.m4v", "mpeg4", true},       {"aac_lc_48k.aac", "aac", false},
    {"ac3_48k_stereo.ac3", "ac3", false},      {"amr_nb.amr", "amr_nb", false},
    {"pcm_s16le_48k.wav", "pcm_s16le", false}, {"pcm_s16be_48k.aiff", "pcm_s16be", false},
    {"mp2_48k.mp2", "mp3", false, true},  // object type 0x6B, which ffmpeg reads as mp3 for every layer
    {"mp3_44k.mp3", "mp3", false, true},
};

const char* const kTypes[] = {"3gpp", "psp", "mp4", "ipod", "xavcs", "360"};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.fixture;
}

bool Accepts(const std::string& type, const Case& c) {
    if (type != "xavcs") return true;
    return std::string(c.codec) == "h264" || std::string(c.codec) == "aac";
}

std::string Fixture(const std::string& name) {
    return std::string(QVM_FIXTURES) + "/streams/" + name;
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

std::string Probe(const std::string& file, const char* select) {
    return RunCommand(
        std::string("ffprobe -v error -select_streams ") + select +
        " -count_packets -show_entries "
        "stream=codec_name,width,height,sample_rate,channels,nb_read_packets,time_base,duration,r_frame_rate "
        "-of default=nw=1 " +
        Quote(file) + " 2>&1");
}

// Presentation times in seconds, sorted and relative to the first: decoded frames for video, packets for
// audio.
std::vector<double> Times(const std::string& file, bool video) {
    const std::string what = video ? "-select_streams v -show_entries frame=best_effort_timestamp_time"
                                   : "-select_streams a -show_entries packet=pts_time";
    std::vector<double> t = Column("ffprobe -v error " + what + " -of csv=p=0 " + Quote(file));
    std::sort(t.begin(), t.end());
    for (std::size_t i = t.size(); i-- > 0;) t[i] -= t[0];
    return t;
}

// The hash column of ffmpeg's framemd5: decoded frames (or audio packets) in order.
std::vector<std::string> DecodedHashes(const std::string& file, bool video) {
    const std::string out = RunCommand("ffmpeg -v error -i " + Quote(file) +
                                       (video ? " -map 0:v" : " -map 0:a") + " -f framemd5 - 2>/dev/null");
    std::vector<std::string> hashes;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

// "N/D" as a number; 0 when it is not one.
double Rate(const std::string& text) {
    unsigned num = 0, den = 0;
    if (std::sscanf(text.c_str(), "%u/%u", &num, &den) != 2 || den == 0) return 0;
    return static_cast<double>(num) / den;
}

double TimeBase(const std::string& probe) {
    return Rate(Field(probe, "time_base"));
}

// The stored samples of the file's sound track are the source's frames, byte for byte.
void ExpectStoredFramesMatch(const std::string& source, const std::string& out) {
    const std::vector<double> pos = Column(
        "ffprobe -v error -select_streams a -show_entries packet=pos "
        "-of csv=p=0 " +
        Quote(source));
    const std::vector<double> size = Column(
        "ffprobe -v error -select_streams a -show_entries packet=size "
        "-of csv=p=0 " +
        Quote(source));
    const std::vector<std::uint8_t> src = ReadAll(source);
    const auto stored = TrackSamples(ReadAll(out), FourCC("soun"));
    ASSERT_EQ(stored.size(), pos.size()) << "sample count";
    for (std::size_t i = 0; i < stored.size() && i < size.size(); ++i) {
        const auto from = static_cast<std::size_t>(pos[i]);
        const auto n = static_cast<std::size_t>(size[i]);
        ASSERT_LE(from + n, src.size());
        ASSERT_TRUE(std::equal(stored[i].begin(), stored[i].end(), src.begin() + static_cast<long>(from),
                               src.begin() + static_cast<long>(from + n)) &&
                    stored[i].size() == n)
            << "sample " << i << " differs from the source frame";
    }
}

class HostConformance : public testing::TestWithParam<std::tuple<Case, const char*>> {
  protected:
    void SetUp() override {
        const auto& [c, type] = GetParam();
        out_ = dir_.File(std::string(type) + "_" + c.fixture + ".mp4");
    }
    ScratchDir dir_{"qvm4mux_conformance"};
    std::string out_;
};

TEST_P(HostConformance, OutputMatchesSource) {
    const auto& [c, type] = GetParam();
    const std::string source = Fixture(c.fixture);
    int status = 0;
    const std::string log = RunCommand(std::string(QVM4MUX_EXE) + " --quiet --type " + type + " -o " +
                                           Quote(out_) + " " + Quote(source) + " 2>&1",
                                       &status);
    ASSERT_EQ(status, 0) << "qvm4mux failed: " << log;
    ASSERT_TRUE(std::filesystem::exists(out_)) << "qvm4mux reported success but wrote no file";

    const char* select = c.video ? "v" : "a";
    const std::string in = Probe(source, select);
    const std::string got = Probe(out_, select);
    ASSERT_EQ(got.find("rror"), std::string::npos) << got;

    EXPECT_EQ(Field(got, "codec_name"), c.codec);
    if (c.storedFrames) {
        for (const char* key : {"sample_rate", "channels"}) EXPECT_EQ(Field(got, key), Field(in, key)) << key;
        int decode = 0;
        const std::string errors =
            RunCommand("ffmpeg -v error -xerror -i " + Quote(out_) + " -f null - 2>&1", &decode);
        EXPECT_EQ(decode, 0) << errors;
        EXPECT_EQ(errors, "");
        ExpectStoredFramesMatch(source, out_);
        return;
    }

    for (const char* key : {"width", "height", "sample_rate", "channels"})
        EXPECT_EQ(Field(got, key), Field(in, key)) << key;
    // PCM is stored in other buffer sizes than the source's packets; its timing is checked by duration.
    const bool pcm = std::string(c.codec).rfind("pcm_", 0) == 0;
    if (!pcm) {
        EXPECT_EQ(Field(got, "nb_read_packets"), Field(in, "nb_read_packets")) << "frame count";
    }

    const double tick = TimeBase(got);
    ASSERT_GT(tick, 0.0);
    if (!pcm) {
        // A raw video stream carries no times: its decoded frames follow each other at the frame rate.
        std::vector<double> want;
        if (c.video) {
            const double fps = Rate(Field(in, "r_frame_rate"));
            ASSERT_GT(fps, 0.0);
            const std::size_t frames = DecodedHashes(source, true).size();
            for (std::size_t i = 0; i < frames; ++i) want.push_back(static_cast<double>(i) / fps);
        } else {
            want = Times(source, false);
        }
        const std::vector<double> have = Times(out_, c.video);
        ASSERT_EQ(have.size(), want.size()) << "presentation times";
        for (std::size_t i = 0; i < have.size(); ++i)
            ASSERT_NEAR(have[i], want[i], tick + 1e-9) << "presentation time of frame " << i;
    }
    // The stream lasts as long as the source's frames, within one frame.
    const std::vector<double> durations =
        Column(std::string("ffprobe -v error -select_streams ") + select +
               " -show_entries packet=duration_time -of csv=p=0 " + Quote(source));
    double total = 0, longest = 0;
    for (const double d : durations) {
        total += d;
        longest = std::max(longest, d);
    }
    const double duration = std::strtod(Field(got, "duration").c_str(), nullptr);
    if (total > 0) {
        EXPECT_NEAR(duration, total, longest + tick) << "duration";
    }

    const std::vector<std::string> want = DecodedHashes(source, c.video);
    const std::vector<std::string> have = DecodedHashes(out_, c.video);
    ASSERT_FALSE(want.empty());
    if (pcm) {
        // Compare the decoded audio as a whole: packet sizes differ.
        const std::string a = RunCommand("ffmpeg -v error -i " + Quote(source) + " -map 0:a -f md5 - 2>&1");
        const std::string b = RunCommand("ffmpeg -v error -i " + Quote(out_) + " -map 0:a -f md5 - 2>&1");
        EXPECT_EQ(b, a) << "decoded audio";
    } else {
        EXPECT_EQ(have, want) << "decoded frames";
    }
}

std::vector<std::tuple<Case, const char*>> AllCases() {
    std::vector<std::tuple<Case, const char*>> all;
    for (const Case& c : kCases)
        for (const char* type : kTypes)
            if (Accepts(type, c)) all.emplace_back(c, type);
    return all;
}

std::string CaseName(const testing::TestParamInfo<std::tuple<Case, const char*>>& info) {
    std::string name = std::string(std::get<1>(info.param)) + "_" + std::get<0>(info.param).fixture;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryCodecAndType, HostConformance, testing::ValuesIn(AllCases()), CaseName);

// Video and audio together: both tracks, each matching its source.
TEST(HostConformancePair, H264WithAacKeepsBothStreams) {
    const ScratchDir dir("qvm4mux_conformance");
    const std::string out = dir.File("pair.mp4");
    const std::string video = Fixture("h264_high_bframes.264"), audio = Fixture("aac_lc_48k.aac");
    int status = 0;
    const std::string log = RunCommand(std::string(QVM4MUX_EXE) + " --quiet -o " + Quote(out) + " " +
                                           Quote(video) + " " + Quote(audio) + " 2>&1",
                                       &status);
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(DecodedHashes(out, true), DecodedHashes(video, true));
    EXPECT_EQ(DecodedHashes(out, false), DecodedHashes(audio, false));
    const std::string streams =
        RunCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + Quote(out));
    EXPECT_NE(streams.find("h264"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac"), std::string::npos) << streams;
}

// The legacy MPEG audio entries keep the source's frames; ffmpeg finds no decoder for them.
TEST(HostConformanceMpegAudio, LegacyEntriesOnRequest) {
    const ScratchDir dir("qvm4mux_conformance");
    for (const char* fixture : {"mp2_48k.mp2", "mp3_44k.mp3"}) {
        const std::string out = dir.File(std::string("legacy_") + fixture + ".mp4");
        const std::string source = Fixture(fixture);
        int status = 0;
        const std::string log =
            RunCommand(std::string(QVM4MUX_EXE) + " --quiet --mpeg-audio-entry legacy -o " + Quote(out) +
                           " " + Quote(source) + " 2>&1",
                       &status);
        ASSERT_EQ(status, 0) << log;
        const std::string entry = RunCommand(
            "ffprobe -v error -show_entries stream=codec_tag_string -of csv=p=0 " + Quote(out) + " 2>&1");
        EXPECT_EQ(entry, "m1l2\n") << fixture;  // the host's sources describe both as MPEG-1 audio
        ExpectStoredFramesMatch(source, out);
    }
}

}  // namespace
