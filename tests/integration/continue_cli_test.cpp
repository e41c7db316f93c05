// The continue options and the dump command of qvm4mux as a user meets them: usage errors for
// combinations that cannot work, a side file written beside a recording, and the box tree of a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "support/run_command.h"

namespace {

namespace fs = std::filesystem;

std::string Stream(const std::string& name) {
    return std::string(QVM_FIXTURES) + "/streams/" + name;
}

// Reads the bytes unchanged, for comparing a file before and after a run. A file that cannot be
// opened gives an empty string.
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Outcome {
    int status = 0;
    std::string output;
};

// Standard error is merged into the output, so message checks see both streams. RunCommand hands
// back a raw wait status, which has to be unpacked first. A run ended by a signal becomes -1, so a
// crash cannot pass for the expected 1 or 2.
Outcome Qvm4mux(const std::string& arguments) {
    Outcome o;
    int raw = 0;
    o.output = RunCommand(std::string(QVM4MUX_EXE) + " " + arguments + " 2>&1", &raw);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

// Gives each test its own directory and the same pair of inputs. The output path is only named,
// not created, and the tests for missing files depend on that.
class ContinueCli : public testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name together keep tests that run in parallel out of each
        // other's directories.
        dir_ = fs::temp_directory_path() / ("qvm4mux_continue_cli_" + std::to_string(getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory left by an aborted run with the same process id would otherwise bring old
        // files into this test.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        out_ = (dir_ / "out.mp4").string();
        // The leading space lets the inputs be appended directly to any argument string.
        inputs_ = " " + Stream("h264_high_bframes.264") + " " + Stream("aac_lc_48k.aac");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    std::string out_;
    std::string inputs_;
};

// Status 2 means that the command line itself was refused, as opposed to status 1 for a run that
// failed.
TEST_F(ContinueCli, CombinationsThatCannotWorkAreUsageErrors) {
    const std::string side = (dir_ / "rec.side").string();
    struct Case {
        const char* name;
        std::string arguments;
        const char* message;
    } cases[] = {
        {"side file and append", "--side-file " + side + " --append", "excludes"},
        {"recover and append", "--recover " + side + " --append", "excludes"},
    };
    for (const auto& c : cases) {
        const Outcome o = Qvm4mux(c.arguments + " -o " + out_ + inputs_);
        EXPECT_EQ(o.status, 2) << c.name << ": " << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << c.name << ": " << o.output;
    }
    // A file is written first so that --append has something to continue. Without it, a missing
    // file could be the cause of the refusal, and the combination with --reserve-header would go
    // untested.
    ASSERT_EQ(Qvm4mux("-q -o " + out_ + inputs_).status, 0);
    const Outcome reserved = Qvm4mux("--append --reserve-header -o " + out_ + inputs_);
    EXPECT_EQ(reserved.status, 2) << reserved.output;
}

TEST_F(ContinueCli, NothingToContinueIsAFailure) {
    // This side file is not created either, so the recover rows also pin which problem is
    // reported: the missing or empty recording, not the missing side file.
    const std::string side = (dir_ / "rec.side").string();
    const std::string empty = (dir_ / "empty.mp4").string();
    // Opening and closing the stream at once leaves a file of zero bytes.
    std::ofstream(empty).close();
    // A side file that already protects another recording is not replaced by a fresh one.
    const std::string used = (dir_ / "used.side").string();
    ASSERT_EQ(Qvm4mux("-q --side-file " + used + " -o " + (dir_ / "first.mp4").string() + inputs_).status, 0);
    // Kept to prove at the end that the refused run left the existing records as they were.
    const std::string usedBytes = Contents(used);
    struct Case {
        const char* name;
        std::string arguments;
        const char* message;
    } cases[] = {
        {"append to a missing file", "--append -o " + out_, "no file to continue: it does not exist"},
        {"recover a missing file", "--recover " + side + " -o " + out_, "no file to continue: it does not exist"},
        {"append to an empty file", "--append -o " + empty, "no file to continue: it is empty"},
        {"recover an empty file", "--recover " + side + " -o " + empty, "no file to continue: it is empty"},
        {"side file with records", "--side-file " + used + " -o " + out_, "holds another recording's records"},
    };
    for (const auto& c : cases) {
        const Outcome o = Qvm4mux(c.arguments + inputs_);
        EXPECT_EQ(o.status, 1) << c.name << ": " << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << c.name << ": " << o.output;
    }
    // Three of the cases name this path as their output, so a refused run must not leave even an
    // empty file behind. The two checks after it do the same for the empty target and the used
    // side file.
    EXPECT_FALSE(fs::exists(out_));
    EXPECT_EQ(fs::file_size(empty), 0u);
    EXPECT_EQ(Contents(used), usedBytes);
}

TEST_F(ContinueCli, ASideFileThatCannotBeWrittenFailsTheRunButKeepsTheFile) {
    // /dev/full takes the side file's creation and refuses every write with "no space left".
    const Outcome o = Qvm4mux("-q --side-file /dev/full -o " + out_ + inputs_);
    EXPECT_EQ(o.status, 1) << o.output;
    // Both messages are searched for by position, since their order matters as well as their
    // presence.
    const std::size_t said = o.output.find("/dev/full: cannot write the side file");
    const std::size_t last = o.output.find(out_ + " is complete but was not protected");
    // A message that is not found has the largest possible position and could satisfy the order
    // check by itself, so both are first required to be there.
    EXPECT_NE(said, std::string::npos) << o.output;
    EXPECT_NE(last, std::string::npos) << o.output;
    EXPECT_LT(said, last) << "the failure is reported when it happens, before the run ends";
    // The exit status reports the lost protection, yet the recording must be whole, so it is
    // decoded from start to end.
    int status = 0;
    const std::string errors = RunCommand("ffmpeg -v error -xerror -i " + out_ + " -f null - 2>&1", &status);
    EXPECT_EQ(status, 0) << errors;
}

// A side file that cannot be had ends the run before it starts: nothing is recorded unprotected, the
// output is not created or, for --recover, left as it was, and no side file is left behind.
TEST_F(ContinueCli, SideFilesThatCannotBeHadEndTheRunBeforeItStarts) {
    ASSERT_EQ(Qvm4mux("-q -o " + out_ + inputs_).status, 0);
    const std::string before = Contents(out_);
    const std::string fresh = (dir_ / "fresh.mp4").string();
    struct Case {
        const char* name;
        std::string options;
        std::string output;
        int status;
        std::string message;
    } cases[] = {
        {"missing folder", "--side-file " + (dir_ / "none" / "x.side").string(), fresh, 1,
         "cannot create the side file: no such file"},
        {"folder without write permission", "--side-file /sys/x.side", fresh, 1,
         "/sys/x.side: cannot create the side file: permission denied"},
        {"read-only file", "--side-file /sys/kernel/uevent_seqnum", fresh, 1,
         "/sys/kernel/uevent_seqnum: cannot create the side file: permission denied"},
        {"directory", "--side-file " + dir_.string(), fresh, 1, dir_.string() + ": a directory, not a side file"},
        {"with a reserved header", "--reserve-header --side-file " + (dir_ / "r.side").string(), fresh, 2,
         "--side-file cannot protect a --reserve-header recording"},
        {"recover from a directory", "--recover " + dir_.string(), out_, 1,
         dir_.string() + ": a directory, not a side file (the --recover side file)"},
        {"recover from an unreadable file", "--recover /proc/self/mem", out_, 1,
         "/proc/self/mem: cannot read: "},
    };
    for (const auto& c : cases) {
        const Outcome o = Qvm4mux(c.options + " -o " + c.output + inputs_);
        EXPECT_EQ(o.status, c.status) << c.name << ": " << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << c.name << ": " << o.output;
        EXPECT_FALSE(fs::exists(fresh)) << c.name;
        EXPECT_EQ(Contents(out_), before) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir_ / "r.side"));
}

// The stored counts are close to the 32-bit limit: 0xFFFFFFF0 is 4294967280 samples. Work or
// memory spent on each claimed sample would show up as a long run, hence the time limit.
TEST_F(ContinueCli, CorruptStoredCountsEndAtOnceWithAnError) {
    const std::string corrupt = std::string(QVM_FIXTURES) + "/corrupt/";
    struct Case {
        const char* name;
        std::string target;
        std::string options;
    } cases[] = {
        {"stsz of 0xFFFFFFF0 samples of one size", corrupt + "continue_stsz_count_fffffff0.mp4", "--append"},
        {"side-file record of 0xFFFFFFFF equal samples", corrupt + "continue_stsz_count_fffffff0.mp4",
         "--recover " + (dir_ / "n.side").string()},
    };
    // The side file is copied into the test's directory so that a run which wrote to it could not
    // change the shared fixture.
    fs::copy_file(corrupt + "continue_side_record_all_equal_n_ffffffff.side", dir_ / "n.side");
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, which replaces the one the previous case used.
        fs::copy_file(c.target, out_, fs::copy_options::overwrite_existing);
        const std::string before = Contents(out_);
        const auto start = std::chrono::steady_clock::now();
        const Outcome o = Qvm4mux(c.options + " -o " + out_ + inputs_);
        // The clock is read before the other checks, so the second covers little more than
        // starting the program and its refusal.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
        EXPECT_EQ(o.status, 1) << c.name << ": " << o.output;
        EXPECT_NE(o.output.find("is not a file this muxer can continue"), std::string::npos) << o.output;
        // A refused file must keep every byte, because continuing works on the recording in place.
        EXPECT_EQ(Contents(out_), before) << c.name;
    }
}

TEST_F(ContinueCli, RecordingWithASideFileWritesRecordPairs) {
    const std::string side = (dir_ / "rec.side").string();
    const Outcome o = Qvm4mux("-q --side-file " + side + " -o " + out_ + inputs_);
    ASSERT_EQ(o.status, 0) << o.output;
    std::ifstream in(side, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(bytes.size(), 4u + 2 * 48u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("RMF\x01", 4));
    // The inputs' formats, then the pairs.
    EXPECT_EQ(bytes.substr(8, 4), std::string("RMT\x01", 4));
    const std::size_t first = 4 + (static_cast<std::uint8_t>(bytes[4]) | static_cast<std::uint8_t>(bytes[5]) << 8);
    ASSERT_GT(bytes.size(), first + 2 * 48u);
    EXPECT_EQ(bytes.substr(first + 4, 4), std::string("RMD\x01", 4));
    EXPECT_EQ(bytes[first + 8], 0) << "the video record comes first";
    // The side file of a recording that ended before its first pair protects nothing and may be reused.
    const std::string early = (dir_ / "early.side").string();
    std::ofstream(early, std::ios::binary) << bytes.substr(0, first);
    const Outcome again = Qvm4mux("-q --side-file " + early + " -o " + (dir_ / "again.mp4").string() + inputs_);
    EXPECT_EQ(again.status, 0) << again.output;
}

// A recovery whose inputs differ in format from the interrupted recording is refused before anything is
// written: its samples would be stored under the recording's sample entries and not decode. The same
// formats recover, and so does a side file written before it stored the formats.
TEST_F(ContinueCli, RecoveryWithInputsOfAnotherFormatIsRefused) {
    const std::string video = (dir_ / "rec.264").string(), audio = (dir_ / "rec.aac").string();
    for (int i = 0; i < 4; ++i) {
        std::ofstream(video, std::ios::binary | std::ios::app) << Contents(Stream("h264_high_bframes.264"));
        std::ofstream(audio, std::ios::binary | std::ios::app) << Contents(Stream("aac_lc_48k.aac"));
    }
    const std::string side = (dir_ / "rec.side").string();
    ASSERT_EQ(Qvm4mux("-q --side-file " + side + " -o " + out_ + " " + video + " " + audio).status, 0);
    fs::resize_file(out_, fs::file_size(out_) / 2);  // as a crash halfway might leave it
    const std::string interrupted = Contents(out_), recorded = Contents(side);

    // Streams made as the fixtures are, each with one property changed.
    auto make = [&](const std::string& name, const std::string& arguments) {
        const std::string path = (dir_ / name).string();
        int status = 0;
        RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " " + path + " 2>&1", &status);
        EXPECT_EQ(status, 0) << name;
        return path;
    };
    auto h264 = [&](const std::string& name, const std::string& size, int rate, const std::string& profile,
                    const std::string& extra) {
        return make(name, "-f lavfi -i testsrc2=size=" + size + ":rate=" + std::to_string(rate) +
                              " -t 2 -c:v libx264 -preset veryfast -profile:v " + profile +
                              " -bf 2 -g 25 -x264-params keyint=25:min-keyint=25:scenecut=0" + extra +
                              " -bsf:v h264_mp4toannexb");
    };
    auto aac = [&](const std::string& name, int rate, int channels) {
        return make(name, "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
                              " -t 2 -ac " + std::to_string(channels) + " -c:a aac -b:a 64k -f adts");
    };
    const std::string v = " " + video, a = " " + audio;
    struct Case {
        const char* name;
        std::string inputs;
        const char* which;  // the input named in the refusal
    } cases[] = {
        {"H.264 of another size", " " + h264("size.264", "176x144", 25, "high", "") + a, "video"},
        {"H.264 of another profile", " " + h264("profile.264", "160x120", 25, "main", "") + a, "video"},
        {"H.264 with other parameter sets", " " + h264("sets.264", "160x120", 25, "high", ":ref=3") + a, "video"},
        {"H.264 at another rate", " " + h264("rate.264", "160x120", 30, "high", "") + a, "video"},
        {"HEVC", " " + Stream("hevc_main_bframes.265") + a, "video"},
        {"AAC at another rate", v + " " + aac("44k.aac", 44100, 1), "audio"},
        {"AAC with other channels", v + " " + aac("stereo.aac", 48000, 2), "audio"},
        {"AC-3", v + " " + Stream("ac3_48k_stereo.ac3"), "audio"},
        {"MPEG audio", v + " " + Stream("mp2_48k.mp2"), "audio"},
        {"PCM", v + " " + Stream("pcm_s16le_48k.wav"), "audio"},
    };
    for (const auto& c : cases) {
        std::ofstream(out_, std::ios::binary | std::ios::trunc) << interrupted;
        std::ofstream(side, std::ios::binary | std::ios::trunc) << recorded;
        const Outcome o = Qvm4mux("--recover " + side + " -o " + out_ + c.inputs);
        EXPECT_EQ(o.status, 1) << c.name << ": " << o.output;
        EXPECT_NE(o.output.find(std::string("the ") + c.which + " input's format"), std::string::npos)
            << c.name << ": " << o.output;
        EXPECT_TRUE(Contents(out_) == interrupted) << c.name;
        EXPECT_TRUE(Contents(side) == recorded) << c.name;
    }

    // The same formats recover; so does an older side file, which holds no formats record.
    const std::uint32_t formatsSize = static_cast<std::uint8_t>(recorded[4]) |
                                      static_cast<std::uint32_t>(static_cast<std::uint8_t>(recorded[5])) << 8;
    ASSERT_EQ(recorded.substr(8, 4), std::string("RMT\x01", 4));
    const std::string older = recorded.substr(0, 4) + recorded.substr(4 + formatsSize);
    for (const std::string& sideBytes : {recorded, older}) {
        std::ofstream(out_, std::ios::binary | std::ios::trunc) << interrupted;
        std::ofstream(side, std::ios::binary | std::ios::trunc) << sideBytes;
        const Outcome o = Qvm4mux("--recover " + side + " -o " + out_ + v + a);
        EXPECT_EQ(o.status, 0) << o.output;
        EXPECT_NE(o.output.find("recovered " + out_), std::string::npos) << o.output;
        int status = 0;
        const std::string errors = RunCommand("ffmpeg -v error -xerror -i " + out_ + " -f null - 2>&1", &status);
        EXPECT_EQ(status, 0) << errors;
    }
}

// A stream recorded alone is still recorded in the side file, whether the other input ended early or
// there is none: the interrupted recording recovers it up to its last group of pictures or second.
TEST_F(ContinueCli, AStreamRecordedAloneIsStillProtected) {
    const std::string longVideo = (dir_ / "long.264").string(), longAudio = (dir_ / "long.aac").string();
    for (int i = 0; i < 4; ++i) {
        std::ofstream(longVideo, std::ios::binary | std::ios::app) << Contents(Stream("h264_high_bframes.264"));
        std::ofstream(longAudio, std::ios::binary | std::ios::app) << Contents(Stream("aac_lc_48k.aac"));
    }
    struct Case {
        const char* name;
        std::string video, audio;
        std::uint64_t videoAtLeast, audioAtLeast;  // samples the recovery keeps at least
    } cases[] = {
        // 8 s of video with 2 s of audio: the key frames after 2 s still make pairs.
        {"video goes on", longVideo, Stream("aac_lc_48k.aac"), 150, 90},
        // 2 s of video with 8 s of audio (375 frames): pairs every second of audio.
        {"audio goes on", Stream("h264_high_bframes.264"), longAudio, 50, 280},
        {"video alone", longVideo, "", 150, 0},
        {"audio alone", "", longAudio, 0, 280},
    };
    for (const auto& c : cases) {
        const std::string side = (dir_ / "rec.side").string();
        fs::remove(side);
        ASSERT_EQ(Qvm4mux("-q --side-file " + side + " -o " + out_ + " " + c.video + " " + c.audio).status, 0);
        // Killed before the movie header: every media byte there, no header.
        fs::resize_file(out_, fs::file_size(out_) - 2000);
        const Outcome o = Qvm4mux("--recover " + side + " -o " + out_ + " " + c.video + " " + c.audio);
        ASSERT_EQ(o.status, 0) << c.name << ": " << o.output;
        unsigned long long video = 0, audio = 0;
        const std::size_t at = o.output.find("recording (");
        ASSERT_NE(at, std::string::npos) << o.output;
        ASSERT_EQ(std::sscanf(o.output.c_str() + at, "recording (%llu video and %llu audio", &video, &audio), 2)
            << o.output;
        EXPECT_GE(video, c.videoAtLeast) << c.name << ": " << o.output;
        EXPECT_GE(audio, c.audioAtLeast) << c.name << ": " << o.output;
        if (c.video.empty() || c.audio.empty()) continue;
        // An input that ended seconds before the other keeps its sync: the new audio starts with the new
        // video, not straight behind the kept audio.
        auto start = [&](const char* stream, unsigned long long index) {
            return RunCommand("ffprobe -v error -select_streams " + std::string(stream) +
                              " -show_entries packet=pts_time -of csv=p=0 " + out_ + " | sed -n " +
                              std::to_string(index + 1) + "p");
        };
        EXPECT_EQ(start("a", audio), start("v", video)) << c.name;
    }
}

std::uint64_t LoadLE(const std::string& bytes, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

// The side file as a crash leaves it when the media reached `mediaEnd`: its records are written only
// behind the media they describe, so it holds the pairs whose samples all end by then.
std::string SideFileAt(const std::string& side, std::uint64_t mediaEnd) {
    std::size_t at = 4 + LoadLE(side, 4, 4);  // the header and the formats record
    std::size_t keep = at;
    while (at + 2 * 48 <= side.size()) {
        const std::size_t audio = at + LoadLE(side, at, 4);
        if (audio + 48 > side.size() || std::max(LoadLE(side, at + 9, 8), LoadLE(side, audio + 9, 8)) > mediaEnd)
            break;
        at = keep = audio + LoadLE(side, audio, 4);
    }
    return side.substr(0, keep);
}

// After a crash at any moment the side file loses at most the group of pictures in progress (one second
// here): its newest pair is kept, since it describes media flushed to disk before it.
TEST_F(ContinueCli, ACrashLosesAtMostOneGroupOfPictures) {
    const std::string video = (dir_ / "rec.264").string(), audio = (dir_ / "rec.aac").string();
    for (int i = 0; i < 4; ++i) {
        std::ofstream(video, std::ios::binary | std::ios::app) << Contents(Stream("h264_high_bframes.264"));
        std::ofstream(audio, std::ios::binary | std::ios::app) << Contents(Stream("aac_lc_48k.aac"));
    }
    const std::string side = (dir_ / "rec.side").string(), finished = (dir_ / "finished.mp4").string();
    ASSERT_EQ(Qvm4mux("-q --side-file " + side + " -o " + finished + " " + video + " " + audio).status, 0);
    const std::string recorded = Contents(side), whole = Contents(finished);
    ASSERT_EQ(recorded.substr(8, 4), std::string("RMT\x01", 4));
    // Where each video sample lies in the finished file.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> samples;
    std::istringstream packets(RunCommand("ffprobe -v error -select_streams v -show_entries packet=pos,size -of csv=p=0 " + finished));
    std::uint64_t pos = 0, size = 0, mediaEnd = 0;
    char comma = 0;
    while (packets >> size >> comma >> pos) {
        samples.emplace_back(pos, size);
        mediaEnd = std::max(mediaEnd, pos + size);
    }
    ASSERT_EQ(samples.size(), 200u);
    constexpr std::uint64_t kGroup = 25;  // pictures in a group at -g 25 and 25 fps
    for (const double share : {0.2, 0.45, 0.7, 0.9, 1.0}) {
        const auto cut = static_cast<std::uint64_t>(share * static_cast<double>(mediaEnd));
        SCOPED_TRACE("media cut at " + std::to_string(cut));
        const auto onDisk = static_cast<std::uint64_t>(std::count_if(
            samples.begin(), samples.end(), [&](const auto& s) { return s.first + s.second <= cut; }));
        std::ofstream(out_, std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
        std::ofstream(side, std::ios::binary | std::ios::trunc) << SideFileAt(recorded, cut);
        const Outcome o = Qvm4mux("--recover " + side + " -o " + out_ + " " + video + " " + audio);
        ASSERT_EQ(o.status, 0) << o.output;
        unsigned long long kept = 0;
        const std::size_t at = o.output.find("recording (");
        ASSERT_NE(at, std::string::npos) << o.output;
        ASSERT_EQ(std::sscanf(o.output.c_str() + at, "recording (%llu video", &kept), 1) << o.output;
        EXPECT_LE(kept, onDisk);
        EXPECT_GE(kept + kGroup, onDisk) << "lost more than one group of pictures: " << o.output;
    }
}

// Recoveries killed at any moment, one after another, lose nothing that the first could recover: each
// keeps the side file whole until its own first pair is on disk.
TEST_F(ContinueCli, RepeatedKilledRecoveriesLoseNothing) {
    const std::string video = (dir_ / "rec.264").string(), audio = (dir_ / "rec.aac").string();
    for (int i = 0; i < 4; ++i) {
        std::ofstream(video, std::ios::binary | std::ios::app) << Contents(Stream("h264_high_bframes.264"));
        std::ofstream(audio, std::ios::binary | std::ios::app) << Contents(Stream("aac_lc_48k.aac"));
    }
    const std::string side = (dir_ / "rec.side").string(), inputs = " " + video + " " + audio;
    ASSERT_EQ(Qvm4mux("-q --side-file " + side + " -o " + out_ + inputs).status, 0);
    fs::resize_file(out_, fs::file_size(out_) * 3 / 4);
    const std::string interrupted = Contents(out_), recorded = Contents(side);
    // A side file as written before the formats record came in, whose newest pair is never taken: there
    // a recovery that cut the side file at once would lose a pair with every kill.
    const std::string older = recorded.substr(0, 4) + recorded.substr(4 + LoadLE(recorded, 4, 4));
    auto keptVideo = [&](const Outcome& o) {
        unsigned long long kept = 0;
        const std::size_t at = o.output.find("recording (");
        if (at == std::string::npos || std::sscanf(o.output.c_str() + at, "recording (%llu video", &kept) != 1)
            ADD_FAILURE() << o.output;
        return kept;
    };
    for (const std::string& sideBytes : {recorded, older}) {
        SCOPED_TRACE(sideBytes.size() == recorded.size() ? "side file with formats" : "older side file");
        std::ofstream(out_, std::ios::binary | std::ios::trunc) << interrupted;
        std::ofstream(side, std::ios::binary | std::ios::trunc) << sideBytes;
        const Outcome first = Qvm4mux("--recover " + side + " -o " + out_ + inputs);
        ASSERT_EQ(first.status, 0) << first.output;
        const unsigned long long recoverable = keptVideo(first);
        ASSERT_GT(recoverable, 0u);
        // Killed after a few tenths of a second of a recovery fed at the inputs' pace: before, during and
        // after its first new pairs.
        std::ofstream(out_, std::ios::binary | std::ios::trunc) << interrupted;
        std::ofstream(side, std::ios::binary | std::ios::trunc) << sideBytes;
        for (const char* after : {"0.3", "1.2", "0.1", "2.1", "0.6"}) {
            int status = 0;
            const std::string said = RunCommand(std::string("timeout -s KILL ") + after + " " + QVM4MUX_EXE +
                                                    " -q --realtime --recover " + side + " -o " + out_ + inputs +
                                                    " 2>&1",
                                                &status);
            EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 137))
                << "killed after " << after << " s: " << said;
        }
        const Outcome last = Qvm4mux("--recover " + side + " -o " + out_ + inputs);
        ASSERT_EQ(last.status, 0) << last.output;
        EXPECT_GE(keptVideo(last), recoverable) << last.output;
        int status = 0;
        const std::string errors = RunCommand("ffmpeg -v error -xerror -i " + out_ + " -f null - 2>&1", &status);
        EXPECT_EQ(status, 0) << errors;
    }
}

// The system calls of a recording, as strace shows them: which file each write or flush went to.
struct FileOp {
    enum Kind { Write, Flush } kind;
    char file;  // 'o' the output, 's' the side file
    long bytes;
};

std::vector<FileOp> RecordingOps(const std::string& trace, const std::string& output, const std::string& side) {
    std::map<int, char> files;  // open descriptor -> file
    std::vector<FileOp> ops;
    std::istringstream lines(trace);
    std::string line;
    const std::regex open(R"re(openat\(AT_FDCWD, "([^"]+)".* = (\d+))re");
    const std::regex call(R"re((write|pwrite64|fsync|fdatasync|close)\((\d+)[,)])re");
    const std::regex result(R"re(= (-?\d+))re");
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, open)) {
            const std::string path = m[1];
            files[std::stoi(m[2])] = path == output ? 'o' : path == side ? 's' : '-';
        } else if (std::regex_search(line, m, call)) {
            const std::string name = m[1];
            const auto it = files.find(std::stoi(m[2]));
            if (it == files.end() || it->second == '-') continue;
            if (name == "close") {
                files.erase(it);
                continue;
            }
            std::smatch r;
            const long bytes = std::regex_search(line, r, result) ? std::stol(r[1]) : 0;
            ops.push_back({name == "fsync" || name == "fdatasync" ? FileOp::Flush : FileOp::Write, it->second, bytes});
        }
    }
    return ops;
}

