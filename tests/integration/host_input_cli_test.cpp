// qvm4mux and its inputs: pipes, FIFOs and standard input read to their end, what cannot be an input
// refused with one line naming it, audio that decoders would not take refused before any output exists,
// memory that stays flat as an input grows, progress for programs, and a stop on request that keeps a
// playable file.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string Stream(const std::string& name) {
    return std::string(QVM_FIXTURES) + "/streams/" + name;
}

Bytes ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

struct Outcome {
    int status = 0;
    std::string output;  // standard output and standard error
};

// Runs `command` in sh, with QVM4MUX standing for the program.
Outcome Shell(const std::string& command) {
    Outcome o;
    int raw = 0;
    o.output = RunCommand("(QVM4MUX='" + std::string(QVM4MUX_EXE) + "'; " + command + ") 2>&1", &raw);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

// What ffprobe reads of a file's packets, or of its errors.
std::string Packets(const std::string& path) {
    return RunCommand(
        "ffprobe -v error -show_entries packet=stream_index,pts,dts,duration,size,flags -of csv '" + path +
        "' 2>&1");
}

class HostInputCli : public testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            fs::temp_directory_path() /
            ("qvm4mux_input_" + std::to_string(getpid()) + "_" +
             std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        out_ = (dir_ / "out.mp4").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    fs::path dir_;
    std::string out_;
};

// A WAV header of 16-bit PCM with the given rate and channel count, and a little silence.
Bytes Wav(std::uint32_t rate, std::uint16_t channels) {
    Bytes b = {'R', 'I', 'F', 'F', 100, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(channels, 2);
    put(rate, 4);
    put(rate * 2u * channels, 4);
    put(2u * channels, 2);
    put(16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a', 64, 0, 0, 0});
    b.resize(b.size() + 64, 0);
    return b;
}

// The AAC fixture with the sample-rate index of its frame `index` (from 0) set to 44.1 kHz.
Bytes AacWithRateChangeAt(std::size_t index, std::uint64_t* at) {
    Bytes b = ReadAll(Stream("aac_lc_48k.aac"));
    std::size_t pos = 0;
    for (std::size_t k = 0; k < index; ++k)
        pos += ((b[pos + 3] & 3u) << 11) | (b[pos + 4] << 3) | (b[pos + 5] >> 5);
    b[pos + 2] = static_cast<std::uint8_t>((b[pos + 2] & ~0x3C) | (4 << 2));
    *at = pos;
    return b;
}

// The H.264 fixture `copies` times, each followed by a filler unit of `filler` bytes: the last frame of
// each copy holds the filler.
Bytes H264WithFiller(int copies, std::size_t filler) {
    const Bytes one = ReadAll(Stream("h264_high_bframes.264"));
    Bytes b;
    for (int i = 0; i < copies; ++i) {
        b.insert(b.end(), one.begin(), one.end());
        b.insert(b.end(), {0, 0, 0, 1, 0x0C});
        b.insert(b.end(), filler, 0xFF);
        b.push_back(0x80);
    }
    return b;
}

struct Refusal {
    const char* name;
    std::string command;  // after "QVM4MUX -o OUT"
    std::vector<std::string> message;
    std::vector<std::string> inputs;  // files that must be left as they were
};

TEST_F(HostInputCli, InputsThatCannotBeTakenAreRefusedBeforeAnyOutput) {
    const std::string h264 = Stream("h264_high_bframes.264");
    const std::string aac = Stream("aac_lc_48k.aac");
    const std::string wavFast = Write("fast.wav", Wav(0xFFFFFFFFu, 2));
    const std::string wavWide = Write("wide.wav", Wav(48000, 65535));
    std::uint64_t changeAt = 0;
    const std::string changing = Write("changing.aac", AacWithRateChangeAt(40, &changeAt));
    const std::string large = Write("large.264", H264WithFiller(1, std::size_t{40} << 20));
    const Refusal cases[] = {
        {"directory", dir_.string(), {"qvm4mux: " + dir_.string() + ": a directory, not a file"}, {}},
        {"device", "/dev/zero", {"qvm4mux: /dev/zero: a device, not a file"}, {}},
        {"empty standard input", "- < /dev/null", {"qvm4mux: standard input: empty file"}, {}},
        {"empty pipe", "- " + aac + " < /dev/null", {"qvm4mux: standard input: empty file"}, {aac}},
        {"standard input twice",
         "- - < " + aac,
         {"qvm4mux: standard input (-) can be only one of the inputs"},
         {aac}},
        {"sample rate",
         wavFast,
         {"qvm4mux: " + wavFast + ": WAV sample rate 4294967295 Hz is outside 1 to 384000 Hz"},
         {wavFast}},
        {"channels",
         h264 + " " + wavWide,
         {"qvm4mux: " + wavWide + ": WAV channel count 65535 is outside 1 to 8"},
         {wavWide, h264}},
        {"rate change",
         h264 + " " + changing,
         {"qvm4mux: " + changing + ": ADTS frame 41 (byte " + std::to_string(changeAt) +
          "): the sample rate changes from 48000 to 44100 Hz; one track cannot describe both"},
         {changing}},
        {"rate change from a pipe",
         h264 + " - < " + changing,
         {"qvm4mux: standard input: ADTS frame 41 (byte " + std::to_string(changeAt) + ")"},
         {changing}},
        {"frame over the budget",
         large + " " + aac,
         {"qvm4mux: " + large + ": frame 50 (byte ", ") holds 40.0 MiB; a frame may hold at most 32.0 MiB"},
         {large}},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> before;
        for (const std::string& in : c.inputs) before.push_back(ReadAll(in));
        const Outcome o = Shell("\"$QVM4MUX\" -o " + out_ + " " + c.command);
        EXPECT_EQ(o.status, 1) << o.output;
        EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << o.output;
        for (const std::string& part : c.message)
            EXPECT_NE(o.output.find(part), std::string::npos) << o.output;
        EXPECT_FALSE(fs::exists(out_));
        for (std::size_t i = 0; i < c.inputs.size(); ++i)
            EXPECT_EQ(ReadAll(c.inputs[i]), before[i]) << c.inputs[i];
    }
}

struct StreamedInput {
    const char* name;
    std::string command;  // runs the program with "-o OUT" as "$RUN"
    std::string notice;   // a line the program must print, or empty
};

TEST_F(HostInputCli, PipesFifosAndStandardInputGiveTheFileOfTheSameFiles) {
    const std::string h264 = Stream("h264_high_bframes.264");
    const std::string aac = Stream("aac_lc_48k.aac");
    const std::string reference = (dir_ / "reference.mp4").string();
    ASSERT_EQ(Shell("\"$QVM4MUX\" -q -o " + reference + " " + h264 + " " + aac).status, 0);
    const std::string expected = Packets(reference);
    ASSERT_NE(expected.find("packet,0,"), std::string::npos) << expected;
    const std::string fifo = (dir_ / "video.fifo").string();
    const std::string fifo2 = (dir_ / "audio.fifo").string();
    const StreamedInput cases[] = {
        {"standard input from a pipe", "cat " + h264 + " | $RUN - " + aac, ""},
        {"standard input from a file", "$RUN - " + aac + " < " + h264, ""},
        {"/dev/stdin", "cat " + aac + " | $RUN " + h264 + " /dev/stdin", ""},
        {"FIFO whose writer comes late",
         "mkfifo " + fifo + "; (sleep 0.5; cat " + h264 + " > " + fifo + ") & $RUN " + fifo + " " + aac +
             "; wait",
         fifo + ": waiting for a writer on this FIFO"},
        // Read side by side, two FIFOs are drained even when their writers take turns.
        {"two FIFOs",
         "mkfifo " + fifo + " " + fifo2 + "; (cat " + aac + " > " + fifo2 + "; cat " + h264 + " > " + fifo +
             ") & $RUN " + fifo + " " + fifo2 + "; wait",
         ""},
    };
    for (const StreamedInput& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out_);
        fs::remove(fifo);
        fs::remove(fifo2);
        const Outcome o = Shell("RUN=\"$QVM4MUX -o " + out_ + "\"; " + c.command);
        EXPECT_EQ(o.status, 0) << o.output;
        EXPECT_EQ(Packets(out_), expected);
        if (!c.notice.empty()) {
            EXPECT_NE(o.output.find("qvm4mux: " + c.notice), std::string::npos) << o.output;
        }
    }
}

// Machine-readable progress, asked for even under -q: key=value blocks, each ended by progress=continue,
// the last by progress=end with the finished file's size.
TEST_F(HostInputCli, ProgressBlocksEndWithTheFinishedFile) {
    const std::string report = (dir_ / "progress.txt").string();
    for (const std::string& target : {report, std::string("-")}) {
        SCOPED_TRACE(target);
        const Outcome o = Shell("\"$QVM4MUX\" -q --progress " + target + " -o " + out_ + " " +
                                Stream("h264_high_bframes.264") + " > " + (dir_ / "stdout.txt").string());
        ASSERT_EQ(o.status, 0) << o.output;
        const Bytes raw = ReadAll(target == "-" ? (dir_ / "stdout.txt").string() : report);
        const std::string text(raw.begin(), raw.end());
        for (const char* key :
             {"stage=reading\n", "stage=muxing\n", "out_time_us=", "input_bytes=", "percent="})
            EXPECT_NE(text.find(key), std::string::npos) << key << "\n" << text;
        const std::string last =
            "out_time_us=2000000\nout_time=00:00:02.000000\npercent=100.0\nprogress=end\n";
        const std::size_t tail = text.rfind("total_size=");
        ASSERT_NE(tail, std::string::npos) << text;
        EXPECT_EQ(text.substr(tail), "total_size=" + std::to_string(fs::file_size(out_)) + "\n" + last)
            << text;
        EXPECT_EQ(text.find("progress=end"), text.rfind("progress=end")) << text;
    }
    const Outcome unwritable = Shell("\"$QVM4MUX\" --progress " + (dir_ / "none" / "p.txt").string() +
                                     " -o " + out_ + " " + Stream("aac_lc_48k.aac"));
    EXPECT_EQ(unwritable.status, 1) << unwritable.output;
    EXPECT_NE(unwritable.output.find("cannot create (--progress)"), std::string::npos) << unwritable.output;
}

struct Stop {
    const char* name;
    std::string run;    // the program's arguments after "-o OUT"
    std::string sends;  // shell commands that signal $pid
    int status;
    std::string message;  // what the program says it kept
    double shortest, longest;  // seconds the kept file plays, both 0 when no file is kept
};

// A request to stop halfway through a paced run (Ctrl-C, SIGTERM, a closed terminal's SIGHUP): the muxer
// finishes the file, which plays, the program says what it kept and exits 128 + the signal. SIGPIPE does
// not end the run. One while the inputs are still read leaves no file.
TEST_F(HostInputCli, StopHalfwayKeepsAPlayableFile) {
    const std::string paced =
        "--realtime " + Stream("h264_high_bframes.264") + " " + Stream("aac_lc_48k.aac");
    const std::string fifo = (dir_ / "silent.fifo").string();
    const std::string kept = "qvm4mux: stopped: " + out_ + " keeps the first ";
    const Stop cases[] = {
        {"SIGINT", paced, "kill -INT $pid", 130, kept, 0.4, 1.9},
        {"SIGTERM", paced, "kill -TERM $pid", 143, kept, 0.4, 1.9},
        {"SIGHUP", paced, "kill -HUP $pid", 129, kept, 0.4, 1.9},
        {"SIGPIPE", paced, "kill -PIPE $pid", 0, "", 2.0, 2.1},
        {"SIGINT while reading", fifo, "kill -INT $pid", 130,
         "qvm4mux: stopped while reading the inputs; nothing was written", 0, 0},
    };
    ASSERT_EQ(Shell("mkfifo " + fifo).status, 0);
    for (const Stop& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out_);
        const Outcome o =
            Shell("\"$QVM4MUX\" -o " + out_ + " " + c.run + " & pid=$!; sleep 1; " + c.sends + "; wait $pid");
        EXPECT_EQ(o.status, c.status) << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
        if (c.longest == 0) {
            EXPECT_FALSE(fs::exists(out_));
            continue;
        }
        int probe = 0;
        const std::string errors = RunCommand("ffprobe -v error '" + out_ + "' 2>&1", &probe);
        EXPECT_EQ(probe, 0);
        EXPECT_EQ(errors, "");
        const double seconds = std::stod(
            RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + out_ + "'"));
        EXPECT_GT(seconds, c.shortest);
        EXPECT_LT(seconds, c.longest);
    }
}

