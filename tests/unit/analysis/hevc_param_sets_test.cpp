/*
 * Builds HEVC parameter sets from spec structs and checks which fields the SPS and VPS parsers get
 * back from the bytes. A test usually adjusts a spec, turns it into RBSP bytes with BuildSps or
 * BuildVps and passes them to ParseSps or ParseVps. An SPS is one run of variable-length codes, so
 * a single wrongly skipped bit shifts whatever follows. The tests therefore watch
 * min_spatial_segmentation_idc, which lies near the end of the VUI: 123 means the parser stayed
 * aligned up to there, 0 means it stopped earlier.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analysis/hevc_sps.h"
#include "analysis/hevc_vps.h"
#include "hevc_param_set_builder.h"

namespace {

using namespace hevc_test;

// Starts from a fresh result, so a field the parser does not reach keeps its initial value; the
// tests for stopped parses compare such fields with 0.
HevcParsedParamSet ParseSps(const Bytes& rbsp) {
    HevcParsedParamSet p;
    ParseHevcSps(rbsp.data(), static_cast<std::uint32_t>(rbsp.size()), p);
    return p;
}

HevcParsedParamSet ParseVps(const Bytes& rbsp) {
    HevcParsedParamSet p;
    ParseHevcVps(rbsp.data(), static_cast<std::uint32_t>(rbsp.size()), p);
    return p;
}

// An SPS that uses every structure the parser has to read past.
SpsSpec RichSps() {
    // The sub-layers, scaling lists, PCM, reference picture sets and HRD have no field of their
    // own in the checks. They are here because their length must be worked out correctly to reach
    // what follows.
    SpsSpec s;
    s.profile.idc = 1;
    s.profile.level = 123;
    // A minus-one count: three sub-layers, of which the two below the highest carry presence
    // flags. The masks differ, so one of the two has a profile without a level and the parser must
    // test the two flags separately.
    s.profile.maxSubLayersMinus1 = 2;
    s.profile.subLayerProfileMask = 0x3;
    s.profile.subLayerLevelMask = 0x2;
    s.width = 1920;
    s.height = 1080;
    s.conformanceWindow = true;
    // Luma and chroma depths differ, so mixing up the two would show in the results.
    s.bitDepthLumaMinus8 = 2;
    s.bitDepthChromaMinus8 = 1;
    // Makes the POC LSBs 4 + 4 = 8 bits wide, which is also the width of each long-term picture
    // entry in the SPS.
    s.log2PocLsbMinus4 = 4;
    s.scalingList = 2;
    s.pcm = true;
    // A set predicted from another carries one flag pair for each entry of its reference set plus
    // one for deltaRps itself, so 3 entries need 4 pairs. The number of pairs thus depends on how
    // many entries the previous set really ended up with: in the third set -2 + 2 gives 0, which
    // is no valid delta and drops out. A miscount would misalign the bits that follow.
    s.rps = {
        {false, {-1, -3}, {2}, 0, {}},
        {true, {}, {}, -1, {{1, 1}, {0, 1}, {1, 1}, {0, 0}}},  // from 3 entries: -2, -4, 1 and -1
        {true, {}, {}, 2, {{1, 1}, {1, 1}, {0, 1}, {1, 1}}},   // from the 3 entries just derived
        {false, {-2}, {1, 3, 4}, 0, {}},
    };
    s.numLongTerm = 3;
    s.vui = true;
    // 255 is the extended value, after which width and height are coded explicitly as 16 bits
    // each; other values pick a ratio from a table and have no such fields.
    s.vuiFields.aspectRatioIdc = 255;
    s.vuiFields.sarWidth = 40;
    s.vuiFields.sarHeight = 33;
    s.vuiFields.overscan = true;
    s.vuiFields.videoSignal = true;
    s.vuiFields.chromaLoc = true;
    s.vuiFields.frameFieldInfo = true;
    s.vuiFields.defaultDisplay = true;
    s.vuiFields.timing = true;
    s.vuiFields.hrd = true;
    // NAL and VCL parameters, sub-picture parameters and three CPBs (the 2 is a minus-one count),
    // the longest HRD path short of the fixed-rate and low-delay variants below.
    s.vuiFields.hrdFields = {true, true, true, 2, false, false};
    s.vuiFields.bitstreamRestriction = true;
    s.vuiFields.minSpatialSegmentation = 123;
    return s;
}

// Checks the fields of the rich SPS one by one, so that the variant test below can restrict itself
// to a few markers.
TEST(ParseHevcSps, RichSpsFields) {
    const Bytes rbsp = BuildSps(RichSps());
    ASSERT_LT(rbsp.size(), 255u);  // fits the parser's ring
    const HevcParsedParamSet p = ParseSps(rbsp);
    EXPECT_EQ(p.profilePresent, 1);
    EXPECT_EQ(p.general_profile_idc, 1);  // not the sub-layers' Main 10
    EXPECT_EQ(p.general_profile_space, 0);
    EXPECT_EQ(p.general_tier_flag, 0);
    EXPECT_EQ(p.general_profile_compatibility_flag[1], 1);
    EXPECT_EQ(p.general_profile_compatibility_flag[2], 1);
    EXPECT_EQ(p.general_profile_compatibility_flag[3], 0);
    EXPECT_EQ(p.progressive_source_flag, 1);
    EXPECT_EQ(p.interlaced_source_flag, 0);
    EXPECT_EQ(p.non_packed_constraint_flag, 0);
    EXPECT_EQ(p.frame_only_constraint_flag, 1);
    EXPECT_EQ(p.general_level_idc, 123);
    EXPECT_EQ(p.chroma_format_idc, 1);
    EXPECT_EQ(p.pic_width_in_luma_samples, 1920);
    EXPECT_EQ(p.pic_height_in_luma_samples, 1080);
    EXPECT_EQ(p.bit_depth_luma_minus8, 2);
    EXPECT_EQ(p.bit_depth_chroma_minus8, 1);
    EXPECT_EQ(p.aspect_ratio_info_present_flag, 1);
    EXPECT_EQ(p.aspect_ratio_idc, 255);
    EXPECT_EQ(p.sar_width, 40);
    EXPECT_EQ(p.sar_height, 33);
    EXPECT_EQ(p.frame_field_info_present_flag, 1);
    EXPECT_EQ(p.min_spatial_segmentation_idc, 123);
}

// Each variant changes what lies before the VUI fields; the fields after it must come out the same.
TEST(ParseHevcSps, VuiFieldsSurviveEverySkippedStructure) {
    // The name goes into the failure messages; the change is applied to a fresh RichSps, so
    // variants do not build on each other.
    struct Variant {
        const char* name;
        std::function<void(SpsSpec&)> change;
    };
    // Together the variants switch the optional structures off, or to another coded form, and push
    // several counts to their upper limit. An entry needs no expected values, because a change
    // ahead of the checked fields must not alter them.
    const std::vector<Variant> variants = {
        {"as built", [](SpsSpec&) {}},
        {"no sub-layers",
         [](SpsSpec& s) {
             s.profile.maxSubLayersMinus1 = 0;
             s.profile.subLayerProfileMask = 0;
         }},
        {"seven sub-layers, all with profile and level",
         [](SpsSpec& s) {
             // Seven sub-layers leave six with presence flags, hence the six-bit masks 0x3F. A
             // sub-layer with profile and level takes 88 + 8 bits, so these add 6 * 12 = 72 bytes.
             // HRD data is repeated for each sub-layer, so a small HRD helps to stay below the 255
             // bytes asserted in the loop.
             s.profile.maxSubLayersMinus1 = 6;
             s.profile.subLayerProfileMask = 0x3F;
             s.profile.subLayerLevelMask = 0x3F;
             s.vuiFields.hrdFields = {true, false, false, 0};
         }},
        {"4:4:4 (separate_colour_plane_flag)", [](SpsSpec& s) { s.chroma = 3; }},
        {"no conformance window", [](SpsSpec& s) { s.conformanceWindow = false; }},
        {"default scaling lists", [](SpsSpec& s) { s.scalingList = 1; }},
        {"no scaling lists", [](SpsSpec& s) { s.scalingList = 0; }},
        {"no PCM", [](SpsSpec& s) { s.pcm = false; }},
        {"no short-term sets", [](SpsSpec& s) { s.rps.clear(); }},
        {"sixteen negative pictures",
         [](SpsSpec& s) {
             // Sixteen is the most a set may hold, so this one must still be accepted.
             RpsSpec r;
             for (int i = 1; i <= 16; ++i) {
                 r.negative.push_back(-i);
             }
             s.rps = {r};
         }},
        {"long POC LSBs and 32 long-term pictures",
         [](SpsSpec& s) {
             // The LSBs become 16 bits wide. With one flag per picture, 32 pictures take 32 * 17 =
             // 544 bits, or 68 bytes; the shorter scaling lists and the missing HRD make room for
             // them under the size limit.
             s.log2PocLsbMinus4 = 12;
             s.numLongTerm = 32;
             s.scalingList = 1;
             s.vuiFields.hrd = false;
         }},
        {"no long-term pictures", [](SpsSpec& s) { s.numLongTerm = 0; }},
        {"HRD, NAL only, no sub-picture parameters",
         [](SpsSpec& s) {
             s.vuiFields.hrdFields = {true, false, false, 0};
         }},
        {"HRD, fixed rate", [](SpsSpec& s) { s.vuiFields.hrdFields.fixedRate = true; }},
        {"HRD, low delay: no cpb_cnt_minus1", [](SpsSpec& s) { s.vuiFields.hrdFields.lowDelay = true; }},
        {"HRD, 32 CPBs",
         [](SpsSpec& s) {
             // 31 is a minus-one count, so this is the upper limit of 32 CPBs. A single sub-layer
             // means the long CPB list is written for one sub-layer and not repeated.
             s.vuiFields.hrdFields = {true, false, false, 31};
             s.profile.maxSubLayersMinus1 = 0;
             s.scalingList = 1;
         }},
        {"timing without HRD", [](SpsSpec& s) { s.vuiFields.hrd = false; }},
        {"no timing", [](SpsSpec& s) { s.vuiFields.timing = false; }},
    };
    for (const Variant& v : variants) {
        SpsSpec s = RichSps();
        v.change(s);
        const Bytes rbsp = BuildSps(s);
        // A larger SPS would be cut off by the parser's limit, and the checks below would then
        // fail for a reason unrelated to the variant.
        ASSERT_LT(rbsp.size(), 255u) << v.name;
        const HevcParsedParamSet p = ParseSps(rbsp);
        EXPECT_EQ(p.general_profile_idc, 1) << v.name;
        EXPECT_EQ(p.general_level_idc, 123) << v.name;
        // Taken from the spec because the 4:4:4 variant changes it; the other expected values are
        // the same for all variants.
        EXPECT_EQ(p.chroma_format_idc, static_cast<std::int32_t>(s.chroma)) << v.name;
        EXPECT_EQ(p.pic_width_in_luma_samples, 1920) << v.name;
        EXPECT_EQ(p.bit_depth_chroma_minus8, 1) << v.name;
        EXPECT_EQ(p.sar_width, 40) << v.name;
        EXPECT_EQ(p.sar_height, 33) << v.name;
        EXPECT_EQ(p.frame_field_info_present_flag, 1) << v.name;
        EXPECT_EQ(p.min_spatial_segmentation_idc, 123) << v.name;
    }
}

// With a table ratio no width and height are coded. If the parser read them anyway, it would
// swallow 32 bits of the following fields and miss the 123.
TEST(ParseHevcSps, TableAspectRatioHasNoSarFields) {
    SpsSpec s = RichSps();
    s.vuiFields.aspectRatioIdc = 2;
    const HevcParsedParamSet p = ParseSps(BuildSps(s));
    EXPECT_EQ(p.aspect_ratio_idc, 2);
    EXPECT_EQ(p.sar_width, 0);
    EXPECT_EQ(p.min_spatial_segmentation_idc, 123);
}

// Values beyond the standard's limits: parsing of the set stops there and keeps what it had.
TEST(ParseHevcSps, OutOfRangeValuesStopTheParse) {
    // The two flags say how far the parse got: sizeKept when the bad value comes after the picture
    // size, aspectKept when it comes after the sample aspect ratio in the VUI.
    struct Case {
        const char* name;
        std::function<void(SpsSpec&)> change;
        bool sizeKept;
        bool aspectKept;
    };
    // The cases follow coding order. Most are one step past the limit: 15 for the SPS id, 3 for
    // the chroma format, 12 for the POC LSB value, 64 short-term sets, 32 long-term pictures, 32
    // CPBs and 4095 for the segmentation value.
    const std::vector<Case> cases = {
        {"sps_seq_parameter_set_id 16", [](SpsSpec& s) { s.spsId = 16; }, false, false},
        {"chroma_format_idc 4", [](SpsSpec& s) { s.chroma = 4; }, false, false},
        {"log2_max_pic_order_cnt_lsb_minus4 13", [](SpsSpec& s) { s.log2PocLsbMinus4 = 13; }, true, false},
        {"65 short-term sets",
         [](SpsSpec& s) {
             s.rps.assign(65, RpsSpec{false, {-1}, {}, 0, {}});
         },
         true, false},
        {"17 pictures in one set",
         [](SpsSpec& s) {
             // The loop adds nine negative and nine positive entries, 18 in all. Neither count
             // passes 16 alone, so the sum has to be checked.
             RpsSpec r;
             for (int i = 1; i <= 9; ++i) {
                 r.negative.push_back(-i);
                 r.positive.push_back(i);
             }
             s.rps = {r};
         },
         true, false},
        {"33 long-term pictures", [](SpsSpec& s) { s.numLongTerm = 33; }, true, false},
        {"33 CPBs in the HRD", [](SpsSpec& s) { s.vuiFields.hrdFields.cpbCntMinus1 = 32; }, true, true},
        {"min_spatial_segmentation_idc 4096", [](SpsSpec& s) { s.vuiFields.minSpatialSegmentation = 4096; },
         true, true},
    };
    for (const Case& c : cases) {
        SpsSpec s = RichSps();
        c.change(s);
        const HevcParsedParamSet p = ParseSps(BuildSps(s));
        // Profile and level are coded ahead of the SPS id, the earliest value that goes wrong
        // here, so the level survives in every case.
        EXPECT_EQ(p.general_level_idc, 123) << c.name;
        EXPECT_EQ(p.pic_width_in_luma_samples, c.sizeKept ? 1920 : 0) << c.name;
        EXPECT_EQ(p.sar_width, c.aspectKept ? 40 : 0) << c.name;
        // This field comes after the bad value or is itself the bad value, so it stays 0
        // throughout.
        EXPECT_EQ(p.min_spatial_segmentation_idc, 0) << c.name;
    }
}

TEST(ParseHevcSps, InterPredictedSetLargerThanSixteenStops) {
    SpsSpec s = RichSps();
    // A full set of 16: the even deltas from -16 to 16 without 0. Shifted by +1 they become odd,
    // so none turns into 0 and drops out of the predicted set.
    RpsSpec full;
    for (int i = 1; i <= 8; ++i) {
        full.negative.push_back(-2 * i);
        full.positive.push_back(2 * i);
    }
    RpsSpec predicted;  // shifted by +1: all 16 entries plus deltaRps itself would be 17 pictures
    predicted.inter = true;
    predicted.deltaRps = 1;
    // 17 pairs: 16 for the entries of the full set and the last, index 16, for deltaRps itself.
    predicted.usedUseDelta.assign(17, {1, 1});
    s.rps = {full, predicted};
    EXPECT_EQ(ParseSps(BuildSps(s)).min_spatial_segmentation_idc, 0);
    s.rps[1].usedUseDelta[16] = {0, 0};  // without deltaRps: 16 pictures, valid
    EXPECT_EQ(ParseSps(BuildSps(s)).min_spatial_segmentation_idc, 123);
}

TEST(ParseHevcSps, ScalingListReferenceOutOfRangeStops) {
    SpsSpec s = RichSps();
    s.scalingList = 2;
    Bytes good = BuildSps(s);
    EXPECT_EQ(ParseSps(good).min_spatial_segmentation_idc, 123);
    // The first matrix (sizeId 0, matrixId 0) is written explicitly; make a builder variant whose
    // first matrix copies from matrixId 1, which does not exist yet.
    BitWriter w;
    // Written by hand up to the scaling lists. This first byte holds the 4-bit VPS id, the 3-bit
    // sub-layer count minus one and the temporal nesting flag.
    w.Bits(0, 4).Bits(0, 3).Bit(1);
    ProfileSpec profile;
    WriteProfileTierLevel(w, profile);
    // SPS id 0, 4:2:0, 64x64, no conformance window, 8-bit samples, 8-bit POC LSBs, then the
    // ordering flag and its three values. The next line holds the six block size and transform
    // depth values.
    w.Ue(0).Ue(1).Ue(64).Ue(64).Bit(0).Ue(0).Ue(0).Ue(4).Bit(1).Ue(4).Ue(2).Ue(0);
    w.Ue(0).Ue(3).Ue(0).Ue(3).Ue(1).Ue(1);
    w.Bit(1).Bit(1);     // scaling lists in the SPS
    // The delta is subtracted from the current matrixId, so 0 - 1 would refer to matrix -1.
    w.Bit(0).Ue(1);      // sizeId 0, matrixId 0: pred_matrix_id_delta 1 > 0
    w.Bits(0xFFFF, 16);  // whatever follows is not read
    const HevcParsedParamSet p = ParseSps(w.Raw());
    // The size was read before the bad delta and is kept, while the VUI behind it is not reached.
    EXPECT_EQ(p.pic_width_in_luma_samples, 64);
    EXPECT_EQ(p.aspect_ratio_info_present_flag, 0);
}

TEST(ParseHevcSps, EveryTruncationIsSafe) {
    const Bytes full = BuildSps(RichSps());
    const HevcParsedParamSet whole = ParseSps(full);
    // Runs from the empty prefix up to and including the complete SPS, so cuts fall inside every
    // structure RichSps contains.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        // A copy of exactly n bytes, so that a read past it is caught by the sanitizers.
        const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        const HevcParsedParamSet p = ParseSps(prefix);
        // One byte for VPS id, sub-layer count and nesting flag, 11 bytes of general profile and
        // one of level make 13.
        if (n >= 13) {  // the general profile and level are in the first 13 bytes
            EXPECT_EQ(p.general_level_idc, whole.general_level_idc) << n;
        }
        if (n == full.size()) {
            EXPECT_EQ(p.min_spatial_segmentation_idc, 123);
        }
    }
}

TEST(ParseHevcSps, ReadsOnlyTheFirst255Bytes) {
    SpsSpec s = RichSps();
    const Bytes full = BuildSps(s);
    Bytes padded = full;
    // 0xFF bytes after the finished SPS take the input past 255 bytes; they must not disturb the
    // fields coded before them.
    padded.resize(400, 0xFF);
    EXPECT_EQ(ParseSps(padded).min_spatial_segmentation_idc, 123);
    HevcParsedParamSet untouched;
    // A marker value: with a null pointer the parser must return without resetting or writing the
    // result, even though the size is not 0.
    untouched.sar_width = 7;
    ParseHevcSps(nullptr, 10, untouched);
    EXPECT_EQ(untouched.sar_width, 7);
}

// The rate is the time scale divided by the units in a tick. Timing sits near the end of the VPS,
// so several cases change the length of what comes before it.
TEST(ParseHevcVps, Timing) {
    struct Case {
        const char* name;
        std::function<void(VpsSpec&)> change;
        std::uint8_t present;
        double rate;
    };
    const std::vector<Case> cases = {
        {"60000/1001", [](VpsSpec& v) { v.timing = true; }, 1, 60000.0 / 1001},
        {"50/1 with POC proportional",
         [](VpsSpec& v) {
             v.timing = true;
             v.numUnitsInTick = 1;
             v.timeScale = 50;
             v.pocProportional = true;
         },
         1, 50.0},
        {"no timing", [](VpsSpec&) {}, 0, 0.0},
        {"zero ticks",
         [](VpsSpec& v) {
             // A zero in either half of the fraction counts as no frame rate: the present flag is
             // 0 and the rate stays 0.0, with no division by zero.
             v.timing = true;
             v.numUnitsInTick = 0;
         },
         0, 0.0},
        {"zero time scale",
         [](VpsSpec& v) {
             v.timing = true;
             v.timeScale = 0;
         },
         0, 0.0},
        {"layer sets before the timing",
         [](VpsSpec& v) {
             v.timing = true;
             // Layer set 0 is implied and not coded, so the three others with layer ids 0 to 5 put
             // 3 * 6 = 18 flags ahead of the timing.
             v.maxLayerId = 5;
             v.numLayerSetsMinus1 = 3;
         },
         1, 60000.0 / 1001},
        {"sub-layers with profiles, ordering info once",
         [](VpsSpec& v) {
             v.timing = true;
             // Three lower sub-layers: two have a profile and all three a level. Without
             // per-sub-layer ordering info the three ordering values are coded once instead of
             // four times.
             v.profile.maxSubLayersMinus1 = 3;
             v.profile.subLayerProfileMask = 0x5;
             v.profile.subLayerLevelMask = 0x7;
             v.orderingInfoPresent = false;
         },
         1, 60000.0 / 1001},
        {"1024 layer sets: out of range",
         [](VpsSpec& v) {
             v.timing = true;
             // The limit is 1023, so the parse stops before the timing; the profile and level,
             // coded earlier, are still expected below.
             v.numLayerSetsMinus1 = 1024;
         },
         0, 0.0},
    };
    for (const Case& c : cases) {
        VpsSpec v;
        v.profile.level = 90;
        c.change(v);
        const HevcParsedParamSet p = ParseVps(BuildVps(v));
        EXPECT_EQ(p.profilePresent, 1) << c.name;
        EXPECT_EQ(p.general_level_idc, 90) << c.name;
        EXPECT_EQ(p.general_profile_idc, 1) << c.name;
        EXPECT_EQ(p.frameRatePresent, c.present) << c.name;
        EXPECT_DOUBLE_EQ(p.frameRate, c.rate) << c.name;
    }
}

TEST(ParseHevcVps, ProfileFields) {
    VpsSpec v;
    v.profile.space = 2;
    v.profile.tier = 1;
    v.profile.idc = 4;
    // Flag 0 is the most significant bit, so flag j is bit 31 - j: flag 4 is bit 27 (0x08000000)
    // and flag 31 is bit 0.
    v.profile.compatibility = 0x08000001;  // flags 4 and 31
    // Four bits in coding order, 0110: progressive 0, interlaced 1, non-packed 1, frame-only 0.
    v.profile.sourceFlags = 0x6;           // interlaced, non-packed
    v.profile.level = 186;
    const HevcParsedParamSet p = ParseVps(BuildVps(v));
    EXPECT_EQ(p.general_profile_space, 2);
    EXPECT_EQ(p.general_tier_flag, 1);
    EXPECT_EQ(p.general_profile_idc, 4);
    for (int j = 0; j < 32; ++j) {
        EXPECT_EQ(p.general_profile_compatibility_flag[j], (j == 4 || j == 31) ? 1 : 0) << j;
    }
    EXPECT_EQ(p.progressive_source_flag, 0);
    EXPECT_EQ(p.interlaced_source_flag, 1);
    EXPECT_EQ(p.non_packed_constraint_flag, 1);
    EXPECT_EQ(p.frame_only_constraint_flag, 0);
    EXPECT_EQ(p.general_level_idc, 186);
}

}  // namespace
