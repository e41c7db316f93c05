// The qvm4mux program as a user meets it: exit status 0 on success, 2 for a usage error, 1 for anything
// else, each failure one line naming the input and the problem, and no output file left by a run that
// failed before any media was written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;

std::string Stream(const std::string& name) {
    return std::string(QVM_FIXTURES) + "/streams/" + name;
}

struct Outcome {
    int status = 0;
    std::string output;  // standard output and standard error
};

Outcome Qvm4mux(const std::string& arguments) {
    Outcome o;
    int raw = 0;
    o.output = RunCommand(std::string(QVM4MUX_EXE) + " " + arguments + " 2>&1", &raw);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

class HostCli : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("qvm4mux_cli_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        out_ = (dir_ / "out.mp4").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path dir_;
    std::string out_;
};

struct Failure {
    const char* name;
    std::string arguments;  // after "-o OUT"
    int status;
    std::vector<std::string> message;  // parts the one line must contain
};

TEST_F(HostCli, FailuresExitWithOneLineAndLeaveNoFile) {
    const std::string text = Write("notes.txt", "this is not a media stream, only words\n");
    const std::string empty = Write("empty.aac", "");
    // A WAV file whose data chunk is empty: a stream without a single frame.
    std::string wav(
        "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x80\xbb\0\0\0\xee\x02\0\x04\0\x10\0data\0\0\0\0", 44);
    const std::string silent = Write("silent.wav", wav);
    const std::string missing = (dir_ / "missing.264").string();
    const std::string h264 = Stream("h264_high_bframes.264"), hevc = Stream("hevc_main_bframes.265");
    const std::string aac = Stream("aac_lc_48k.aac"), ac3 = Stream("ac3_48k_stereo.ac3");
    const std::string mp3 = Stream("mp3_44k.mp3");
    const Failure cases[] = {
        {"unknown option", "--frobnicate " + h264, 2, {"qvm4mux: ", "frobnicate"}},
        {"no input", "", 2, {"qvm4mux: ", "inputs"}},
        {"three inputs", h264 + " " + aac + " " + ac3, 2, {"qvm4mux: "}},
        {"unknown type", "--type mkv " + h264, 2, {"qvm4mux: ", "mkv"}},
        {"odd rotation", "--rotation 45 " + h264, 2, {"qvm4mux: ", "45"}},
        {"unknown tag", "--tag mood=calm " + h264, 2, {"qvm4mux: --tag mood=calm: ", "unknown tag"}},
        {"bad date", "--date '2010/02/30 05:06:07' " + h264, 2, {"qvm4mux: --date: "}},
        {"bad bit rate", "--video-bitrate 5000,1000 " + h264, 2, {"qvm4mux: --video-bitrate: ", "below"}},
        {"mesh without file", "--spherical projection=mesh " + h264, 2, {"--spherical: ", "mesh=FILE"}},
        {"too many channels", "--spatial-audio order=5,channels=43 " + aac, 2, {"--spatial-audio: ", "42"}},
        {"missing input", missing, 1, {"qvm4mux: " + missing + ": cannot open: no such file"}},
        {"unknown format", text, 1, {"qvm4mux: " + text + ": unknown format"}},
        {"empty file", empty, 1, {"qvm4mux: " + empty + ": empty file"}},
        {"empty stream", silent, 1, {"qvm4mux: " + silent + ": "}},
        {"two videos", h264 + " " + hevc, 1, {"qvm4mux: " + hevc + ": a second video input (" + h264}},
        {"two audios", aac + " " + ac3, 1, {"qvm4mux: " + ac3 + ": a second audio input (" + aac}},
        {"refused codec",
         "--type xavcs " + mp3,
         1,
         {"qvm4mux: " + mp3 + ": MPEG audio is not accepted in xavcs"}},
        {"refused video",
         "--type xavcs " + hevc + " " + aac,
         1,
         {"qvm4mux: " + hevc + ": HEVC is not accepted"}},
        {"missing payload",
         "--payload " + missing + " " + h264,
         1,
         {"qvm4mux: " + missing + ": cannot open", "--payload"}},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Qvm4mux("-o " + out_ + " " + c.arguments);
        EXPECT_EQ(o.status, c.status) << o.output;
        EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << o.output;
        for (const std::string& part : c.message)
            EXPECT_NE(o.output.find(part), std::string::npos) << o.output;
        EXPECT_FALSE(fs::exists(out_));
    }
}

// Queues sized by a bit rate that no memory can hold: the run ends at once, saying why, instead of
// waiting for room that never comes.
TEST_F(HostCli, QueuesThatCannotBeAllocatedFailTheRunAtOnce) {
    const auto begin = std::chrono::steady_clock::now();
    int raw = 0;
    const std::string output = RunCommand(
        "ulimit -v 3000000 && timeout 60 " + std::string(QVM4MUX_EXE) + " --video-bitrate 4000000000 -o " +
            out_ + " " + Stream("h264_high_bframes.264") + " " + Stream("aac_lc_48k.aac") + " 2>&1",
        &raw);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1) << output;
    EXPECT_NE(output.find("qvm4mux: the graph did not run: not enough memory"), std::string::npos) << output;
    EXPECT_NE(output.find("--video-bitrate"), std::string::npos) << output;
    EXPECT_LT(seconds, 10.0) << output;
    EXPECT_FALSE(fs::exists(out_));
}

TEST_F(HostCli, UnwritableOutputFailsNamingIt) {
    const std::string out = (dir_ / "no_such_dir" / "out.mp4").string();
    const Outcome o = Qvm4mux("-o " + out + " " + Stream("h264_high_bframes.264"));
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("qvm4mux: " + out + ": cannot create"), std::string::npos) << o.output;
}

TEST_F(HostCli, HelpAndVersionSucceed) {
    const Outcome help = Qvm4mux("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--type",
                               "--fps",
                               "--reserve-header",
                               "--expected-duration",
                               "--rotation",
                               "--tag",
                               "--description",
                               "--date",
                               "--video-bitrate",
                               "--audio-bitrate",
                               "--run-gate",
                               "--realtime",
                               "--uuid-box",
                               "--camera-udta",
                               "--mp42-brand",
                               "--payload",
                               "--no-frame-parser",
                               "--spherical",
                               "--spatial-audio",
                               "--quiet"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
    const Outcome version = Qvm4mux("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output.rfind("qvm4mux ", 0), 0u) << version.output;
}

// The main job: H.264 and AAC into an MP4 file, with the summary naming both tracks.
TEST_F(HostCli, MuxesVideoAndAudioAndSummarises) {
    const Outcome o =
        Qvm4mux("-o " + out_ + " " + Stream("h264_high_bframes.264") + " " + Stream("aac_lc_48k.aac"));
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find(out_ + ": mp4 file"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("video avc1  H.264 160x120 25 fps"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("audio mp4a  AAC 48000 Hz 1 ch"), std::string::npos) << o.output;
    EXPECT_NE(o.output.find("movie header at the end"), std::string::npos) << o.output;
    EXPECT_GT(fs::file_size(out_), 32634u + 17094u - 95u * 7u);
}

TEST_F(HostCli, ReservedHeaderGoesToTheFront) {
    const Outcome o =
        Qvm4mux("--reserve-header --expected-duration 3 -o " + out_ + " " + Stream("aac_lc_48k.aac"));
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("movie header at the front"), std::string::npos) << o.output;
}

}  // namespace
