// Recordings with a header kept current (qvm4mux --robust) ended by SIGKILL at moments spread over the
// run and its Stop, each file as the kill left it read by ffmpeg and GStreamer, then finished in place by
// `qvm4mux recover`; and the files recover refuses, which keep every byte.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/killed_run.h"
#include "support/qvm4mux_cli.h"

namespace {

// Pictures GStreamer's demuxer and decoder take out of `path`'s video track.
std::size_t GstPictures(const std::string& path) {
    const std::string out = RunCommand("timeout 60 gst-launch-1.0 -v filesrc location='" + path +
                                       "' ! qtdemux name=d d.video_0 ! queue ! h264parse ! avdec_h264 ! "
                                       "identity silent=false ! fakesink 2>/dev/null");
    std::size_t n = 0;
    for (std::size_t at = out.find("chain"); at != std::string::npos; at = out.find("chain", at + 1)) ++n;
    return n;
}

class RobustCli : public Qvm4muxTest {};

TEST_F(RobustCli, ThirtyKillsLeaveFilesThatPlayAndRecoverFinishesInPlace) {
    const std::string video = Stream("h264_high_bframes.264");
    const std::string audio = Stream("aac_lc_48k.aac");
    const std::vector<std::string> sourceVideo = Hashes(video, "");
    const std::vector<std::string> sourceAudio = Hashes(audio, "");
    ASSERT_EQ(sourceVideo.size(), 50u);
    constexpr int kTrials = 30;
    // From before the first refresh (a second in) to past the end of the 2-s recording, through its Stop.
    auto killAt = [](int i) { return 0.3 + 2.1 * i / (kTrials - 1); };

    std::mutex mutex;
    std::vector<std::string> faults;
    int killed = 0, playable = 0, finished = 0;
    double worstLoss = 0;
    auto trial = [&](int i) {
        const std::string path = Path("trial" + std::to_string(i) + ".mp4");
        const bool wasKilled = RunKilled({"-q", "--robust=1", "--realtime", "-o", path, video, audio}, killAt(i));
        std::string fault;
        const std::vector<std::string> v = Hashes(path, "-map 0:v"), a = Hashes(path, "-map 0:a");
        if (!IsPrefix(v, sourceVideo) || !IsPrefix(a, sourceAudio)) fault = "decodes frames not the source's";
        // A second reader of the file as the kill left it: GStreamer plays what ffmpeg plays.
        if (fault.empty() && wasKilled && GstPictures(path) != v.size())
            fault = "GStreamer decodes " + std::to_string(GstPictures(path)) + " pictures, ffmpeg " +
                    std::to_string(v.size());
        const std::string before = FileBytes(path);
        const Outcome r = Qvm4mux("recover '" + path + "'");
        const std::vector<std::string> after = Hashes(path, "-map 0:v");
        if (v.empty()) {
            // Killed before the first refresh: nothing described, and recover changes nothing.
            if (r.status != 1 || FileBytes(path) != before) fault = "recover without a header: " + r.output;
        } else if (r.status != 0 || after != v || !IsPrefix(Hashes(path, "-map 0:a"), sourceAudio)) {
            fault = "recover: status " + std::to_string(r.status) + ", " + std::to_string(after.size()) + " of " +
                    std::to_string(v.size()) + " pictures: " + r.output;
        } else if (Qvm4mux("recover '" + path + "'").output.find("complete already") == std::string::npos) {
            fault = "a second recover did not find it complete";
        }
        std::lock_guard<std::mutex> hold(mutex);
        if (!fault.empty()) faults.push_back("kill at " + std::to_string(killAt(i)) + " s: " + fault);
        killed += wasKilled ? 1 : 0;
        playable += v.empty() ? 0 : 1;
        finished += v.size() == sourceVideo.size() ? 1 : 0;
        // What the kill cost of the pictures it found written by then (the source plays in real time).
        const double written = std::min(killAt(i), 2.0);
        if (wasKilled && !v.empty()) worstLoss = std::max(worstLoss, written - v.size() / 25.0);
    };
    for (int first = 0; first < kTrials; first += 6) {
        std::vector<std::thread> batch;
        for (int i = first; i < std::min(first + 6, kTrials); ++i) batch.emplace_back(trial, i);
        for (std::thread& t : batch) t.join();
    }
    for (const std::string& f : faults) ADD_FAILURE() << f;
    EXPECT_GE(killed, kTrials / 2);
    EXPECT_GT(playable, kTrials / 3);
    std::printf("[ kills ] %d trials, %d killed, %d left a file that plays, %d whole; worst loss %.2f s\n",
                kTrials, killed, playable, finished, worstLoss);
}

TEST_F(RobustCli, RecoverRefusesWhatItCannotFinishAndChangesNoByte) {
    const std::string video = Stream("h264_high_bframes.264");
    // An interrupted robust recording, and one whose header was never kept current.
    const std::string robust = Path("robust.mp4");
    ASSERT_TRUE(RunKilled({"-q", "--robust=1", "--realtime", "-o", robust, video}, 1.6));
    ASSERT_FALSE(Hashes(robust, "").empty());
    const std::string plain = Path("plain.mp4");
    ASSERT_TRUE(RunKilled({"-q", "--reserve-header", "--realtime", "-o", plain, video}, 1.6));
    const std::string whole = FileBytes(robust);
    // Where the media its header describes end: the length recover leaves a copy at.
    const std::string copy = Write("copy.mp4", whole);
    ASSERT_EQ(Qvm4mux("recover '" + copy + "'").status, 0);
    const std::size_t described = FileBytes(copy).size();
    ASSERT_LT(described, whole.size());

    struct Case {
        std::string name, bytes, why;
    };
    const Case cases[] = {
        {"garbage", "not a box file at all", "it does not start with a file-type box"},
        {"no header kept", FileBytes(plain), "a box before the media data runs to the end of the file"},
        {"cut inside the described media", whole.substr(0, described - 1),
         "describes media the file does not hold"},
        {"cut inside its header", whole.substr(0, 700), "a box is larger than the file"},
    };
    for (const Case& c : cases) {
        const std::string path = Write(c.name + ".mp4", c.bytes);
        const Outcome o = Qvm4mux("recover '" + path + "'");
        EXPECT_EQ(o.status, 1) << c.name << ": " << o.output;
        EXPECT_NE(o.output.find("is not a file this muxer can finish: "), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(c.why), std::string::npos) << c.name << ": " << o.output;
        EXPECT_EQ(FileBytes(path), c.bytes) << c.name;
    }
    EXPECT_EQ(Qvm4mux("recover '" + Path("missing.mp4") + "'").status, 1);

    const Outcome json = Qvm4mux("recover --json '" + robust + "'", false);
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.output.find("\"finished\": true"), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("{\"kind\": \"video\", \"samples\": 25,"), std::string::npos) << json.output;
}

