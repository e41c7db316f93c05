// Continuing files recorded with other leading boxes, file types or side files than the run asks for, and
// continuations that fail or are stopped: each ends in a file that holds every kept and every new frame
// and decodes cleanly, or in a refusal that leaves the file and its side file as they were; an append that
// fails or is killed leaves the finished file playing as it did.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "continue_checks.h"
#include "engine/stored_movie.h"
#include "iso/track_writer.h"
#include "mp4_samples.h"
#include "support/stored_bytes_reader.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = 0;
    std::string output;
};

// qvm4mux with `args`, after the environment assignments `env` ("NAME=value ...").
Outcome Qvm4mux(const std::string& args, const std::string& env = "") {
    Outcome o;
    int raw = 0;
    o.output = RunCommand(env + " " + QVM4MUX_EXE + " " + args + " 2>&1", &raw);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

// Starts qvm4mux and kills it with SIGKILL after `ms` milliseconds.
void RunAndKill(const std::vector<std::string>& args, int ms) {
    std::vector<std::string> all = {QVM4MUX_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, QVM4MUX_EXE, nullptr, nullptr, argv.data(), environ), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// The types of the file's top-level boxes, in file order.
std::vector<std::string> TopLevelBoxes(const std::vector<std::uint8_t>& file) {
    std::vector<std::string> types;
    for (std::uint64_t at = 0; at + 8 <= file.size();) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i) size = (size << 8) | file[at + static_cast<std::size_t>(i)];
        if (size == 1 && at + 16 <= file.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | file[at + static_cast<std::size_t>(i)];
        }
        types.emplace_back(reinterpret_cast<const char*>(&file[at + 4]), 4);
        if (size < 8) break;
        at += size;
    }
    return types;
}

class ContinueLayout : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("qvm4mux_layout_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string ff = "ffmpeg -v error -y -f lavfi -i ";
        const std::string x264 =
            " -c:v libx264 -preset veryfast -x264-params keyint=25:min-keyint=25:bframes=2:scenecut=0"
            " -bsf:v h264_mp4toannexb -f h264 ";
        const std::string aac = " -ac 2 -c:a aac -b:a 96k -f adts ";
        RunCommand(ff + "testsrc2=size=160x120:rate=25:duration=6" + x264 + Quote(Path("first.264")));
        RunCommand(ff + "sine=frequency=440:sample_rate=48000:duration=6" + aac + Quote(Path("first.aac")));
        RunCommand(ff + "testsrc2=size=160x120:rate=25:duration=2 -vf hflip" + x264 + Quote(Path("second.264")));
        RunCommand(ff + "sine=frequency=880:sample_rate=48000:duration=2" + aac + Quote(Path("second.aac")));
        // Four channels: first-order ambisonics.
        const std::string aac4 = " -ac 4 -c:a aac -b:a 128k -f adts ";
        RunCommand(ff + "sine=frequency=440:sample_rate=48000:duration=6" + aac4 + Quote(Path("first4.aac")));
        RunCommand(ff + "sine=frequency=880:sample_rate=48000:duration=2" + aac4 + Quote(Path("second4.aac")));
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    static std::string Path(const std::string& name) { return (dir_ / name).string(); }
    static std::string First() { return Quote(Path("first.264")) + " " + Quote(Path("first.aac")); }
    static std::string Second() { return Quote(Path("second.264")) + " " + Quote(Path("second.aac")); }

    // A continued file: the stored frames (`keptVideo` pictures, at least `minAudio` audio frames kept
    // bit-exact), then every new one (the audio of `secondAudio`), decoding cleanly, and one movie header.
    static void ExpectContinued(const std::string& out, const std::vector<std::string>& storedVideo,
                                const std::vector<std::string>& storedAudio, std::size_t keptVideo,
                                std::size_t minAudio, const std::string& secondAudio = "second.aac") {
        EXPECT_TRUE(DecodesCleanly(out));
        std::vector<std::string> expected(storedVideo.begin(), storedVideo.begin() + static_cast<long>(keptVideo));
        const std::vector<std::string> secondVideo = DecodedHashes(Path("second.264"), "0:v");
        expected.insert(expected.end(), secondVideo.begin(), secondVideo.end());
        EXPECT_EQ(DecodedHashes(out, "0:v"), expected);
        const std::vector<std::string> audio = DecodedHashes(out, "0:a");
        const std::size_t secondFrames = Packets(Path(secondAudio), "a").size();
        ASSERT_GE(audio.size(), minAudio + secondFrames);
        const std::size_t kept = audio.size() - secondFrames;
        EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + static_cast<long>(kept), storedAudio.begin()));
        // Each frame keeps its own 1024 samples, the last kept one too: the new audio follows it.
        const std::vector<Packet> packets = Packets(out, "a");
        for (std::size_t i = 0; i + 1 < packets.size(); ++i)
            ASSERT_NEAR(packets[i].duration, 1024.0 / 48000, 1e-6) << "audio frame " << i << " of " << kept;
        const std::vector<std::string> boxes = TopLevelBoxes(ReadAll(out));
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1) << out;
    }

    static fs::path dir_;
};

