// Crash recovery and appending for real: qvm4mux records with a side file and is killed, the interrupted
// file is completed with --recover and a further input; a finished file is extended with --append. The
// results are decoded by ffmpeg and compared frame by frame with the sources.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "continue_checks.h"
#include "engine/side_file_format.h"
#include "mp4_samples.h"
#include "support/run_command.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Presentation times of the decoded video, sorted: consecutive pictures one frame apart, from the first
// picture to the last, with no gap, no overlap and no time taken twice.
void ExpectEvenPictures(const std::string& file, double frame) {
    std::vector<double> t;
    for (const Packet& p : Packets(file, "v")) t.push_back(p.pts);
    std::sort(t.begin(), t.end());
    for (std::size_t i = 1; i < t.size(); ++i)
        ASSERT_NEAR(t[i] - t[i - 1], frame, 1e-3) << file << ": pictures " << i - 1 << " and " << i;
}

// Audio after the join starts at the new video's first picture (or, where the kept audio's frames keep
// their own durations, up to `early` seconds before it) and does not overlap the kept audio.
void ExpectAudioJoin(const std::string& file, std::size_t keptAudio, double join, double early = 0) {
    const std::vector<Packet> a = Packets(file, "a");
    ASSERT_GT(a.size(), keptAudio);
    ASSERT_GT(keptAudio, 1u);
    const Packet& lastKept = a[keptAudio - 1];
    EXPECT_LE(a[keptAudio].pts, join + 1e-3) << file;
    EXPECT_GE(a[keptAudio].pts, join - early - 1e-3) << file;
    EXPECT_LE(lastKept.pts + lastKept.duration, a[keptAudio].pts + 1e-6) << file;
    for (std::size_t i = keptAudio + 1; i < a.size(); ++i) ASSERT_GT(a[i].pts, a[i - 1].pts) << file;
}

class Continuation : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // One directory per process: other runs of these tests may be going on beside this one.
        dir_ = fs::temp_directory_path() / ("qvm4mux_continuation_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // One encoder setup for the recording and the further input, as a camera would continue.
        const std::string x264 =
            " -c:v libx264 -preset veryfast -x264-params keyint=25:min-keyint=25:bframes=2:scenecut=0"
            " -bsf:v h264_mp4toannexb -f h264 ";
        const std::string aac = " -ac 2 -c:a aac -b:a 96k -f adts ";
        RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=12" + x264 +
                   Quote(Path("first.264")));
        RunCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=12" + aac +
                   Quote(Path("first.aac")));
        RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=3 -vf hflip" +
                   x264 + Quote(Path("second.264")));
        RunCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=880:sample_rate=48000:duration=3" + aac +
                   Quote(Path("second.aac")));
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    static std::string Path(const std::string& name) { return (dir_ / name).string(); }
    static std::string Qvm4mux(const std::string& args) {
        int status = 0;
        const std::string out = RunCommand(std::string(QVM4MUX_EXE) + " -q " + args + " 2>&1", &status);
        return status == 0 ? std::string() : out.empty() ? "exit status " + std::to_string(status) : out;
    }
    static fs::path dir_;
};

fs::path Continuation::dir_;

// Starts qvm4mux recording in real time and kills it with SIGKILL after `ms` milliseconds.
void RecordAndKill(const std::vector<std::string>& args, int ms) {
    std::vector<char*> argv;
    std::vector<std::string> all = {QVM4MUX_EXE};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, QVM4MUX_EXE, nullptr, nullptr, argv.data(), environ), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