TEST_F(RobustCli, ProgressSaysUpToWhereTheFileIsSafe) {
    const std::string progress = Path("progress.txt");
    const Outcome o = Qvm4mux("-q --robust=1 --realtime --progress '" + progress + "' -o '" + out_ + "' '" +
                              Stream("h264_high_bframes.264") + "' '" + Stream("aac_lc_48k.aac") + "'");
    ASSERT_EQ(o.status, 0) << o.output;
    std::istringstream lines(FileBytes(progress));
    std::vector<long long> safe;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("safe_until_us=", 0) == 0) safe.push_back(std::stoll(line.substr(14)));
    ASSERT_FALSE(safe.empty());
    EXPECT_TRUE(std::is_sorted(safe.begin(), safe.end()));
    EXPECT_GE(safe.back(), 1000000) << "the refresh at the second key frame";

    const Outcome plain = Qvm4mux("-q --progress - -o '" + Path("plain.mp4") + "' '" +
                                  Stream("h264_high_bframes.264") + "'");
    EXPECT_EQ(plain.output.find("safe_until"), std::string::npos);
}

// The muxer keeps no side file beside a reserved header: asking for both is refused rather than run
// unprotected.
TEST_F(RobustCli, SideFileWithAReservedHeaderIsRefused) {
    for (const char* option : {"--robust", "--robust=3", "--reserve-header"}) {
        const Outcome o = Qvm4mux(std::string(option) + " --side-file '" + Path("rec.side") + "' -o '" + out_ +
                                  "' '" + Stream("h264_high_bframes.264") + "'");
        EXPECT_EQ(o.status, 2) << option << ": " << o.output;
        EXPECT_NE(o.output.find("--side-file cannot protect a --reserve-header recording"), std::string::npos)
            << o.output;
        EXPECT_FALSE(std::filesystem::exists(out_)) << option;
    }
}

}  // namespace