fs::path ContinueLayout::dir_;

// Every option that changes the leading boxes or the file type, recorded with and appended without it and
// the reverse: the file keeps the layout it was recorded with, or it is refused untouched.
TEST_F(ContinueLayout, AppendKeepsTheStoredLayoutOrIsRefused) {
    const struct {
        const char* what;
        const char* recordWith;
        const char* appendWith;
        bool continues;
    } cases[] = {
        {"reserved header, appended without", "--reserve-header", "", true},
        {"vendor uuid, appended without", "--uuid-box", "", true},
        {"no vendor uuid, appended with one", "", "--uuid-box", true},
        {"MP4 appended as 3GPP", "", "--type 3gpp", false},
        {"MP4 appended as PSP", "", "--type psp", false},
        {"MP4 appended as XAVC S", "", "--type xavcs", false},
        {"3GPP named .mp4, appended as the extension says", "--type 3gpp", "", false},
        {"iPod file appended as MP4", "--type ipod", "", false},
        {"360 file with a payload appended as MP4", "--type 360 --payload {payload}", "", false},
        {"MP4 appended as iPod", "", "--type ipod", false},
        // A 360 file without spherical records or a payload holds the same boxes as an MP4 file.
        {"360 file without its records appended as MP4", "--type 360", "", true},
        {"MP4 appended as 360", "", "--type 360", true},
    };
    const std::string payload = Path("payload.bin");
    std::ofstream(payload, std::ios::binary) << "user payload";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = Path("layout.mp4");
        fs::remove(out);
        std::string recordWith = c.recordWith;
        if (const auto at = recordWith.find("{payload}"); at != std::string::npos)
            recordWith.replace(at, 9, Quote(payload));
        ASSERT_EQ(Qvm4mux("-q " + recordWith + " -o " + Quote(out) + " " + First()).status, 0);
        const std::vector<std::uint8_t> before = ReadAll(out);
        const std::vector<std::string> storedVideo = DecodedHashes(out, "0:v");
        const std::vector<std::string> storedAudio = DecodedHashes(out, "0:a");
        const Outcome o = Qvm4mux(std::string("-q --append ") + c.appendWith + " -o " + Quote(out) + " " + Second());
        if (!c.continues) {
            EXPECT_EQ(o.status, 1) << o.output;
            EXPECT_NE(o.output.find(out + " is not a file this muxer can continue: "), std::string::npos) << o.output;
            EXPECT_EQ(ReadAll(out), before) << "the file changed";
            continue;
        }
        ASSERT_EQ(o.status, 0) << o.output;
        ExpectContinued(out, storedVideo, storedAudio, storedVideo.size(), storedAudio.size() - 3);
    }
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char digits[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

// The rotation, the user-data boxes of the movie header and the 360 boxes of its tracks found in `file`,
// as a player reads them.
std::string StoredMetadata(const std::string& file) {
    const std::vector<std::uint8_t> bytes = ReadAll(file);
    StoredBytesReader reader(bytes);
    StoredMovie movie;
    if (ReadStoredMovie(reader, reader.Length(), &movie) != S_OK) return "no movie header";
    const BoxTree moov = ParseBox(movie.bytes.get(), movie.size);
    const BoxNode* inside = TrackContents(moov, FourCC("vide"));
    const BoxNode* tkhd = inside != nullptr ? FindBox(inside, FourCC("tkhd")) : nullptr;
    if (tkhd == nullptr) return "no video track header";
    const std::vector<std::uint8_t> userData = StoredUserData(movie);
    const StoredTrackBoxes kept = StoredTrackBoxesOf(movie);
    return "spherical " + Hex(kept.spherical) + ", video track uuid " + Hex(kept.videoTrackUuid) +
           ", spatial audio " + Hex(kept.spatialAudio) + ", side data " +
           RunCommand("ffprobe -v error -show_entries stream_side_data -of compact " + Quote(file)) + ", rotation " +
           std::to_string(QuarterTurnsOf(tkhd->matrix[0], tkhd->matrix[1], tkhd->matrix[3], tkhd->matrix[4])) +
           ", user data " + std::string(userData.begin(), userData.end()) + ", tags " +
           RunCommand("ffprobe -v error -show_entries format_tags=title,artist,album,date,track,genre,comment "
                      "-of compact " + Quote(file));
}

// What the finished file carries is kept when it is appended to without those options.
TEST_F(ContinueLayout, AppendKeepsTheStoredMetadata) {
    const std::string payload = Path("metadata_payload.bin");
    std::ofstream(payload, std::ios::binary) << "user payload of the recording";
    const struct {
        const char* what;
        std::string recordWith;
        const char* appendWith = "";  // a 360 file is continued as one
        const char* audio = "";       // "4": the four-channel stream
    } cases[] = {
        {"a quarter turn", "--rotation 90"},
        {"a half turn", "--rotation 180"},
        {"text tags", "--tag title=Crossing --tag artist=Someone --tag track=3"},
        {"the camera box", "--camera-udta"},
        {"tags, the camera box and a rotation", "--tag album=Walks --camera-udta --rotation 270"},
        {"spherical video", "--type 360 --spherical projection=equirect,stereo=top-bottom,yaw=10,pitch=5,roll=0",
         "--type 360"},
        {"a 360 payload", "--type 360 --payload " + Quote(payload), "--type 360"},
        {"spatial audio", "--type 360 --spatial-audio order=1,channels=4", "--type 360", "4"},
        {"spherical video, a payload and spatial audio",
         "--type 360 --spherical projection=equirect,stereo=mono,yaw=0,pitch=0,roll=90 --payload " +
             Quote(payload) + " --spatial-audio order=1,channels=4 --rotation 90",
         "--type 360", "4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = Path("metadata.mp4");
        fs::remove(out);
        const std::string audio = std::string(c.audio) + ".aac";
        const Outcome recorded = Qvm4mux("-q " + c.recordWith + " -o " + Quote(out) + " " +
                                         Quote(Path("first.264")) + " " + Quote(Path("first" + audio)));
        ASSERT_EQ(recorded.status, 0) << recorded.output;
        const std::string stored = StoredMetadata(out);
        const std::vector<std::string> storedVideo = DecodedHashes(out, "0:v");
        const std::vector<std::string> storedAudio = DecodedHashes(out, "0:a");
        const Outcome appended = Qvm4mux("-q --append " + std::string(c.appendWith) + " -o " + Quote(out) + " " +
                                         Quote(Path("second.264")) + " " + Quote(Path("second" + audio)));
        ASSERT_EQ(appended.status, 0) << appended.output;
        EXPECT_EQ(StoredMetadata(out), stored);
        ExpectContinued(out, storedVideo, storedAudio, storedVideo.size(), storedAudio.size() - 3,
                        "second" + audio);
    }
}

// Interrupted recordings recovered with other leading boxes than they were recorded with, or as another
// file type; and complete files, whose side file describes less than they hold.
TEST_F(ContinueLayout, RecoveryKeepsTheRecordedLayoutOrIsRefused) {
    const struct {
        const char* what;
        const char* recordWith;
        const char* recoverWith;
        int killAfterMs;  // 0: the recording finishes
        bool continues;
    } cases[] = {
        {"vendor uuid, recovered without", "--uuid-box", "", 3500, true},
        {"no vendor uuid, recovered with one", "", "--uuid-box", 3500, true},
        {"MP4 killed early", "", "", 2300, true},
        {"MP4 killed later", "", "", 4700, true},
        {"3GPP named .mp4, recovered as the extension says", "--type 3gpp", "", 3500, false},
        {"finished MP4 with its side file", "", "", 0, false},
        {"finished file with a vendor uuid and its side file", "--uuid-box", "--uuid-box", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = Path("rec.mp4");
        const std::string side = Path("rec.side");
        fs::remove(out);
        fs::remove(side);
        const std::string record = std::string(c.recordWith) + " --side-file " + Quote(side) + " -o " + Quote(out);
        if (c.killAfterMs == 0) {
            ASSERT_EQ(Qvm4mux("-q " + record + " " + First()).status, 0);
        } else {
            std::vector<std::string> args = {"-q", "--realtime", "--side-file", side, "-o", out,
                                             Path("first.264"), Path("first.aac")};
            if (*c.recordWith != '\0') {
                const std::string options = c.recordWith;
                const std::size_t space = options.find(' ');
                args.insert(args.begin() + 1, options.substr(0, space));
                if (space != std::string::npos) args.insert(args.begin() + 2, options.substr(space + 1));
            }
            RunAndKill(args, c.killAfterMs);
        }
        const std::vector<std::uint8_t> before = ReadAll(out), sideBefore = ReadAll(side);
        ASSERT_FALSE(before.empty());
        const Outcome o = Qvm4mux(std::string("--recover ") + Quote(side) + " " + c.recoverWith + " -o " +
                                  Quote(out) + " " + Second());
        if (!c.continues) {
            EXPECT_EQ(o.status, 1) << o.output;
            EXPECT_NE(o.output.find(out + " is not a file this muxer can continue: "), std::string::npos) << o.output;
            EXPECT_EQ(ReadAll(out), before) << "the file changed";
            EXPECT_EQ(ReadAll(side), sideBefore) << "the side file changed";
            continue;
        }
        ASSERT_EQ(o.status, 0) << o.output;
        unsigned video = 0, audio = 0;
        const std::size_t at = o.output.find(" video and ");
        ASSERT_NE(at, std::string::npos) << o.output;
        const std::size_t open = o.output.rfind('(', at);
        ASSERT_EQ(std::sscanf(o.output.c_str() + open, "(%u video and %u audio samples)", &video, &audio), 2)
            << o.output;
        ASSERT_GT(video, 0u);
        ExpectContinued(out, DecodedHashes(Path("first.264"), "0:v"), DecodedHashes(Path("first.aac"), "0:a"),
                        video, audio);
    }
}

// An append whose writes fail (the I/O error of one write, a disk that fills at several levels) or that is
// killed while it records: the finished file still plays every frame it held, and a failed run leaves
// its bytes as they were.
TEST_F(ContinueLayout, FailedOrInterruptedAppendLeavesTheFileAsItWas) {
    const std::string original = Path("finished.mp4");
    ASSERT_EQ(Qvm4mux("-q -o " + Quote(original) + " " + First()).status, 0);
    const std::vector<std::uint8_t> stored = ReadAll(original);
    const std::vector<std::string> storedVideo = DecodedHashes(original, "0:v");
    const std::vector<std::string> storedAudio = DecodedHashes(original, "0:a");
    ASSERT_EQ(storedVideo.size(), 150u);
    const std::string faults = std::string("LD_PRELOAD=") + WRITE_FAULTS_LIB + " QVM_FAULT_FILE=/append.mp4 ";
    // The new inputs alone: their media data and a movie header smaller than the continued file's, so
    // that this much room runs out inside the new movie header.
    const std::string alone = Path("second.mp4");
    ASSERT_EQ(Qvm4mux("-q -o " + Quote(alone) + " " + Second()).status, 0);
    const std::string headerSpace = std::to_string(fs::file_size(alone));
    const struct {
        const char* what;
        std::string env;  // the fault, for a run that ends by itself
        int killAfterMs;  // else a real-time run killed after this long
    } cases[] = {
        // The append's writes: the new media data, the media-data size, the new movie header, and the
        // old header's type.
        {"I/O error on the 1st write", faults + "QVM_FAULT_WRITE=1", 0},
        {"I/O error on the 2nd write", faults + "QVM_FAULT_WRITE=2", 0},
        {"I/O error on the 3rd write", faults + "QVM_FAULT_WRITE=3", 0},
        {"I/O error on the 4th write", faults + "QVM_FAULT_WRITE=4", 0},
        {"disk full", faults + "QVM_FAULT_SPACE=0", 0},
        {"disk full after 10 KB", faults + "QVM_FAULT_SPACE=10000", 0},
        {"disk full after 40 KB", faults + "QVM_FAULT_SPACE=40000", 0},
        {"disk full within the new movie header", faults + "QVM_FAULT_SPACE=" + headerSpace, 0},
        {"killed at once", "", 200},
        {"killed while recording", "", 1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = Path("append.mp4");
        fs::copy_file(original, out, fs::copy_options::overwrite_existing);
        if (c.killAfterMs == 0) {
            const Outcome o = Qvm4mux("-q --append -o " + Quote(out) + " " + Second(), c.env);
            EXPECT_EQ(o.status, 1) << o.output;
            EXPECT_NE(o.output.find(out + " is left as it was"), std::string::npos) << o.output;
            EXPECT_EQ(ReadAll(out), stored) << "the file changed";
        } else {
            RunAndKill({"-q", "--realtime", "--append", "-o", out, Path("second.264"), Path("second.aac")},
                       c.killAfterMs);
        }
        EXPECT_TRUE(DecodesCleanly(out));
        EXPECT_EQ(DecodedHashes(out, "0:v"), storedVideo);
        EXPECT_EQ(DecodedHashes(out, "0:a"), storedAudio);
        // The file can still be continued.
        ASSERT_EQ(Qvm4mux("-q --append -o " + Quote(out) + " " + Second()).status, 0);
        ExpectContinued(out, storedVideo, storedAudio, storedVideo.size(), storedAudio.size() - 3);
    }
}

}  // namespace