TEST_F(Continuation, InterruptedRecordingsAreCompletedWithAFurtherInput) {
    const std::vector<std::string> firstVideo = DecodedHashes(Path("first.264"), "0:v");
    const std::vector<std::string> firstAudio = DecodedHashes(Path("first.aac"), "0:a");
    const std::vector<std::string> secondVideo = DecodedHashes(Path("second.264"), "0:v");
    const std::size_t secondAudio = Packets(Path("second.aac"), "a").size();
    ASSERT_EQ(firstVideo.size(), 300u);
    ASSERT_EQ(secondVideo.size(), 75u);
    std::mt19937 random(8);
    // Most kills fall in the recording; some in its first seconds, before the side file holds a pair
    // that can be taken over: the interrupted file must then be refused and kept as it is.
    std::uniform_int_distribution<int> moment(2500, 11500);
    std::uniform_int_distribution<int> early(100, 2500);
    for (int run = 0; run < 26; ++run) {
        const int ms = run < 20 ? moment(random) : early(random);
        SCOPED_TRACE("killed after " + std::to_string(ms) + " ms");
        const std::string out = Path("rec" + std::to_string(run) + ".mp4");
        const std::string side = Path("rec" + std::to_string(run) + ".side");
        RecordAndKill(
            {"-q", "--realtime", "--side-file", side, "-o", out, Path("first.264"), Path("first.aac")}, ms);
        // What the side file promises: the record pairs that the recovery may take over.
        const std::vector<std::uint8_t> sideBytes = ReadAll(side);
        const std::uint64_t media = fs::exists(out) ? fs::file_size(out) : 0;
        const SideFileScan scan = ScanSideFile(sideBytes.data(), sideBytes.size(), media);
        std::size_t keptVideo = 0, keptAudio = 0;
        for (std::size_t i = 0; i < scan.video.size(); ++i) {
            keptVideo += scan.video[i].n;
            keptAudio += scan.audio[i].n;
        }
        const std::string recover = "--recover " + Quote(side) + " -o " + Quote(out) + " " +
                                    Quote(Path("second.264")) + " " + Quote(Path("second.aac"));
        if (keptVideo == 0) {
            ASSERT_GE(run, 20) << "a recording killed after its first seconds has a pair to take over";
            const std::vector<std::uint8_t> file = ReadAll(out);
            // Refused: no file, an empty one, or one that cannot be continued yet.
            EXPECT_NE(Qvm4mux(recover).find("continue"), std::string::npos);
            EXPECT_EQ(ReadAll(out), file);
            EXPECT_EQ(ReadAll(side), sideBytes);
            continue;
        }

        ASSERT_EQ(Qvm4mux(recover), "");
        EXPECT_TRUE(DecodesCleanly(out));
        // Every kept picture and every new one, bit-exact and in order.
        std::vector<std::string> expected(firstVideo.begin(),
                                          firstVideo.begin() + static_cast<long>(keptVideo));
        expected.insert(expected.end(), secondVideo.begin(), secondVideo.end());
        EXPECT_EQ(DecodedHashes(out, "0:v"), expected);
        const std::vector<std::string> audio = DecodedHashes(out, "0:a");
        ASSERT_EQ(audio.size(), keptAudio + secondAudio);
        EXPECT_TRUE(
            std::equal(audio.begin(), audio.begin() + static_cast<long>(keptAudio), firstAudio.begin()));
        ExpectEvenPictures(out, 0.04);
        const std::vector<Packet> video = Packets(out, "v");
        ASSERT_EQ(video.size(), keptVideo + secondVideo.size());
        EXPECT_TRUE(video[keptVideo].key) << "the new recording starts with its own sync sample";
        // The kept frames keep their own durations, so the new audio follows them, before the new video
        // by as much as the kept audio fell short of the kept video.
        const double frame = 1024.0 / 48000, keptAudioEnd = static_cast<double>(keptAudio) * frame;
        const std::vector<Packet> packets = Packets(out, "a");
        ASSERT_GT(packets.size(), keptAudio);
        EXPECT_NEAR(packets[keptAudio].pts, keptAudioEnd, 1e-3);
        ExpectAudioJoin(out, keptAudio, video[keptVideo].pts, video[keptVideo].pts - keptAudioEnd);
        for (std::size_t i = 0; i + 1 < packets.size(); ++i) EXPECT_NEAR(packets[i].duration, frame, 1e-6) << i;
    }
}

TEST_F(Continuation, FinishedFileKeepsEverySampleAndIsExtended) {
    const std::string out = Path("appended.mp4");
    ASSERT_EQ(Qvm4mux("-o " + Quote(out) + " " + Quote(Path("first.264")) + " " + Quote(Path("first.aac"))),
              "");
    const std::vector<std::string> beforeVideo = DecodedHashes(out, "0:v");
    const std::vector<std::string> beforeAudio = DecodedHashes(out, "0:a");
    const std::size_t audioBefore = Packets(out, "a").size();
    ASSERT_EQ(beforeVideo.size(), 300u);

    ASSERT_EQ(Qvm4mux("--append -o " + Quote(out) + " " + Quote(Path("second.264")) + " " +
                      Quote(Path("second.aac"))),
              "");
    EXPECT_TRUE(DecodesCleanly(out));
    const std::vector<std::string> secondVideo = DecodedHashes(Path("second.264"), "0:v");
    const std::size_t secondAudio = Packets(Path("second.aac"), "a").size();
    // Every stored picture is kept; the new ones follow.
    std::vector<std::string> expected = beforeVideo;
    expected.insert(expected.end(), secondVideo.begin(), secondVideo.end());
    EXPECT_EQ(DecodedHashes(out, "0:v"), expected);
    const std::vector<Packet> video = Packets(out, "v");
    ASSERT_EQ(video.size(), beforeVideo.size() + secondVideo.size());
    EXPECT_TRUE(video[beforeVideo.size()].key);
    ExpectEvenPictures(out, 0.04);
    // The stored audio that runs past its video's end is cut: less than a few frames.
    const std::vector<std::string> audio = DecodedHashes(out, "0:a");
    ASSERT_GT(audio.size(), secondAudio);
    const std::size_t keptAudio = audio.size() - secondAudio;
    EXPECT_LE(keptAudio, audioBefore);
    EXPECT_GE(keptAudio + 3, audioBefore);
    EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + static_cast<long>(keptAudio), beforeAudio.begin()));
    // The kept frames keep their own durations, so the new audio follows them less than a frame before
    // the new video.
    const double frame = 1024.0 / 48000;
    ExpectAudioJoin(out, keptAudio, video[beforeVideo.size()].pts, frame);
    const std::vector<Packet> packets = Packets(out, "a");
    for (std::size_t i = 0; i + 1 < packets.size(); ++i) EXPECT_NEAR(packets[i].duration, frame, 1e-6) << i;
}

}  // namespace
