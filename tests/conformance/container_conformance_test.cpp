// Container files made with ffmpeg inside the test, through qvm4mux in every file type that takes their
// codecs, each output judged against its source with ffprobe's packets and ffmpeg's framemd5: the decoded
// pictures, the stored audio packets (or, for PCM, which is stored in buffers of its own, the decoded
// samples), every frame's presentation time, the lead of a late audio stream and the durations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "probe_column.h"
#include "support/run_command.h"
#include "support/scratch_dir.h"

namespace {

struct Case {
    const char* name;
    const char* container;  // file extension
    const char* make;       // ffmpeg's arguments after the inputs (two lavfi sources: 0 video, 1 audio)
    const char* video;      // ffprobe's codec names, "" when absent
    const char* audio;
    double audioDelay = 0;               // the audio source starts this late (seconds)
    const char* audioFixture = nullptr;  // the audio from this fixture stream instead of a sine
};

constexpr const char* kVideoSource = "-f lavfi -i testsrc=size=176x144:rate=25:duration=2";
constexpr const char* kAudioSource = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2";
// Frames 0-24 at 25 fps, then 12.5 fps and a few at 50 fps: three runs of frame durations.
constexpr const char* kVariableRate =
    "-vf \"setpts='if(lt(N,25),N*0.04,if(lt(N,40),1+(N-25)*0.08,2.2+(N-40)*0.02))/TB'\" -fps_mode vfr";

const Case kCases[] = {
    {"mkv_h264_bframes_aac", "mkv", "-c:v libx264 -bf 2 -c:a aac", "h264", "aac"},
    {"mp4_h264_bframes_aac", "mp4", "-c:v libx264 -bf 3 -c:a aac", "h264", "aac"},
    {"mov_h264_pcm", "mov", "-c:v libx264 -bf 0 -c:a pcm_s16le", "h264", "pcm_s16le"},
    {"ts_hevc_ac3", "ts", "-c:v libx265 -x265-params log-level=none:bframes=2 -c:a ac3", "hevc", "ac3"},
    {"m2ts_h264_ac3", "m2ts", "-c:v libx264 -bf 2 -c:a ac3 -mpegts_m2ts_mode 1", "h264", "ac3"},
    {"flv_h264_mp3", "flv", "-c:v libx264 -bf 2 -c:a libmp3lame -ar 44100", "h264", "mp3"},
    {"avi_mpeg4_mp3", "avi", "-c:v mpeg4 -bf 0 -c:a libmp3lame", "mpeg4", "mp3"},
    {"mkv_mpeg4_ac3", "mkv", "-c:v mpeg4 -c:a ac3", "mpeg4", "ac3"},
    {"mkv_hevc_aac_variable_rate", "mkv", "-c:v libx265 -x265-params log-level=none -c:a aac", "hevc", "aac"},
    {"mkv_h264_aac_late_audio", "mkv", "-c:v libx264 -bf 2 -c:a aac", "h264", "aac", 0.5},
    {"ts_h264_aac_adts", "ts", "-c:v libx264 -bf 2 -c:a aac", "h264", "aac"},
    {"3gp_mpeg4_amr_nb", "3gp", "-c:v mpeg4 -c:a copy", "mpeg4", "amr_nb", 0, "amr_nb.amr"},
    // AVI and ASF state decoding times only: the pictures are put in order by their own headers.
    {"avi_h264_bframes_ac3", "avi", "-c:v libx264 -bf 2 -c:a ac3", "h264", "ac3"},
    {"asf_h264_bframes_aac", "asf", "-c:v libx264 -bf 2 -c:a aac", "h264", "aac"},
};

const char* const kTypes[] = {"3gpp", "psp", "mp4", "ipod", "xavcs", "360"};

struct Param {
    Case c;
    const char* type;
};

void PrintTo(const Param& p, std::ostream* os) {
    *os << p.c.name << "/" << p.type;
}

std::vector<Param> Params() {
    std::vector<Param> all;
    for (const Case& c : kCases)
        for (const char* t : kTypes) all.push_back({c, t});
    return all;
}

// The XAVC S type takes only H.264 and AAC; the others take every codec of the table.
bool Takes(const std::string& type, const std::string& codec) {
    return type != "xavcs" || codec == "h264" || codec == "aac";
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

std::vector<double> Packets(const std::string& file, const char* stream, const char* entry) {
    return Column(std::string("ffprobe -v error -select_streams ") + stream +
                  " -show_entries packet=" + entry + " -of csv=p=0 " + Quote(file));
}

double StreamValue(const std::string& file, const char* stream, const char* entry) {
    const std::vector<double> v = Column(std::string("ffprobe -v error -select_streams ") + stream +
                                         " -show_entries stream=" + entry + " -of csv=p=0 " + Quote(file));
    return v.empty() ? NAN : v[0];
}

std::string Codec(const std::string& file, const char* stream) {
    std::string name = RunCommand(std::string("ffprobe -v error -select_streams ") + stream +
                                  " -show_entries stream=codec_name -of csv=p=0 " + Quote(file));
    return name.substr(0, name.find_first_of(",\n"));
}

// The hash column of ffmpeg's framemd5 with `how` ("" decodes; "-c copy" hashes the packets).
std::vector<std::string> Hashes(const std::string& file, const char* map, const std::string& how) {
    const std::string out = RunCommand("ffmpeg -v error -i " + Quote(file) + " -map " + map + " " + how +
                                       " -f framemd5 - 2>/dev/null");
    std::vector<std::string> hashes;
    std::istringstream lines(out);
    std::string line;
    // stream, dts, pts, duration, size, hash, then any side data.
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 6 && std::getline(fields, field, ','); ++i) {
        }
        hashes.push_back(field);
    }
    return hashes;
}

