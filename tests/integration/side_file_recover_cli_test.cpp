// `qvm4mux recover FILE --side-file SIDE`: recordings with a side file ended by SIGKILL at moments spread
// over the run and past its end, in two flavours, each finished in place from its side file alone and
// decoded by ffmpeg as a prefix of the source; and the files it cannot finish, which keep every byte.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include "engine/side_file_format.h"
#include "engine/stream_format_key.h"
#include "support/killed_run.h"
#include "support/qvm4mux_cli.h"

namespace {

class SideFileRecoverCli : public Qvm4muxTest {
  protected:
    const std::string video_ = Stream("h264_high_bframes.264");
    const std::string audio_ = Stream("aac_lc_48k.aac");
    std::string Recover(const std::string& file, const std::string& side, int* status) {
        const Outcome o = Qvm4mux("recover '" + file + "' --side-file '" + side + "'");
        *status = o.status;
        return o.output;
    }
};

TEST_F(SideFileRecoverCli, KilledRecordingsAreFinishedInPlaceAndDecodeAsTheSource) {
    const std::vector<std::string> sourceVideo = Hashes(video_, "");
    ASSERT_EQ(sourceVideo.size(), 50u);
    struct Flavour {
        const char* type;
        const char* extension;
        const char* audio;  // AC-3 takes sample-entry fields from its first frame
    } const flavours[] = {{"mp4", ".mp4", "aac_lc_48k.aac"},
                          {"3gpp", ".3gp", "aac_lc_48k.aac"},
                          {"mp4", ".mp4", "ac3_48k_stereo.ac3"}};
    // Before the first record pair (refused, unchanged), inside the 2-s recording, and past its end.
    const double kills[] = {0.4, 1.1, 1.3, 1.5, 1.7, 1.9, 2.1, 2.6};
    std::mutex mutex;
    std::vector<std::string> faults, rows;
    auto trial = [&](const Flavour& f, double at) {
        const std::string audio = Stream(f.audio);
        const std::vector<std::string> sourceAudio = Hashes(audio, "");
        const std::string name =
            std::string(f.type) + "_" + f.audio + "_" + std::to_string(static_cast<int>(at * 10));
        const std::string path = Path(name + f.extension), side = Path(name + ".side");
        const bool killed = RunKilled(
            {"-q", "--type", f.type, "--side-file", side, "--realtime", "-o", path, video_, audio}, at);
        const std::string before = FileBytes(path);
        const Outcome r = Qvm4mux("recover '" + path + "' --side-file '" + side + "'");
        const std::vector<std::string> v = Hashes(path, "-map 0:v"), a = Hashes(path, "-map 0:a");
        const std::string errors = RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1");
        std::string fault;
        if (r.status == 1) {
            if (FileBytes(path) != before) fault = "refused but changed the file";
            if (!killed) fault = "refused a finished file: " + r.output;
        } else if (r.status != 0 || v.empty() || !IsPrefix(v, sourceVideo) || !IsPrefix(a, sourceAudio) ||
                   !errors.empty()) {
            fault = "status " + std::to_string(r.status) + ", " + std::to_string(v.size()) +
                    " pictures, ffmpeg: " + errors + r.output;
        } else if (Qvm4mux("recover '" + path + "' --side-file '" + side + "'")
                       .output.find("complete already") == std::string::npos) {
            fault = "a second recover did not find it complete";
        }
        char row[256];
        std::snprintf(row, sizeof row,
                      "%-4s %-18s kill %.1f s: %s, recover %d, %zu/50 pictures, %zu/%zu audio frames", f.type,
                      f.audio, at, killed ? "killed" : "ended", r.status, v.size(), a.size(),
                      sourceAudio.size());
        std::lock_guard<std::mutex> hold(mutex);
        rows.push_back(row);
        if (!fault.empty()) faults.push_back(row + std::string(": ") + fault);
    };
    for (const Flavour& f : flavours) {
        std::vector<std::thread> batch;
        for (double at : kills) batch.emplace_back(trial, std::cref(f), at);
        for (std::thread& t : batch) t.join();
    }
    std::sort(rows.begin(), rows.end());
    for (const std::string& row : rows) std::printf("[ kills ] %s\n", row.c_str());
    for (const std::string& f : faults) ADD_FAILURE() << f;
    // The trials inside the run did end by the kill, and some were finished.
    EXPECT_NE(
        std::count_if(rows.begin(), rows.end(),
                      [](const std::string& r) { return r.find("killed, recover 0") != std::string::npos; }),
        0);
}

// The side file's formats record spliced over by `formats` (none when empty).
std::string WithFormats(const std::string& side, const std::vector<std::uint8_t>& formats) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(side.data());
    const SideFileScan scan = ScanSideFile(bytes, side.size(), ~0ull);
    std::string out = side.substr(0, 4);
    out.append(formats.begin(), formats.end());
    out += side.substr(4 + scan.formatsSize);
    return out;
}

