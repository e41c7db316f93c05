// Streams made here by x265 and x264 with their colour description, HDR SEI and aspect ratio set on the
// encoder's command line, muxed by qvm4mux and read back by ffprobe and MediaInfo: the colour and HDR
// values must come out as the encoder was told, MediaInfo must name the container (not only the stream) as
// their source, and a stream that states nothing, or a device flavour, must get no such box.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "probe_column.h"
#include "support/run_command.h"
#include "support/scratch_dir.h"

namespace {

constexpr const char* kHdr10 =
    "x265 --log-level error --profile main10 --output-depth 10 --colorprim bt2020 --transfer smpte2084 "
    "--colormatrix bt2020nc --master-display 'G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)"
    "L(10000000,1)' --max-cll 1000,400 --hdr10";
constexpr const char* kHlgHevc =
    "x265 --log-level error --profile main10 --output-depth 10 --colorprim bt2020 --transfer arib-std-b67 "
    "--colormatrix bt2020nc --range full";
constexpr const char* kBt709Avc =
    "x264 --quiet --colorprim bt709 --transfer bt709 --colormatrix bt709 --sar 4:3";
constexpr const char* kHlgAvc =
    "x264 --quiet --profile high10 --output-depth 10 --colorprim bt2020 --transfer arib-std-b67 "
    "--colormatrix bt2020nc";
constexpr const char* kPlainAvc = "x264 --quiet";

struct Case {
    const char* name;
    const char* encoder;  // reads the y4m source given after it, writes to -o
    bool tenBit;
    const char* type;       // qvm4mux --type
    const char* primaries;  // ffprobe's values; "unknown" where nothing is stated
    const char* transfer;
    const char* space;
    const char* range;
    bool hdr10;                 // mastering display and light level side data
    const char* sar;            // ffprobe's sample_aspect_ratio
    const char* boxes;          // the picture boxes the entry holds, in order
    bool containerColour;       // MediaInfo takes the colour from the container as well
    const char* warning;        // what qvm4mux warns the file type leaves out; empty: no warning
};

const Case kCases[] = {
    {"Hdr10Hevc", kHdr10, true, "mp4", "bt2020", "smpte2084", "bt2020nc", "tv", true, "1:1", "colr mdcv clli",
     true, ""},
    {"Hdr10HevcIn3gpp", kHdr10, true, "3gpp", "bt2020", "smpte2084", "bt2020nc", "tv", true, "1:1",
     "colr mdcv clli", true, ""},
    {"HlgHevcFullRange", kHlgHevc, true, "mp4", "bt2020", "arib-std-b67", "bt2020nc", "pc", false, "1:1", "colr",
     true, ""},
    {"Bt709AvcAnamorphic", kBt709Avc, false, "mp4", "bt709", "bt709", "bt709", "tv", false, "4:3", "colr pasp",
     true, ""},
    {"HlgAvc", kHlgAvc, true, "ipod", "bt2020", "arib-std-b67", "bt2020nc", "tv", false, "1:1", "colr", true, ""},
    {"PlainAvc", kPlainAvc, false, "mp4", "unknown", "unknown", "unknown", "unknown", false, "1:1", "", false, ""},
    // The device layouts keep their fixed entries: the colour reaches readers through the stream only, and
    // the aspect ratio through the track's display width alone.
    {"Hdr10HevcInPsp", kHdr10, true, "psp", "bt2020", "smpte2084", "bt2020nc", "tv", false, "1:1", "", false,
     "the psp file type has no room for the video's colour description, mastering display and content light "
     "level"},
    {"Bt709AvcInXavcs", kBt709Avc, false, "xavcs", "bt709", "bt709", "bt709", "tv", false, "213:160", "", false,
     "the xavcs file type has no room for the video's colour description in its track"},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// The picture boxes of the file's sample entries as `qvm4mux dump` lists them, space-separated.
std::string PictureBoxesOf(const std::string& file) {
    std::istringstream lines(RunCommand(std::string(QVM4MUX_EXE) + " dump " + Quote(file)));
    std::string line, found;
    while (std::getline(lines, line)) {
        for (const char* box : {"[colr]", "[mdcv]", "[clli]", "[pasp]"}) {
            if (line.find(box) == std::string::npos) continue;
            if (!found.empty()) found += ' ';
            found += std::string(box).substr(1, 4);
        }
    }
    return found;
}

class ColourFromTheStream : public ::testing::TestWithParam<Case> {};

TEST_P(ColourFromTheStream, ReadersSeeWhatTheEncoderWasTold) {
    const Case& c = GetParam();
    const ScratchDir dir("colour");
    const std::string source = dir.File("source.y4m");
    const std::string stream = dir.File(std::string("stream.") + (c.encoder[3] == '5' ? "265" : "264"));
    const std::string out = dir.File("out.mp4");
    int status = 0;
    std::string log = RunCommand("ffmpeg -v error -f lavfi -i testsrc2=s=160x120:r=25 -frames:v 12 -pix_fmt " +
                                     std::string(c.tenBit ? "yuv420p10le" : "yuv420p") + " -strict -1 " +
                                     Quote(source) + " 2>&1",
                                 &status);
    ASSERT_EQ(status, 0) << log;
    log = RunCommand(std::string(c.encoder) + " -o " + Quote(stream) + " " + Quote(source) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
    log = RunCommand(std::string(QVM4MUX_EXE) + " --type " + c.type + " -o " + Quote(out) + " " + Quote(stream) +
                         " 2>&1 >/dev/null",
                     &status);
    ASSERT_EQ(status, 0) << log;
    if (*c.warning) {
        EXPECT_NE(log.find(std::string("qvm4mux: warning: ") + c.warning), std::string::npos) << log;
    } else {
        EXPECT_EQ(log.find("has no room"), std::string::npos) << log;
    }

    EXPECT_EQ(PictureBoxesOf(out), c.boxes);

    const std::string probe = RunCommand(
        "ffprobe -v error -select_streams v -show_entries "
        "stream=color_primaries,color_transfer,color_space,color_range,sample_aspect_ratio:stream_side_data="
        "side_data_type,red_x,green_y,white_point_x,max_luminance,min_luminance,max_content,max_average "
        "-of default=nw=1 " +
        Quote(out));
    EXPECT_EQ(Field(probe, "color_primaries"), c.primaries) << probe;
    EXPECT_EQ(Field(probe, "color_transfer"), c.transfer) << probe;
    EXPECT_EQ(Field(probe, "color_space"), c.space) << probe;
    EXPECT_EQ(Field(probe, "color_range"), c.range) << probe;
    EXPECT_EQ(Field(probe, "sample_aspect_ratio"), c.sar) << probe;
    if (c.hdr10) {
        // The x265 options above: the stream's order is green, blue, red; ffprobe names each.
        EXPECT_EQ(Field(probe, "red_x"), "34000/50000") << probe;
        EXPECT_EQ(Field(probe, "green_y"), "34500/50000") << probe;
        EXPECT_EQ(Field(probe, "white_point_x"), "15635/50000") << probe;
        EXPECT_EQ(Field(probe, "max_luminance"), "10000000/10000") << probe;
        EXPECT_EQ(Field(probe, "min_luminance"), "1/10000") << probe;
        EXPECT_EQ(Field(probe, "max_content"), "1000") << probe;
        EXPECT_EQ(Field(probe, "max_average"), "400") << probe;
    } else {
        EXPECT_EQ(probe.find("side_data_type"), std::string::npos) << probe;
    }

    const std::string info = RunCommand(
        "mediainfo --Inform='Video;colour=%colour_primaries_Source%\\nhdr=%HDR_Format%\\nmastering="
        "%MasteringDisplay_Luminance_Source%\\ncll=%MaxCLL_Source%\\n' " +
        Quote(out));
    EXPECT_EQ(Field(info, "colour"),
              c.containerColour ? "Container / Stream" : (c.primaries == std::string("unknown") ? "" : "Stream"))
        << info;
    if (c.hdr10) {
        EXPECT_EQ(Field(info, "hdr").rfind("SMPTE ST 2086", 0), 0u) << info;
        EXPECT_EQ(Field(info, "mastering"), "Container / Stream") << info;
        EXPECT_EQ(Field(info, "cll"), "Container / Stream") << info;
    }
}

INSTANTIATE_TEST_SUITE_P(X265AndX264, ColourFromTheStream, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