std::string DecodedMd5(const std::string& file, const char* map) {
    return RunCommand("ffmpeg -v error -i " + Quote(file) + " -map " + map + " -f md5 - 2>/dev/null");
}

std::vector<double> Sorted(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class ContainerConformance : public ::testing::TestWithParam<Param> {};

TEST_P(ContainerConformance, OutputKeepsTheSourcesFramesAndTimes) {
    const Case& c = GetParam().c;
    const std::string type = GetParam().type;
    ScratchDir dir("qvm_container");
    const std::string source = dir.File(std::string("source.") + c.container);
    const std::string out = dir.File("out.mp4");
    const std::string variable =
        std::string(c.name).find("variable") != std::string::npos ? kVariableRate : "";
    char delay[32];
    std::snprintf(delay, sizeof delay, "%.3f", c.audioDelay);
    int status = 0;
    const std::string audioSource =
        c.audioFixture != nullptr ? "-i " + Quote(std::string(QVM_FIXTURES) + "/streams/" + c.audioFixture)
                                  : std::string(kAudioSource);
    RunCommand(std::string("ffmpeg -v error -y ") + kVideoSource + " -itsoffset " + delay + " " +
                   audioSource + " -map 0:v -map 1:a " + variable + " " + c.make + " " + Quote(source) +
                   " 2>&1",
               &status);
    ASSERT_EQ(status, 0) << "ffmpeg could not make " << source;
    const bool video = Takes(type, c.video);
    const bool audio = Takes(type, c.audio);

    const std::string log = RunCommand(
        std::string(QVM4MUX_EXE) + " -q --type " + type + " -o " + Quote(out) + " " + Quote(source) + " 2>&1",
        &status);
    if (!video && !audio) {
        EXPECT_NE(status, 0) << "a container without a stream the type takes is refused";
        return;
    }
    ASSERT_EQ(status, 0) << log;
    ASSERT_EQ(!std::isnan(StreamValue(out, "v", "index")), video) << "video track";
    ASSERT_EQ(!std::isnan(StreamValue(out, "a", "index")), audio) << "audio track";

    // The filter starts the movie at the video's first picture and leaves out audio before it. A source
    // that states only decoding times (AVI, ASF) presents its constant-rate pictures at those times.
    const std::vector<double> stated = Packets(source, "v", "pts_time");
    const std::vector<double> sourceVideo =
        Sorted(stated.empty() ? Packets(source, "v", "dts_time") : stated);
    const double start = video ? sourceVideo.front() : Sorted(Packets(source, "a", "pts_time")).front();
    const double frame = 1.0 / StreamValue(source, "v", "r_frame_rate");
    if (video) {
        EXPECT_EQ(Codec(out, "v"), c.video);
        EXPECT_EQ(Hashes(out, "0:v", ""), Hashes(source, "0:v", "")) << "decoded pictures";
        const std::vector<double> times = Sorted(Packets(out, "v", "pts_time"));
        ASSERT_EQ(times.size(), sourceVideo.size());
        for (std::size_t i = 0; i < times.size(); ++i)
            ASSERT_NEAR(times[i] - times[0], sourceVideo[i] - start, 0.0015) << "picture " << i;
        EXPECT_NEAR(StreamValue(out, "v", "duration"), sourceVideo.back() - start + frame, frame + 0.001);
    }
    if (audio) {
        EXPECT_EQ(Codec(out, "a"), c.audio);
        const std::vector<double> sourceTimes = Packets(source, "a", "pts_time");
        const std::vector<double> times = Packets(out, "a", "pts_time");
        ASSERT_GE(times.size(), 2u);
        const double videoStart = video ? Sorted(Packets(out, "v", "pts_time")).front() : times.front();
        if (std::string(c.audio) == "pcm_s16le") {
            EXPECT_EQ(DecodedMd5(out, "0:a"), DecodedMd5(source, "0:a")) << "decoded samples";
            EXPECT_NEAR(times.front() - videoStart, sourceTimes.front() - start, 0.0015);
        } else {
            // The filter's start rule: audio before the first picture is left out, and a frame of its own
            // may fill the gap before the first frame it keeps. From the second stored packet on, every
            // packet is the source's, in order, to its end, at the source's time.
            const std::string copy =
                std::string("-c copy") + (std::string(c.audio) == "aac" ? " -bsf:a aac_adtstoasc" : "");
            const std::vector<std::string> stored = Hashes(out, "0:a", copy);
            const std::vector<std::string> expected = Hashes(source, "0:a", copy);
            ASSERT_EQ(stored.size(), times.size());
            std::size_t from = 0;
            while (from < 3 && !(from + stored.size() - 1 == expected.size() &&
                                 std::equal(stored.begin() + 1, stored.end(), expected.begin() + from)))
                ++from;
            ASSERT_LT(from, 3u) << "the stored audio packets are not the source's";
            for (std::size_t i = 1; i < times.size(); ++i)
                ASSERT_NEAR(times[i] - videoStart, sourceTimes[from + i - 1] - start, 0.0015)
                    << "packet " << i;
        }
        // Where the sound ends, on the movie's clock.
        const auto end = [](const std::string& file) {
            const std::vector<double> t = Packets(file, "a", "pts_time");
            const std::vector<double> d = Packets(file, "a", "duration_time");
            return t.empty() || d.empty() ? NAN : t.back() + d.back();
        };
        EXPECT_NEAR(end(out) - videoStart, end(source) - start, frame);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerConformance, ::testing::ValuesIn(Params()),
                         [](const auto& info) {
                             return std::string(info.param.c.name) + "_" + info.param.type;
                         });

}  // namespace