// A live producer piped in and stopped with Ctrl-C at its terminal (the program and the producer both
// get the signal): the file holds everything the producer sent, the program says so with what the file
// holds, and exits 130.
TEST_F(HostInputCli, APipeStoppedKeepsWhatWasSent) {
    const std::string video = (dir_ / "video.fifo").string(), audio = (dir_ / "audio.fifo").string();
    ASSERT_EQ(Shell("mkfifo " + video + " " + audio).status, 0);
    // Each producer sends its stream, then stays, as a live source would.
    const auto produce = [](const std::string& stream, const std::string& into) {
        return "( cat " + Stream(stream) + "; exec sleep 30 ) > " + into + " & ";
    };
    const struct {
        const char* name;
        std::string producers;  // starting them, their pids collected in $p
        std::string inputs;
        double seconds;  // what the file plays
    } cases[] = {
        {"audio from a FIFO", produce("aac_lc_48k.aac", audio) + "p=$!; ", audio, 2.02},
        {"video and audio from FIFOs",
         produce("h264_high_bframes.264", video) + "p=$!; " + produce("aac_lc_48k.aac", audio) +
             "p=\"$p $!\"; ",
         video + " " + audio, 2.0},
        {"standard input", produce("aac_lc_48k.aac", audio) + "p=$!; ", "- < " + audio, 2.02},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out_);
        const std::string run = c.producers + "\"$QVM4MUX\" -o " + out_ + " " + c.inputs +
                                " & q=$!; sleep 1; kill -INT $q; kill $p; wait $q; echo status=$?";
        const Outcome o = Shell(run);
        EXPECT_NE(o.output.find("status=130"), std::string::npos) << o.output;
        const std::string kept = "qvm4mux: stopped: " + out_ + " keeps the first ";
        const std::size_t at = o.output.find(kept);
        ASSERT_NE(at, std::string::npos) << o.output;
        const double said = std::stod(o.output.substr(at + kept.size()));
        const double seconds = std::stod(
            RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + out_ + "' 2>&1"));
        EXPECT_GT(seconds, c.seconds);
        EXPECT_NEAR(said, seconds, 0.0015);
    }
}