// Every record pair describes media flushed to disk before it, and is itself flushed before more media
// follows: after a power cut the side file neither lags the media nor places samples in bytes the disk
// does not hold. Checked on the order of the recording's system calls.
TEST_F(ContinueCli, RecordPairsFollowFlushedMediaAndAreFlushedThemselves) {
    if (RunCommand("command -v strace").empty()) GTEST_SKIP() << "strace is not installed";
    // Four copies of each stream: several groups of pictures, so several pairs.
    const std::string video = (dir_ / "long.264").string(), audio = (dir_ / "long.aac").string();
    for (int i = 0; i < 4; ++i) {
        std::ofstream(video, std::ios::binary | std::ios::app) << Contents(Stream("h264_high_bframes.264"));
        std::ofstream(audio, std::ios::binary | std::ios::app) << Contents(Stream("aac_lc_48k.aac"));
    }
    const std::string side = (dir_ / "rec.side").string(), trace = (dir_ / "trace.txt").string();
    struct Case {
        const char* name;
        std::string options;
        std::string sideFile;
    } cases[] = {
        {"recording", "--side-file " + side, side},
        {"recovery", "--recover " + side, side},
    };
    ASSERT_EQ(Qvm4mux("-q --side-file " + side + " -o " + out_ + " " + video + " " + audio).status, 0);
    // The recovery continues the file cut back to its first half, as a crash might have left it.
    fs::resize_file(out_, fs::file_size(out_) / 2);
    for (const auto& c : cases) {
        if (std::string(c.name) == "recording") fs::remove(side);
        const std::string file = std::string(c.name) == "recording" ? (dir_ / "rec.mp4").string() : out_;
        const std::string command = "strace -f -qq -e trace=openat,write,pwrite64,fsync,fdatasync,close -o " +
                                    trace + " " + QVM4MUX_EXE + " -q " + c.options + " -o " + file + " " + video +
                                    " " + audio + " 2>&1";
        int status = 0;
        const std::string said = RunCommand(command, &status);
        ASSERT_EQ(status, 0) << c.name << ": " << said;
        const std::vector<FileOp> ops = RecordingOps(Contents(trace), file, c.sideFile);
        int pairs = 0;
        bool mediaFlushed = true, sideWritten = false, sideFlushed = true;
        for (const FileOp& op : ops) {
            if (op.file == 'o' && op.kind == FileOp::Write) {
                EXPECT_TRUE(sideFlushed) << c.name << ": media written behind a record pair not yet flushed";
                mediaFlushed = false;
                sideWritten = false;
            } else if (op.file == 'o') {
                mediaFlushed = true;
            } else if (op.kind == FileOp::Write && op.bytes > 4) {
                EXPECT_TRUE(mediaFlushed) << c.name << ": a record written before the media it describes is flushed";
                if (!sideWritten) ++pairs;
                sideWritten = true;
                sideFlushed = false;
            } else if (op.kind == FileOp::Flush) {
                sideFlushed = true;
            }
        }
        EXPECT_TRUE(sideFlushed) << c.name;
        EXPECT_GE(pairs, 3) << c.name << ": the streams hold several groups of pictures";
    }
}

