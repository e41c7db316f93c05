// --spatial-audio as a player reads it: the record lays out the decoded channels of the AAC stream, so
// it must describe an AAC stream, name as many channels as the stream has, and as many as its ambisonic
// order holds.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/qvm4mux_cli.h"

namespace {

namespace fs = std::filesystem;

class SpatialAudioCli : public Qvm4muxTest {
  protected:
    // One second of AAC in ADTS with `channels` channels in the named layout.
    std::string Aac(const std::string& name, const std::string& layout, int channels) {
        std::string tones;
        for (int i = 0; i < channels; ++i)
            tones += (i ? "|" : "") + ("sin(" + std::to_string(440 + 110 * i) + "*2*PI*t)");
        const std::string path = Path(name);
        RunCommand("ffmpeg -v error -y -f lavfi -i 'aevalsrc=" + tones + ":s=48000:d=1:c=" + layout +
                   "' -c:a aac -f adts " + path);
        EXPECT_TRUE(fs::exists(path)) << name;
        return path;
    }
};

TEST_F(SpatialAudioCli, RecordMustFitTheAudioStream) {
    const std::string mono = Aac("mono.aac", "mono", 1);
    const std::string stereo = Aac("stereo.aac", "stereo", 2);
    const std::string four = Aac("four.aac", "4.0", 4);
    const std::string video = Stream("h264_high_bframes.264");
    const std::string ac3 = Stream("ac3_48k_stereo.ac3");
    const struct {
        const char* name;
        std::string record;
        std::string audio;
        int status;
        std::string message;  // the one line of a failure
    } cases[] = {
        {"first order, four channels", "order=1,channels=4", four, 0, ""},
        {"zeroth order, one channel", "order=0,channels=1", mono, 0, ""},
        {"first order on stereo", "order=1,channels=4", stereo, 1,
         "qvm4mux: " + stereo + ": --spatial-audio has channels=4, but the stream has 2 channels\n"},
        {"zeroth order on four channels", "order=0,channels=1", four, 1,
         "qvm4mux: " + four + ": --spatial-audio has channels=1, but the stream has 4 channels\n"},
        {"order without its channels", "order=1,channels=2", stereo, 2,
         "qvm4mux: --spatial-audio: order 1 needs 4 channels, not 2 (see qvm4mux --help)\n"},
        {"audio other than AAC", "order=0,channels=1", ac3, 1,
         "qvm4mux: " + ac3 + ": --spatial-audio describes an AAC stream, not AC-3\n"},
        {"no audio", "order=0,channels=1", "", 1,
         "qvm4mux: --spatial-audio describes an AAC stream, and there is no audio input\n"},
        {"order past the record", "order=6,channels=36", four, 2,
         "qvm4mux: --spatial-audio: order 6 needs more than 42 channels, not 36 (see qvm4mux --help)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out_);
        const Outcome o =
            Qvm4mux("-q --type 360 --spherical projection=equirect,stereo=mono --spatial-audio " + c.record +
                    " -o " + out_ + " " + video + " " + c.audio);
        EXPECT_EQ(o.status, c.status) << o.output;
        if (c.status != 0) {
            EXPECT_EQ(o.output, c.message);
            EXPECT_FALSE(fs::exists(out_));
            continue;
        }
        // The SA3D box: version, type, order (4), ordering, normalisation, then the channel count.
        const std::string bytes = FileBytes(out_);
        const std::size_t sa3d = bytes.find("SA3D");
        ASSERT_NE(sa3d, std::string::npos);
        const auto* count = reinterpret_cast<const unsigned char*>(bytes.data() + sa3d + 4 + 8);
        const std::string channels = RunCommand(
            "ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 " + out_);
        EXPECT_EQ(std::to_string(count[3] | (count[2] << 8) | (count[1] << 16) | (count[0] << 24)) + "\n",
                  channels);
        int status = 0;
        const std::string errors =
            RunCommand("ffmpeg -v error -xerror -i " + out_ + " -f null - 2>&1", &status);
        EXPECT_EQ(status, 0) << errors;
        EXPECT_EQ(errors, "");
    }
}

}  // namespace