// A second request while the file is being finished ends the run at once: the status and the message
// say that the file is not finished, unless the finish came first and the file plays.
TEST_F(HostInputCli, ASecondStopSaysWhetherTheFileWasFinished) {
    for (const char* gap : {"0", "0.001", "0.01"}) {
        SCOPED_TRACE(gap);
        fs::remove(out_);
        const Outcome o =
            Shell("\"$QVM4MUX\" -o " + out_ + " --realtime " + Stream("h264_high_bframes.264") + " " +
                  Stream("aac_lc_48k.aac") + " & pid=$!; sleep 1; kill -INT $pid; sleep " + gap +
                  "; kill -INT $pid; wait $pid");
        int probe = 0;
        RunCommand("ffprobe -v error '" + out_ + "' 2>&1", &probe);
        if (o.status == 130) {
            EXPECT_EQ(probe, 0) << o.output;
        } else {
            EXPECT_EQ(o.status, 1) << o.output;
            EXPECT_NE(o.output.find("qvm4mux: stopped again before " + out_ + " was finished"),
                      std::string::npos)
                << o.output;
        }
    }
}

// A reader of the progress or the summary that goes away early (`| head -1`) leaves the run going: the
// whole file is written and the status is 0.
TEST_F(HostInputCli, ABrokenProgressOrSummaryPipeDoesNotEndTheRun) {
    const std::string inputs = Stream("h264_high_bframes.264") + " " + Stream("aac_lc_48k.aac");
    const struct {
        const char* name;
        std::string options;
        std::string reader;
    } cases[] = {
        {"progress", "-q --progress -", "head -1 > /dev/null"},
        {"progress at its pace", "-q --progress - --realtime", "head -1 > /dev/null"},
        {"summary", "", "true"},
        {"JSON summary", "--json", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out_);
        const Outcome o = Shell("{ \"$QVM4MUX\" " + c.options + " -o " + out_ + " " + inputs +
                                "; echo \"status=$?\" >&2; } | " + c.reader);
        EXPECT_NE(o.output.find("status=0\n"), std::string::npos) << o.output;
        const double seconds = std::stod(
            RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + out_ + "' 2>&1"));
        EXPECT_GT(seconds, 2.0);
    }
}