TEST_F(ContinueCli, DumpShowsTheTreeWithDecodedFields) {
    ASSERT_EQ(Qvm4mux("-q -o " + out_ + inputs_).status, 0);
    const Outcome o = Qvm4mux("dump " + out_);
    ASSERT_EQ(o.status, 0) << o.output;
    // The parts are looked for anywhere in the output, so their order is not checked. The last
    // one, "#2 26", is a table row: entry 2 with the value 26, as in a sync sample table whose
    // second key frame is sample 26.
    for (const char* part : {"[ftyp]", "[mdat]", "[moov]", "[trak]", "handler_type=\"vide\"",
                             "handler_type=\"soun\"", "[avc1]", "width=160 height=120", "[avcC]", "profile=100",
                             "[mp4a]", "sample_rate=48000", "decoder_specific_info=", "[stss]", "#2 26"}) {
        EXPECT_NE(o.output.find(part), std::string::npos) << part << "\n" << o.output;
    }
    // The movie header's offset and size account for the file's end.
    std::istringstream lines(o.output);
    std::string line;
    // Both stay 0 if no line shows the movie box, and the comparison with the file size then
    // fails.
    std::uint64_t offset = 0, size = 0;
    while (std::getline(lines, line))
        if (line.find("[moov]") != std::string::npos)
            std::sscanf(line.c_str(), " %" SCNu64 " [moov] size=%" SCNu64, &offset, &size);
    // Equality holds only when the movie box is the last box in the file, after the media data.
    EXPECT_EQ(offset + size, fs::file_size(out_));

    // A file that exists but holds no boxes and a file that does not exist both give status 1, the
    // status of a failed run, not the 2 of a usage error.
    const std::string text = (dir_ / "notes.txt").string();
    std::ofstream(text) << "not a box file at all\n";
    EXPECT_EQ(Qvm4mux("dump " + text).status, 1);
    EXPECT_EQ(Qvm4mux("dump " + (dir_ / "missing.mp4").string()).status, 1);
}

}  // namespace