TEST_F(SideFileRecoverCli, RefusesWhatItCannotFinishAndChangesNoByte) {
    const std::string file = Path("cut.mp4"), side = Path("cut.side");
    ASSERT_TRUE(RunKilled({"-q", "--side-file", side, "--realtime", "-o", file, video_, audio_}, 1.6));
    const std::string other = Path("other.mp4"), otherSide = Path("other.side");
    // Other pictures with the same sound: its records place samples where this file holds others.
    ASSERT_TRUE(RunKilled({"-q", "--side-file", otherSide, "--realtime", "-o", other,
                           std::string(QVM_FIXTURES) + "/h264/baseline.264", audio_},
                          1.6));
    const std::string sideBytes = FileBytes(side);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(sideBytes.data());
    const SideFileScan scan = ScanSideFile(raw, sideBytes.size(), ~0ull);
    ASSERT_TRUE(scan.hasFormats);
    // The same video connection without its parameter sets, as an encoder that sends them in the stream
    // connects.
    KeyedMediaType video;
    ASSERT_TRUE(MediaTypeFromFormatKey(scan.formats.video.data(), scan.formats.video.size(), &video));
    video.format.resize(offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    reinterpret_cast<MPEG2VIDEOINFO*>(video.format.data())->cbSequenceHeader = 0;
    SideFileFormats inBand = scan.formats;
    inBand.video = StreamFormatKey(video.View());
    std::string damaged = sideBytes;
    damaged[4 + scan.formatsSize + 4] ^= 0x20;  // the first record's tag

    struct Case {
        std::string name, side, why;
    };
    const Case cases[] = {
        {"no side file", "", "cannot open"},
        {"no formats record", WithFormats(sideBytes, {}), "holds no formats record"},
        {"not a side file", "RIFF and more", "its side file is not a side file"},
        {"damaged record", damaged, "damaged before its first complete record pair"},
        {"parameter sets in the stream", WithFormats(sideBytes, EncodeSideFileFormats(inBand)),
         "carried no parameter sets"},
        {"side file of another file", FileBytes(otherSide), "describes no media that this file holds"},
    };
    const std::string original = FileBytes(file);
    for (const Case& c : cases) {
        const std::string path = Write(c.name + ".mp4", original);
        const std::string sidePath = c.side.empty() ? Path("missing.side") : Write(c.name + ".side", c.side);
        int status = 0;
        const std::string out = Recover(path, sidePath, &status);
        EXPECT_EQ(status, 1) << c.name << ": " << out;
        EXPECT_NE(out.find(c.why), std::string::npos) << c.name << ": " << out;
        EXPECT_EQ(FileBytes(path), original) << c.name;
    }
    // Without the formats record the way on is a recovery with the inputs.
    int status = 0;
    EXPECT_NE(Recover(file, Write("old.side", WithFormats(sideBytes, {})), &status).find("--recover"),
              std::string::npos);

    const Outcome json = Qvm4mux("recover --json '" + file + "' --side-file '" + side + "'", false);
    EXPECT_EQ(json.status, 0) << json.output;
    EXPECT_NE(json.output.find("\"finished\": true"), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("{\"kind\": \"video\", \"samples\": 25,"), std::string::npos) << json.output;
    const std::vector<std::string> source = Hashes(video_, "");
    EXPECT_EQ(Hashes(file, "-map 0:v"), std::vector<std::string>(source.begin(), source.begin() + 25));
}

}  // namespace
