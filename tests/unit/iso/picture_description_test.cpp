/*
 * Checks which colour description a track ends up with, and the exact bytes of the boxes that
 * describe its picture. A table puts colour in the parsed parameter sets, in the connection's
 * format, in both or in neither, and ColourOf must report the right source. PictureBoxes then runs
 * on an HEVC track with colour, light level and aspect ratio set, and on an untouched H.264 track
 * that must yield no bytes.
 */
#include "iso/picture_description.h"

#include <gtest/gtest.h>

#include "iso_test_support.h"

namespace {

VideoColour Bt2020Pq() {
    return {true, 9, 16, 9, false};
}

// The stream's own colour description wins; the connection's stands in only where the stream states none,
// and only for the codecs whose entries take the box.
TEST(PictureDescription, StreamColourBeforeTheConnections) {
    struct Case {
        const char* name;
        StreamKind kind;
        bool vuiColour;  // the SPS states BT.709
        bool formatColour;  // the connection states BT.2020 PQ
        bool present;
        int primaries;
    };
    const Case cases[] = {
        {"H.264 VUI only", StreamKind::kH264, true, false, true, 1},
        {"H.264 both: the stream's", StreamKind::kH264, true, true, true, 1},
        {"H.264 connection only", StreamKind::kH264, false, true, true, 9},
        {"HEVC connection only", StreamKind::kHevc, false, true, true, 9},
        {"HEVC both: the stream's", StreamKind::kHevc, true, true, true, 1},
        {"neither", StreamKind::kHevc, false, false, false, 2},
        {"MPEG-4 Visual: none", StreamKind::kMpeg4Visual, false, true, false, 2},
    };
    for (const Case& c : cases) {
        auto t = MakeTrack(c.kind);
        if (c.vuiColour) {
            // The parsed sets of both codecs are filled, so one setup serves the H.264 and HEVC
            // rows alike. H.264 nests its colour fields under three presence flags, hence all
            // three are raised.
            ParsedSps& s = t->avc.sps[0].parsed;
            s.vui_parameters_present_flag = s.video_signal_type_present_flag = s.colour_description_present_flag = 1;
            s.colour_primaries = s.transfer_characteristics = s.matrix_coefficients = 1;
            HevcParsedParamSet& h = t->hevc.sps[0].parsed;
            h.colour_description_present_flag = 1;
            h.colour_primaries = h.transfer_characteristics = h.matrix_coeffs = 1;
        }
        if (c.formatColour) t->formatColour = Bt2020Pq();
        const VideoColour got = ColourOf(*t);
        EXPECT_EQ(got.present, c.present) << c.name;
        EXPECT_EQ(got.primaries, c.primaries) << c.name;
    }
}

TEST(PictureDescription, BoxesInOrderWithTheirFields) {
    auto t = MakeTrack(StreamKind::kHevc);
    t->formatColour = {true, 9, 18, 9, true};
    t->hdr.lightLevelPresent = true;
    t->hdr.lightLevel = {1000, 400};
    HevcParsedParamSet& h = t->hevc.sps[0].parsed;
    h.aspect_ratio_info_present_flag = 1;
    // 255 means the ratio is spelled out, so sar_width and sar_height count.
    h.aspect_ratio_idc = 255;
    h.sar_width = 4;
    h.sar_height = 3;
    const std::vector<std::uint8_t> bytes = BuildBytes([&](BoxWriter& w) { PictureBoxes(w, *t); });
    // Each size includes its own 8-byte header: colr is 8 + 4 + 6 + 1 = 19. The full-range flag
    // becomes the top bit of its last byte, and light levels 1000 and 400 appear as 0x03E8 and
    // 0x0190.
    EXPECT_EQ(bytes, Hex({0, 0, 0, 19, 'c', 'o', 'l', 'r', 'n', 'c', 'l', 'x', 0, 9, 0, 18, 0, 9, 0x80,  //
                          0, 0, 0, 12, 'c', 'l', 'l', 'i', 0x03, 0xE8, 0x01, 0x90,                       //
                          0, 0, 0, 16, 'p', 'a', 's', 'p', 0, 0, 0, 4, 0, 0, 0, 3}));
    EXPECT_TRUE(BuildBytes([&](BoxWriter& w) { PictureBoxes(w, *MakeTrack(StreamKind::kH264)); }).empty())
        << "a stream that states nothing gets no box";
}

}  // namespace
