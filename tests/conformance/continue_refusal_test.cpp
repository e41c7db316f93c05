// Files that qvm4mux is asked to continue and cannot: finished files of other muxers, damaged or foreign
// files, interrupted recordings whose side file is missing, empty or damaged. Each is refused with exit
// status 1 and one line saying why, and neither the file nor its side file changes by a byte; damaged side
// files may instead give a recovery that keeps a prefix which decodes without an error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mp4_samples.h"
#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;

// Single quotes keep the shell from splitting or expanding a path; the path itself must hold no
// single quote, which would end the quoting early.
std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// Replaces whatever the file held. An empty vector leaves a file of zero length, which is how the
// empty side file is made.
void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Outcome {
    int status = 0;
    std::string output;
};

// The `quiet` text is pasted between the program and its arguments, so it has to bring its own
// spaces. Passing " " drops -q for the test that reads the recovery report.
Outcome Qvm4mux(const std::string& args, const char* quiet = " -q ") {
    Outcome o;
    int raw = 0;
    o.output = RunCommand(std::string(QVM4MUX_EXE) + quiet + args + " 2>&1", &raw);
    // A command that did not exit normally becomes -1, which matches neither the refusal's 1 nor
    // the 0 of a success.
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

class ContinueRefusal : public testing::Test {
  protected:
    // Built once and shared by all tests of the suite, so a test must run qvm4mux on copies. The
    // order matters: the raw streams come first, because the muxing below reads them.
    static void SetUpTestSuite() {
        // The process id keeps simultaneous runs apart; the removal clears what an earlier process
        // with the same id may have left.
        dir_ = fs::temp_directory_path() / ("qvm4mux_refusal_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string ff = "ffmpeg -v error -y ";
        // At 25 pictures a second, keyint=25 without scene cuts gives one key picture per second.
        // Six seconds make 150 pictures, a number the last test relies on.
        const std::string x264 =
            " -c:v libx264 -preset veryfast -x264-params keyint=25:min-keyint=25:bframes=2:scenecut=0"
            " -bsf:v h264_mp4toannexb -f h264 ";
        RunCommand(ff + "-f lavfi -i testsrc2=size=160x120:rate=25:duration=6" + x264 + Quote(Path("v.264")));
        // Encoded like v.264 except for the picture size, so a refusal to join the two rests on
        // the resolution.
        RunCommand(ff + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=6" + x264 + Quote(Path("big.264")));
        RunCommand(ff + "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v libx265 -x265-params "
                        "log-level=error -f hevc " + Quote(Path("v.265")));
        RunCommand(ff + "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v mpeg4 -f m4v " +
                   Quote(Path("v.m4v")));
        RunCommand(ff + "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 -c:a aac -f adts " +
                   Quote(Path("a.aac")));
        const std::string inputs = " " + Quote(Path("v.264")) + " " + Quote(Path("a.aac"));
        for (const char* flags : {"", "-movflags +faststart", "-movflags frag_keyframe+empty_moov"}) {
            // The name carries the length of the flags: 0, 20 and 34 characters give ffmpeg0.mp4,
            // ffmpeg20.mp4 and ffmpeg34.mp4. The append test looks the files up by these names, so
            // editing a flag means editing its table too.
            const std::string name = std::string("ffmpeg") + std::to_string(std::string(flags).size()) + ".mp4";
            RunCommand(ff + "-i " + Quote(Path("v.264")) + " -i " + Quote(Path("a.aac")) + " -c copy " + flags +
                       " " + Quote(Path(name)));
        }
        Qvm4mux("-o " + Quote(Path("ours.mp4")) + inputs);
        std::vector<std::uint8_t> ours = ReadAll(Path("ours.mp4"));
        // Only the first half stays, so anything stored towards the end of the finished file is
        // lost.
        ours.resize(ours.size() / 2);
        WriteAll(Path("truncated.mp4"), ours);
        Qvm4mux("-o " + Quote(Path("mpeg4.mp4")) + " " + Quote(Path("v.m4v")) + " " + Quote(Path("a.aac")));
        Qvm4mux("-o " + Quote(Path("big.mp4")) + " " + Quote(Path("big.264")) + " " + Quote(Path("a.aac")));
        Qvm4mux("-o " + Quote(Path("video_only.mp4")) + " " + Quote(Path("v.264")));
        // An interrupted recording: its media data cut where a crash could have left them.
        Qvm4mux("--side-file " + Quote(Path("rec.side")) + " -o " + Quote(Path("rec.mp4")) + inputs);
        std::vector<std::uint8_t> rec = ReadAll(Path("rec.mp4"));
        // Three quarters of the file stay while rec.side is left whole, so the side file can
        // describe samples that lie beyond the cut.
        rec.resize(rec.size() * 3 / 4);
        WriteAll(Path("rec.mp4"), rec);
        // Another recording's side file.
        Qvm4mux("--side-file " + Quote(Path("other.side")) + " -o " + Quote(Path("other.mp4")) + " " +
                Quote(Path("big.264")) + " " + Quote(Path("a.aac")));
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    // Gives a useful path only after SetUpTestSuite has set dir_, which is why the case tables are
    // built inside the tests and not at namespace scope.
    static std::string Path(const std::string& name) { return (dir_ / name).string(); }
    static fs::path dir_;
};

fs::path ContinueRefusal::dir_;

// Runs qvm4mux on a copy of `target` (and of `side` for --recover), and checks the refusal.
void ExpectRefused(const std::string& what, const std::string& target, const std::string& side,
                   const std::string& inputs) {
    SCOPED_TRACE(what);
    // Overwriting the copy on each call lets several cases use the same target without seeing each
    // other's results.
    const std::string out = target + ".try.mp4";
    fs::copy_file(target, out, fs::copy_options::overwrite_existing);
    const std::vector<std::uint8_t> before = ReadAll(out);
    const std::string sideCopy = side.empty() ? "" : side + ".try";
    // A side file that does not exist is not copied, so qvm4mux is given a path with nothing
    // behind it. ReadAll then yields an empty vector for it.
    if (!side.empty() && fs::exists(side)) fs::copy_file(side, sideCopy, fs::copy_options::overwrite_existing);
    const std::vector<std::uint8_t> sideBefore = side.empty() ? std::vector<std::uint8_t>() : ReadAll(sideCopy);
    // An empty `side` selects --append; any other value selects --recover with the copy.
    const Outcome o = Qvm4mux((side.empty() ? "--append" : "--recover " + Quote(sideCopy)) + " -o " + Quote(out) +
                              " " + inputs);
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find(out + " is not a file this muxer can continue: "), std::string::npos) << o.output;
    EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << o.output;
    EXPECT_EQ(ReadAll(out), before) << "the file changed";
    if (!side.empty()) {
        // Comparing bytes alone would miss a side file created empty where none was, since ReadAll
        // returns nothing for both.
        EXPECT_EQ(fs::exists(sideCopy), fs::exists(side));
        EXPECT_EQ(ReadAll(sideCopy), sideBefore) << "the side file changed";
    }
}

TEST_F(ContinueRefusal, FilesThatCannotBeAppendedToAreLeftAlone) {
    // These are the streams ours.mp4 was made from, so the cause of each refusal lies in the
    // target file.
    const std::string inputs = Quote(Path("v.264")) + " " + Quote(Path("a.aac"));
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"ffmpeg, movie header last", Path("ffmpeg0.mp4")},
        {"ffmpeg, movie header first", Path("ffmpeg20.mp4")},
        {"fragmented", Path("ffmpeg34.mp4")},
        {"truncated file of ours", Path("truncated.mp4")},
        {"MPEG-4 Visual and AAC", Path("mpeg4.mp4")},
        {"other resolution", Path("big.mp4")},
        {"video only", Path("video_only.mp4")},
    };
    for (const auto& c : cases) ExpectRefused(c.what, c.file, "", inputs);
}

TEST_F(ContinueRefusal, RecoveriesThatCannotBeDoneLeaveFileAndSideFileAlone) {
    const std::string inputs = Quote(Path("v.264")) + " " + Quote(Path("a.aac"));
    std::vector<std::uint8_t> side = ReadAll(Path("rec.side"));
    // Guards the steps below: taking four bytes and writing magic[3] would run past the end of a
    // side file that setup failed to produce.
    ASSERT_GT(side.size(), 200u);
    WriteAll(Path("empty.side"), {});
    WriteAll(Path("header.side"), {side.begin(), side.begin() + 4});
    std::vector<std::uint8_t> magic = side;
    // Just the fourth byte is replaced; the rest stays intact, so nothing else can explain the
    // refusal.
    magic[3] = 0x02;
    WriteAll(Path("magic.side"), magic);
    // The first five cases pair matching inputs with an unusable side file; the last two pair the
    // right side file with unsuitable inputs.
    const struct {
        const char* what;
        std::string side;
        std::string inputs;
    } cases[] = {
        {"side file missing", Path("missing.side"), inputs},
        {"side file empty", Path("empty.side"), inputs},
        {"side file header only", Path("header.side"), inputs},
        {"side file with a bad magic", Path("magic.side"), inputs},
        {"another recording's side file", Path("other.side"), inputs},
        {"video input only", Path("rec.side"), Quote(Path("v.264"))},
        {"HEVC onto H.264", Path("rec.side"), Quote(Path("v.265")) + " " + Quote(Path("a.aac"))},
    };
    for (const auto& c : cases) ExpectRefused(c.what, Path("rec.mp4"), c.side, c.inputs);
}

TEST_F(ContinueRefusal, FlippedBitsInTheSideFileNeverGiveAFileThatFailsToDecode) {
    const std::string inputs = Quote(Path("v.264")) + " " + Quote(Path("a.aac"));
    const std::vector<std::uint8_t> side = ReadAll(Path("rec.side"));
    // The fixed seed repeats the same flips on every run with the same standard library.
    std::mt19937 random(12);
    int recovered = 0;
    // Flips anywhere, then flips behind the first two pairs, which leave a prefix to recover.
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        std::vector<std::uint8_t> flipped = side;
        // Trials 0 to 7 spare only the first four bytes; trials 8 to 11 leave the whole first half
        // untouched.
        const std::size_t from = trial < 8 ? 4 : side.size() / 2;
        // Both bounds are inclusive, hence the -1. For a side file of 1000 bytes the range is 32
        // to 7999, or 4000 to 7999 in the later trials.
        std::uniform_int_distribution<std::size_t> bit(from * 8, side.size() * 8 - 1);
        for (int i = 0; i < 20; ++i) {
            const std::size_t b = bit(random);
            // Bit 35, for example, is in byte 4 with mask 8. A bit drawn twice is flipped back, so
            // up to 20 bits differ.
            flipped[b / 8] ^= static_cast<std::uint8_t>(1u << (b % 8));
        }
        const std::string sidePath = Path("flipped.side");
        WriteAll(sidePath, flipped);
        const std::string out = Path("flipped.mp4");
        // A successful recovery rewrites the file, so each trial needs a fresh copy.
        fs::copy_file(Path("rec.mp4"), out, fs::copy_options::overwrite_existing);
        const std::vector<std::uint8_t> before = ReadAll(out);
        const Outcome o = Qvm4mux("--recover " + Quote(sidePath) + " -o " + Quote(out) + " " + inputs);
        // Refusing is a valid result here, provided that both files are unchanged; such a trial
        // does not count as recovered.
        if (o.status == 1) {
            EXPECT_NE(o.output.find("is not a file this muxer can continue"), std::string::npos) << o.output;
            EXPECT_EQ(ReadAll(out), before);
            EXPECT_EQ(ReadAll(sidePath), flipped);
            continue;
        }
        ASSERT_EQ(o.status, 0) << o.output;
        ++recovered;
        EXPECT_NE(ReadAll(out), before);
        int status = 0;
        // With -xerror ffmpeg stops with a failure at an error, and -v error keeps lesser messages
        // out, so the output must be empty.
        const std::string errors =
            RunCommand("ffmpeg -v error -xerror -i " + Quote(out) + " -f null - 2>&1", &status);
        EXPECT_EQ(status, 0) << errors;
        EXPECT_EQ(errors, "");
    }
    // The four are trials 8 to 11; the first eight may go either way.
    EXPECT_GE(recovered, 4) << "every trial that keeps its first pairs intact recovers them";
}