// Peak memory does not follow the input's size: 6 times the bytes, the same peak within a few MiB.
TEST_F(HostInputCli, PeakMemoryStaysFlatAsTheInputGrows) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own bookkeeping grows with the work done";
#endif
    std::vector<long> peaks;
    for (int copies : {4, 24}) {
        const std::string input = Write("filled.264", H264WithFiller(copies, std::size_t{4} << 20));
        const Outcome o = Shell("/usr/bin/time -f 'peak %M' \"$QVM4MUX\" -q -o " + out_ + " " + input);
        ASSERT_EQ(o.status, 0) << o.output;
        const std::size_t at = o.output.rfind("peak ");
        ASSERT_NE(at, std::string::npos) << o.output;
        peaks.push_back(std::stol(o.output.substr(at + 5)));  // KiB
    }
    EXPECT_LT(peaks[1] - peaks[0], 8 * 1024) << peaks[0] << " KiB, then " << peaks[1] << " KiB";
    EXPECT_LT(peaks[1], 64 * 1024) << peaks[1] << " KiB for " << 24 * 4 << " MiB of input";
}

// A stream whose frame rate comes only after its first pictures (25 fps, then 50 fps under the same SPS id)
// takes the last rate for every picture, and its bit rates are measured at that rate: the file is the one
// --fps 50 gives (a PSP file states the measured rates).
TEST_F(HostInputCli, AFrameRateThatComesLateIsMeasuredAgain) {
    std::string both;
    for (const char* rate : {"25", "50"}) {
        const std::string part = (dir_ / (std::string(rate) + ".264")).string();
        const Outcome made = Shell(
            "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=64x64:rate=" + std::string(rate) +
            " -t 3 -c:v libx264 -preset ultrafast -bf 2 -g 30 -f h264 " + part);
        ASSERT_EQ(made.status, 0) << made.output;
        both += " " + part;
    }
    const std::string input = (dir_ / "late.264").string();
    ASSERT_EQ(Shell("cat" + both + " > " + input).status, 0);
    std::vector<std::string> sums;
    for (const char* fps : {"", "--fps 50 "}) {
        const Outcome o =
            Shell("QVM_SYSTEM_TIME=2024-02-29T12:34:56Z \"$QVM4MUX\" -q --type psp " + std::string(fps) +
                  "-o " + out_ + " " + input + " " + Stream("aac_lc_48k.aac") + " && md5sum < " + out_);
        ASSERT_EQ(o.status, 0) << o.output;
        sums.push_back(o.output.substr(o.output.size() - 36));
    }
    EXPECT_EQ(sums[0], sums[1]);
}

