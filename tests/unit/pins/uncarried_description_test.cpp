/*
 * Checks which colour and HDR details of a stream are reported as lost for a given file type. Each
 * row switches the details on in a StreamState and names the flags that UncarriedDescription must
 * return; 0 means nothing is lost.
 */
#include "pins/uncarried_description.h"

#include <gtest/gtest.h>

#include <memory>

#include "iso/file_profile.h"
#include "qvm4muxer.h"

namespace {

struct Case {
    const char* name;
    StreamKind kind;
    bool colour;
    bool mastering;
    bool lightLevel;
    std::uint32_t fileType;
    LONG_PTR lost;
};

// The same HDR details are lost in a PSP file and carried in MP4, so the file type decides. The
// audio row sets mastering data and still expects 0, because an audio stream has no picture to
// describe.
const Case kCases[] = {
    {"HdrHevcInPsp", StreamKind::kHevc, true, true, true, kFilePsp,
     M4MuxUncarriedColour | M4MuxUncarriedMasteringDisplay | M4MuxUncarriedLightLevel},
    {"ColourAvcInXavcs", StreamKind::kH264, true, false, false, kFileXavcs, M4MuxUncarriedColour},
    {"LightLevelOnlyInPsp", StreamKind::kHevc, false, false, true, kFilePsp, M4MuxUncarriedLightLevel},
    {"NothingStatedInPsp", StreamKind::kHevc, false, false, false, kFilePsp, 0},
    {"HdrInMp4IsCarried", StreamKind::kHevc, true, true, true, kFileMp4, 0},
    {"HdrIn360IsCarried", StreamKind::kH264, true, true, true, kFile360, 0},
    {"AudioStatesNone", StreamKind::kAac, false, true, false, kFilePsp, 0},
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Uncarried : public ::testing::TestWithParam<Case> {};

TEST_P(Uncarried, NamesWhatTheFlavourLeavesOut) {
    const Case& c = GetParam();
    auto s = std::make_unique<StreamState>();
    s->kind = c.kind;
    if (c.kind == StreamKind::kH264) {
        ParsedSps& sps = s->avc.sps[0].parsed;
        // In H.264 the colour description is nested: it counts only if the VUI and the video
        // signal type are present too.
        sps.vui_parameters_present_flag = 1;
        sps.video_signal_type_present_flag = c.colour;
        sps.colour_description_present_flag = c.colour;
    } else {
        s->hevc.sps[0].parsed.colour_description_present_flag = c.colour;
    }
    s->hdr.masteringPresent = c.mastering;
    s->hdr.lightLevelPresent = c.lightLevel;
    EXPECT_EQ(UncarriedDescription(*s, c.fileType), c.lost);
}

INSTANTIATE_TEST_SUITE_P(Flavours, Uncarried, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