TEST_F(ContinueRefusal, RecoveryReportsWhatItKeptAndTheJoin) {
    const std::string out = Path("report.mp4");
    const std::string side = Path("report.side");
    fs::copy_file(Path("rec.mp4"), out, fs::copy_options::overwrite_existing);
    fs::copy_file(Path("rec.side"), side, fs::copy_options::overwrite_existing);
    const Outcome o = Qvm4mux("--recover " + Quote(side) + " -o " + Quote(out) + " " + Quote(Path("v.264")) + " " +
                                  Quote(Path("a.aac")),
                              " ");
    ASSERT_EQ(o.status, 0) << o.output;
    double kept = 0, join = 0;
    unsigned video = 0, audio = 0;
    const std::size_t at = o.output.find("recovered " + out + ": kept ");
    ASSERT_NE(at, std::string::npos) << o.output;
    // The 17 skips "recovered " (10 characters) and ": kept " (7) around the path, so scanning
    // starts at the first number. All four values must convert.
    ASSERT_EQ(std::sscanf(o.output.c_str() + at + out.size() + 17,
                          "%lf s of the interrupted recording (%u video and %u audio samples); the new "
                          "recording joins at %lf s",
                          &kept, &video, &audio, &join),
              4)
        << o.output;
    // The file holds the kept samples and then the 150 new pictures; the join is where they start.
    const std::string packets = RunCommand("ffprobe -v error -select_streams v -count_packets -show_entries "
                                           "stream=nb_read_packets -of csv=p=0 " + Quote(out));
    EXPECT_EQ(std::stoul(packets), video + 150u);
    // A picture lasts 1/25 s, so 100 kept pictures must be reported as 4 s.
    EXPECT_NEAR(kept, video * 0.04, 1e-6);
    EXPECT_GT(audio, 0u);
    // The tolerance is slightly more than one picture's 0.04 s, so the join may be off the end of
    // the kept video by about that much.
    EXPECT_NEAR(join, kept, 0.05);
}

}  // namespace