// The first scan keeps nothing per frame: 36,000 tiny frames, then 8 times as many, each input refused
// only at its last frame (too large), peak alike (a list of the frames would take some 17 MiB more).
TEST_F(HostInputCli, FirstScanMemoryDoesNotFollowTheFrameCount) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own bookkeeping grows with the work done";
#endif
    const std::string tiny = (dir_ / "tiny.264").string();
    const Outcome made = Shell(
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=64x64:rate=60 -t 600 -c:v libx264 "
        "-preset ultrafast -bf 2 -g 120 -threads 4 -f h264 " +
        tiny);
    ASSERT_EQ(made.status, 0) << made.output;
    const Bytes one = ReadAll(tiny);
    const Bytes last = H264WithFiller(1, std::size_t{40} << 20);
    std::vector<long> peaks;
    for (int copies : {1, 8}) {
        Bytes b;
        for (int i = 0; i < copies; ++i) b.insert(b.end(), one.begin(), one.end());
        b.insert(b.end(), last.begin(), last.end());
        const std::string input = Write("long.264", b);
        const Outcome o = Shell("/usr/bin/time -f 'peak %M' \"$QVM4MUX\" -q -o " + out_ + " " + input);
        ASSERT_EQ(o.status, 1) << o.output;
        // The stream behind the copies is another (160x120 High): refused where it begins, once the
        // whole of the copies has been scanned.
        EXPECT_NE(o.output.find("the stream changes from 64x64"), std::string::npos) << o.output;
        const std::size_t at = o.output.rfind("peak ");
        ASSERT_NE(at, std::string::npos) << o.output;
        peaks.push_back(std::stol(o.output.substr(at + 5)));  // KiB
    }
    EXPECT_LT(peaks[1] - peaks[0], 4 * 1024) << peaks[0] << " KiB, then " << peaks[1] << " KiB";
}

}  // namespace
