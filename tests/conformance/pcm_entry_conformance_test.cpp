// PCM made here by ffmpeg at rates the version-0 sound entry cannot hold and with several channel counts,
// muxed by qvm4mux and read back by ffprobe, GStreamer and MediaInfo: the rate must come out as the source's
// (not its low 16 bits) and the channel layout as the wave order gives it, where the flavour takes one.
#include <gtest/gtest.h>

#include <string>

#include "probe_column.h"
#include "support/run_command.h"
#include "support/scratch_dir.h"

namespace {

struct Case {
    const char* name;
    const char* codec;  // ffmpeg's PCM encoder, and the codec ffprobe reads back
    const char* container;
    int rate;
    int channels;
    const char* type;
    const char* layout;  // ffprobe's channel_layout
};

const Case kCases[] = {
    {"Stereo96kLittleEndian", "pcm_s16le", "wav", 96000, 2, "mp4", "stereo"},
    {"Mono192kBigEndian", "pcm_s16be", "aiff", 192000, 1, "3gpp", "mono"},
    {"FivePointOne48k", "pcm_s16le", "wav", 48000, 6, "mp4", "5.1(side)"},  // the source's own layout
    {"Stereo88kIpod", "pcm_s16le", "wav", 88200, 2, "ipod", "stereo"},
    {"Stereo96kPspWithoutLayout", "pcm_s16le", "wav", 96000, 2, "psp", "unknown"},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class PcmEntry : public ::testing::TestWithParam<Case> {};

TEST_P(PcmEntry, ReadersTakeTheRateAndLayout) {
    const Case& c = GetParam();
    const ScratchDir dir("pcm_entry");
    const std::string source = dir.File(std::string("source.") + c.container);
    const std::string out = dir.File("out.mp4");
    int status = 0;
    std::string log = RunCommand("ffmpeg -v error -f lavfi -i 'sine=f=440:r=" + std::to_string(c.rate) +
                                     ":d=1' -ac " + std::to_string(c.channels) + " -c:a " + c.codec + " '" +
                                     source + "' 2>&1",
                                 &status);
    ASSERT_EQ(status, 0) << log;
    log = RunCommand(std::string(QVM4MUX_EXE) + " -q --type " + c.type + " -o '" + out + "' '" + source + "' 2>&1",
                     &status);
    ASSERT_EQ(status, 0) << log;

    const std::string probe = RunCommand(
        "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,channel_layout,duration -of "
        "default=nw=1 '" +
        out + "'");
    EXPECT_EQ(Field(probe, "codec_name"), c.codec) << probe;
    EXPECT_EQ(Field(probe, "sample_rate"), std::to_string(c.rate)) << probe;
    EXPECT_EQ(Field(probe, "channels"), std::to_string(c.channels)) << probe;
    EXPECT_EQ(Field(probe, "channel_layout"), c.layout) << probe;
    EXPECT_EQ(Field(probe, "duration"), "1.000000") << probe;

    const std::string caps = RunCommand("gst-launch-1.0 -v filesrc location='" + out +
                                        "' ! qtdemux name=d d.audio_0 ! fakesink 2>&1");
    EXPECT_NE(caps.find("rate=(int)" + std::to_string(c.rate) + ", channels=(int)" + std::to_string(c.channels)),
              std::string::npos)
        << caps;
    const std::string info = RunCommand("mediainfo --Inform='Audio;rate=%SamplingRate%' '" + out + "'");
    EXPECT_EQ(Field(info, "rate"), std::to_string(c.rate)) << info;
}

INSTANTIATE_TEST_SUITE_P(FfmpegSources, PcmEntry, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
