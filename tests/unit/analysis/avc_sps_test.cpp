/*
 * Tests ParseAvcSps on parameter sets built bit by bit. SpsFields starts as a valid High profile
 * set; a test changes a few members, Write() encodes them as an escaped NAL unit, and Parse() puts
 * the bytes into a fresh entry and runs the parser on it. Many tests also check a field close to
 * the end of the set, such as num_reorder_frames: it has its expected value if everything before
 * it was read with the right number of bits. Other tests cover rejected values, clamped lengths
 * and reuse of an entry.
 */
#include "analysis/avc_sps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "avc_bit_writer.h"

namespace {

// The values of one crafted SPS; Write() lays them out in syntax order.
struct SpsFields {
    std::uint32_t profile = 100;
    // Sent as a whole byte: constraint_set0_flag is the top bit, constraint_set5_flag is bit 2,
    // and the two lowest bits are reserved.
    std::uint32_t constraintByte = 0;
    std::uint32_t level = 31;
    std::uint32_t id = 0;
    // This and the bit depths, bypass flag and scaling lists are written just for the profiles in
    // kChromaProfiles; for others, such as 77, the values are ignored.
    std::uint32_t chroma = 1;
    std::uint32_t bitDepthLuma = 0;
    std::uint32_t bitDepthChroma = 0;
    bool scalingMatrix = false;
    std::vector<std::int32_t> scalingDeltas[12];  // an empty list is not present; 8 to 11 in 4:4:4 only
    std::uint32_t log2MaxFrameNum = 0;
    std::uint32_t pocType = 0;
    std::uint32_t log2MaxPocLsb = 2;
    std::vector<std::int32_t> refFrameOffsets;  // pic_order_cnt_type 1
    std::uint32_t numRefFrames = 4;
    // Written unchanged as the minus1 code, so 10 means 11 macroblocks. The same holds for
    // heightMapUnits.
    std::uint32_t widthMbs = 10;
    std::uint32_t heightMapUnits = 8;
    bool frameMbsOnly = true;
    std::uint32_t cropBottom = 3;
    bool vui = true;
    std::uint32_t aspectIdc = 1;
    std::uint32_t sarWidth = 0;
    std::uint32_t sarHeight = 0;
    std::uint32_t nalCpbCountMinus1 = 0;
    bool nalHrd = false;
    // The second to last code of the set, which makes it a good probe for a parse that lost step
    // earlier.
    std::uint32_t reorderFrames = 2;

    // The conditions here have to mirror the SPS syntax: a field written under the wrong condition
    // shifts all the bits after it. Range checks are left out on purpose of the encoding, so a
    // test can send a value the parser must refuse.
    std::vector<std::uint8_t> Write() const {
        AvcBitWriter w;
        w.U(8, profile).U(8, constraintByte).U(8, level).Ue(id);
        static constexpr std::uint32_t kChromaProfiles[] = {100, 110, 122, 244, 44,  83,  86,
                                                            118, 128, 138, 139, 134, 135, 144};
        if (std::find(std::begin(kChromaProfiles), std::end(kChromaProfiles), profile) !=
            std::end(kChromaProfiles)) {
            w.Ue(chroma);
            if (chroma == 3) w.U(1, 0);
            w.Ue(bitDepthLuma).Ue(bitDepthChroma).U(1, 0).U(1, scalingMatrix);
            if (scalingMatrix) {
                for (std::uint32_t i = 0; i < (chroma == 3 ? 12u : 8u); ++i) {
                    w.U(1, !scalingDeltas[i].empty());
                    // Deltas are sent as given, so a list has to be complete: either one delta for
                    // each position, or an ending that brings the running value to 0, as -8 does
                    // at the start.
                    for (std::int32_t d : scalingDeltas[i]) w.Se(d);
                }
            }
        }
        w.Ue(log2MaxFrameNum).Ue(pocType);
        if (pocType == 0) w.Ue(log2MaxPocLsb);
        if (pocType == 1) {
            // The flag, the two single offsets -3 and 4, then the cycle length, which is taken
            // from the vector so that count and entries agree.
            w.U(1, 1).Se(-3).Se(4).Ue(refFrameOffsets.size());
            for (std::int32_t o : refFrameOffsets) w.Se(o);
        }
        w.Ue(numRefFrames).U(1, 0).Ue(widthMbs).Ue(heightMapUnits).U(1, frameMbsOnly);
        if (!frameMbsOnly) w.U(1, 1);
        w.U(1, 1).U(1, 1).Ue(0).Ue(0).Ue(0).Ue(cropBottom);
        w.U(1, vui);
        if (vui) {
            w.U(1, 1).U(8, aspectIdc);
            // Width and height are part of the syntax for idc 255 alone. For other values sarWidth
            // and sarHeight have no effect.
            if (aspectIdc == 255) w.U(16, sarWidth).U(16, sarHeight);
            w.U(1, 0).U(1, 0).U(1, 0);             // overscan, video signal type, chroma location
            w.U(1, 1).U(32, 1).U(32, 50).U(1, 1);  // timing: 1/50, fixed
            w.U(1, nalHrd);
            if (nalHrd) {
                w.Ue(nalCpbCountMinus1);
                // With a count code of 32 or more, nothing else of the record is written, which
                // matches a parser that leaves the HRD right after the count and goes on with the
                // next VUI field.
                if (nalCpbCountMinus1 < 32) {
                    w.U(4, 1).U(4, 4);
                    for (std::uint32_t i = 0; i <= nalCpbCountMinus1; ++i)
                        w.Ue(1000 + i).Ue(2000 + i).U(1, i & 1);
                    w.U(5, 23).U(5, 22).U(5, 21).U(5, 20);
                }
            }
            w.U(1, 0);              // vcl_hrd_parameters_present_flag
            // Sent when at least one HRD record is present. The VCL record is always off here, so
            // nalHrd decides alone.
            if (nalHrd) w.U(1, 1);  // low_delay_hrd_flag
            w.U(1, 1);              // pic_struct_present_flag
            w.U(1, 1).U(1, 1).Ue(0).Ue(0).Ue(9).Ue(9).Ue(reorderFrames).Ue(4);
        }
        w.Trailing();
        return w.Nal(0x67);
    }
};

// The entry starts zeroed and nal, header byte included, must fit into its fixed array. Returning
// the entry itself lets a test overwrite and parse it again.
std::unique_ptr<ParamSetEntry> Parse(const std::vector<std::uint8_t>& nal) {
    auto entry = std::make_unique<ParamSetEntry>();
    std::memcpy(entry->bytes, nal.data(), nal.size());
    entry->nalLength = static_cast<std::uint32_t>(nal.size());
    ParseAvcSps(*entry);
    return entry;
}

TEST(AvcSps, HighProfileWithVuiParsesEveryField) {
    SpsFields f;
    f.profile = 122;
    f.chroma = 2;
    f.bitDepthLuma = 2;
    f.bitDepthChroma = 2;
    const auto e = Parse(f.Write());
    const ParsedSps& p = e->parsed;
    EXPECT_EQ(p.profile_idc, 122);
    EXPECT_EQ(p.level_idc, 31);
    EXPECT_EQ(p.chroma_format_idc, 2);
    EXPECT_EQ(p.bit_depth_luma_minus8, 2);
    EXPECT_EQ(p.bit_depth_chroma_minus8, 2);
    EXPECT_EQ(p.log2_max_pic_order_cnt_lsb_minus4, 2);
    EXPECT_EQ(p.num_ref_frames, 4);
    EXPECT_EQ(p.pic_width_in_mbs_minus1, 10);
    EXPECT_EQ(p.pic_height_in_map_units_minus1, 8);
    EXPECT_EQ(p.frame_mbs_only_flag, 1);
    EXPECT_EQ(p.frame_crop_bottom_offset, 3);
    EXPECT_EQ(p.vui_parameters_present_flag, 1);
    EXPECT_EQ(p.num_units_in_tick, 1u);
    EXPECT_EQ(p.time_scale, 50u);
    EXPECT_EQ(p.pic_struct_present_flag, 1);
    EXPECT_EQ(p.log2_max_mv_length_vertical, 9);
    EXPECT_EQ(p.num_reorder_frames, 2);
    EXPECT_EQ(p.max_dec_frame_buffering, 4);  // the last code of the SPS
}

TEST(AvcSps, MainProfileHasImpliedChromaFormat) {
    SpsFields f;
    f.profile = 77;
    // Makes Write() add mb_adaptive_frame_field_flag with value 1, so this test covers that branch
    // along with the missing chroma fields.
    f.frameMbsOnly = false;
    const auto e = Parse(f.Write());
    EXPECT_EQ(e->parsed.chroma_format_idc, 1);
    EXPECT_EQ(e->parsed.frame_mbs_only_flag, 0);
    EXPECT_EQ(e->parsed.mb_adaptive_frame_field_flag, 1);
    EXPECT_EQ(e->parsed.max_dec_frame_buffering, 4);
}

// A set that ends after the VUI flag still gets aspect_ratio_idc 1 and a timing of 1001/60000,
// while the present flags stay 0.
TEST(AvcSps, WithoutVuiTheWriterDefaultsAreSet) {
    SpsFields f;
    f.vui = false;
    const auto e = Parse(f.Write());
    EXPECT_EQ(e->parsed.frame_mbs_only_flag, 1);
    EXPECT_EQ(e->parsed.aspect_ratio_idc, 1);
    EXPECT_EQ(e->parsed.num_units_in_tick, 1001u);
    EXPECT_EQ(e->parsed.time_scale, 60000u);
    EXPECT_EQ(e->parsed.aspect_ratio_info_present_flag, 0);
}

struct AspectCase {
    std::uint32_t idc;
    // The idc expected in the record: reserved values from 17 to 254 become 14, the others are
    // stored as sent.
    std::int32_t storedIdc;
    std::int32_t sarWidth;
    std::int32_t sarHeight;
};

class AvcSpsAspect : public testing::TestWithParam<AspectCase> {};

TEST_P(AvcSpsAspect, StoresIdcAndSar) {
    SpsFields f;
    f.aspectIdc = GetParam().idc;
    // Set for all cases but written for idc 255 alone, so the other cases expect 0 and not 40 and
    // 33.
    f.sarWidth = 40;
    f.sarHeight = 33;
    const auto e = Parse(f.Write());
    EXPECT_EQ(e->parsed.aspect_ratio_idc, GetParam().storedIdc);
    EXPECT_EQ(e->parsed.sar_width, GetParam().sarWidth);
    EXPECT_EQ(e->parsed.sar_height, GetParam().sarHeight);
    EXPECT_EQ(e->parsed.num_reorder_frames, 2);  // the fields after it are in step
}

INSTANTIATE_TEST_SUITE_P(Idcs, AvcSpsAspect,
                         testing::Values(AspectCase{2, 2, 0, 0}, AspectCase{13, 13, 0, 0},
                                         AspectCase{14, 14, 0, 0}, AspectCase{15, 15, 0, 0},
                                         AspectCase{16, 16, 0, 0}, AspectCase{17, 14, 0, 0},
                                         AspectCase{254, 14, 0, 0}, AspectCase{255, 255, 40, 33}));

// Each failed check ends the parse: the field before it is kept, everything after it is 0.
struct RangeCase {
    const char* name;
    // Puts a single bad value into an otherwise valid set, so that the failure comes from the one
    // check under test.
    void (*spoil)(SpsFields&);
    // False for the profile and the reserved bits, which are checked before level_idc is stored.
    bool levelKept;
};

class AvcSpsRangeCheck : public testing::TestWithParam<RangeCase> {};

TEST_P(AvcSpsRangeCheck, EndsParse) {
    SpsFields f;
    GetParam().spoil(f);
    const auto e = Parse(f.Write());
    EXPECT_EQ(e->parsed.level_idc, GetParam().levelKept ? 31 : 0);
    EXPECT_EQ(e->parsed.frame_mbs_only_flag, 0);
    // 0 and not 1, and time_scale is 0 and not 60000: a parse that ends early does not fill in the
    // defaults that a set without VUI gets.
    EXPECT_EQ(e->parsed.aspect_ratio_idc, 0);
    EXPECT_EQ(e->parsed.time_scale, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, AvcSpsRangeCheck,
    testing::Values(RangeCase{"UnknownProfile", [](SpsFields& f) { f.profile = 245; }, false},
                    RangeCase{"ReservedBits", [](SpsFields& f) { f.constraintByte = 0x01; }, false},
                    RangeCase{"SpsId", [](SpsFields& f) { f.id = 32; }, true},
                    RangeCase{"Log2MaxFrameNum", [](SpsFields& f) { f.log2MaxFrameNum = 13; }, true},
                    RangeCase{"PocType", [](SpsFields& f) { f.pocType = 3; }, true},
                    RangeCase{"Log2MaxPocLsb", [](SpsFields& f) { f.log2MaxPocLsb = 13; }, true},
                    RangeCase{"PocCycle",
                              [](SpsFields& f) {
                                  f.pocType = 1;
                                  // The cycle length is taken from this vector, so 256 entries
                                  // send a count one above the 255 that
                                  // PicOrderCountType1KeepsEveryOffset accepts.
                                  f.refFrameOffsets.assign(256, 1);
                              },
                              true},
                    RangeCase{"NumRefFrames", [](SpsFields& f) { f.numRefFrames = 17; }, true}),
    [](const testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST(AvcSps, ConstraintSet4And5AreFlagsNotReservedBits) {
    SpsFields f;
    f.constraintByte = 0x0C;  // constraint_set4_flag and constraint_set5_flag
    const auto e = Parse(f.Write());
    EXPECT_EQ(e->parsed.constraint_set4_flag, 1);
    EXPECT_EQ(e->parsed.constraint_set5_flag, 1);
    EXPECT_EQ(e->parsed.frame_mbs_only_flag, 1);
}

TEST(AvcSps, ConstraintFlagsComeFromTheByte) {
    SpsFields f;
    // 0xA0 is 1010 0000 in binary: flags 0 and 2 are set, flags 1 and 3 are clear.
    f.constraintByte = 0xA0;
    const auto e = Parse(f.Write());
    EXPECT_EQ(e->parsed.constraint_set0_flag, 1);
    EXPECT_EQ(e->parsed.constraint_set1_flag, 0);
    EXPECT_EQ(e->parsed.constraint_set2_flag, 1);
    EXPECT_EQ(e->parsed.constraint_set3_flag, 0);
}

TEST(AvcSps, PicOrderCountType1KeepsEveryOffset) {
    SpsFields f;
    f.pocType = 1;
    // Gives 0, -1, 2, -3 and so on up to 254, so a lost sign or an entry shifted by one place
    // shows at its own index.
    for (int i = 0; i < 255; ++i) f.refFrameOffsets.push_back(i % 2 ? -i : i);
    const auto e = Parse(f.Write());
    const ParsedSps& p = e->parsed;
    EXPECT_EQ(p.delta_pic_order_always_zero_flag, 1);
    EXPECT_EQ(p.offset_for_non_ref_pic, -3);
    EXPECT_EQ(p.offset_for_top_to_bottom_field, 4);
    ASSERT_EQ(p.num_ref_frames_in_pic_order_cnt_cycle, 255);
    for (int i = 0; i < 255; ++i) EXPECT_EQ(p.offset_for_ref_frame[i], i % 2 ? -i : i) << i;
    EXPECT_EQ(p.num_reorder_frames, 2);
}

// Every profile with the chroma branch reads it, so the fields after it (here a progressive 4:4:4
// frame with the Cr inter 8x8 list, the last of twelve) are in step.
TEST(AvcSps, ChromaFormatProfilesReadTheChromaBranch) {
    for (std::uint32_t profile :
         {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u}) {
        SpsFields f;
        f.profile = profile;
        // In 4:4:4 the separate plane flag and lists 8 to 11 are sent as well. List 11 ends up as
        // scaling_list_8x8[5].
        f.chroma = 3;
        f.bitDepthLuma = 2;
        f.bitDepthChroma = 4;
        f.scalingMatrix = true;
        f.scalingDeltas[11] = {5, -1, -12};  // 13, 12, then a 0: 12 repeats
        const auto e = Parse(f.Write());
        const ParsedSps& p = e->parsed;
        EXPECT_EQ(p.chroma_format_idc, 3) << profile;
        EXPECT_EQ(p.bit_depth_luma_minus8, 2) << profile;
        EXPECT_EQ(p.bit_depth_chroma_minus8, 4) << profile;
        EXPECT_EQ(p.seq_scaling_list_present_flag[11], 1) << profile;
        EXPECT_EQ(p.scaling_list_8x8[5][0], 13) << profile;
        EXPECT_EQ(p.scaling_list_8x8[5][63], 12) << profile;
        EXPECT_EQ(p.frame_mbs_only_flag, 1) << profile;
        EXPECT_EQ(p.pic_width_in_mbs_minus1, 10) << profile;
        EXPECT_EQ(p.num_reorder_frames, 2) << profile;
    }
}

TEST(AvcSps, ScalingListsLandAtZigZagPositions) {
    SpsFields f;
    f.scalingMatrix = true;
    // 4x4 list 0: 9, 11, 14, then a 0 delta ends the deltas and the last value repeats.
    f.scalingDeltas[0] = {1, 2, 3, -14};
    // 4x4 list 2: a first value of 0 selects the default matrix.
    f.scalingDeltas[2] = {-8};
    // 8x8 list 7 (index 1 of the 8x8 lists): all 64 deltas, wrapping at 256.
    for (int j = 0; j < 64; ++j) f.scalingDeltas[7].push_back(j == 0 ? 127 : 2);
    const auto e = Parse(f.Write());
    const ParsedSps& p = e->parsed;
    ASSERT_EQ(p.seq_scaling_matrix_present_flag, 1);
    EXPECT_EQ(p.seq_scaling_list_present_flag[0], 1);
    EXPECT_EQ(p.seq_scaling_list_present_flag[1], 0);
    EXPECT_EQ(p.seq_scaling_list_present_flag[2], 1);
    EXPECT_EQ(p.seq_scaling_list_present_flag[7], 1);
    // Scan positions 0, 1, 2, 3 of a 4x4 block are raster 0, 1, 4, 8.
    EXPECT_EQ(p.scaling_list_4x4[0][0], 9);
    EXPECT_EQ(p.scaling_list_4x4[0][1], 11);
    EXPECT_EQ(p.scaling_list_4x4[0][4], 14);
    // Raster 8 is scan position 3, the first one after the deltas ended; the others are later
    // positions, up to the last.
    for (int r : {8, 5, 2, 3, 15}) EXPECT_EQ(p.scaling_list_4x4[0][r], 14) << r;
    EXPECT_EQ(p.use_default_scaling_matrix_flag[0], 0);
    EXPECT_EQ(p.use_default_scaling_matrix_flag[2], 1);
    // 8x8: scan 0 -> raster 0 (8 + 127), scan 1 -> raster 1, scan 2 -> raster 8, scan 63 -> raster 63.
    EXPECT_EQ(p.scaling_list_8x8[1][0], 135);
    EXPECT_EQ(p.scaling_list_8x8[1][1], 137);
    EXPECT_EQ(p.scaling_list_8x8[1][8], 139);
    // 63 steps of 2 from 135 reach 261, which is stored as 5. The values stay odd through the wrap
    // from 255 to 1, so none of them is 0 and the list is not cut short.
    EXPECT_EQ(p.scaling_list_8x8[1][63], (135 + 126) % 256);
    EXPECT_EQ(p.log2_max_pic_order_cnt_lsb_minus4, 2);
    EXPECT_EQ(p.num_reorder_frames, 2);
}

TEST(AvcSps, HrdWithAllThirtyTwoSchedules) {
    SpsFields f;
    f.nalHrd = true;
    f.nalCpbCountMinus1 = 31;
    const auto e = Parse(f.Write());
    const AvcHrd& h = e->parsed.nal_hrd;
    EXPECT_EQ(e->parsed.nal_hrd_parameters_present_flag, 1);
    ASSERT_EQ(h.cpb_cnt_minus1, 31u);
    EXPECT_EQ(h.bit_rate_scale, 1u);
    EXPECT_EQ(h.cpb_size_scale, 4u);
    for (std::uint32_t i = 0; i < 32; ++i) {
        // Each schedule has its own rate and size, 1000 and 2000 up to 1031 and 2031, so an entry
        // stored in the wrong place is caught.
        EXPECT_EQ(h.bit_rate_value_minus1[i], 1000 + i);
        EXPECT_EQ(h.cpb_size_value_minus1[i], 2000 + i);
        EXPECT_EQ(h.cbr_flag[i], i & 1);
    }
    EXPECT_EQ(h.initial_cpb_removal_delay_length_minus1, 23u);
    EXPECT_EQ(h.time_offset_length, 20u);
    EXPECT_EQ(e->parsed.low_delay_hrd_flag, 1);
    EXPECT_EQ(e->parsed.num_reorder_frames, 2);
}

TEST(AvcSps, OversizedCpbCountEndsOnlyTheHrd) {
    SpsFields f;
    f.nalHrd = true;
    f.nalCpbCountMinus1 = 32;
    const auto e = Parse(f.Write());
    // The count is stored even though it is refused; the fields after it in the record stay 0.
    EXPECT_EQ(e->parsed.nal_hrd.cpb_cnt_minus1, 32u);
    EXPECT_EQ(e->parsed.nal_hrd.bit_rate_scale, 0u);
    // The parse goes on with the bits after cpb_cnt_minus1.
    EXPECT_EQ(e->parsed.vcl_hrd_parameters_present_flag, 0);
    EXPECT_EQ(e->parsed.low_delay_hrd_flag, 1);
    EXPECT_EQ(e->parsed.pic_struct_present_flag, 1);
    EXPECT_EQ(e->parsed.num_reorder_frames, 2);
}

TEST(AvcSps, EmulationPreventionBytesAreRemovedFirst) {
    SpsFields f;
    // Wherever they start within a byte, 32 zero bits cover at least three whole zero bytes, and
    // such a run has to be escaped in a NAL unit.
    f.aspectIdc = 255;  // sar 0:0 puts 32 zero bits in a row
    const std::vector<std::uint8_t> nal = f.Write();
    bool escaped = false;
    for (std::size_t i = 0; i + 2 < nal.size(); ++i)
        escaped |= nal[i] == 0 && nal[i + 1] == 0 && nal[i + 2] == 3;
    // Makes sure the input really contains an escape; without one the checks below would pass and
    // prove nothing about removal.
    ASSERT_TRUE(escaped);
    const auto e = Parse(nal);
    EXPECT_EQ(e->parsed.aspect_ratio_idc, 255);
    EXPECT_EQ(e->parsed.sar_width, 0);
    EXPECT_EQ(e->parsed.time_scale, 50u);
    EXPECT_EQ(e->parsed.max_dec_frame_buffering, 4);
}

TEST(AvcSps, ReparseClearsTheOldRecord) {
    SpsFields full;
    auto e = Parse(full.Write());
    // The old record must hold a non-zero value first, or the later check for 0 would not show
    // that it was cleared.
    ASSERT_EQ(e->parsed.time_scale, 50u);
    SpsFields bad;
    // Profile 1 is refused right after being stored, so any other non-zero field would have to be
    // left over from the first parse.
    bad.profile = 1;
    const std::vector<std::uint8_t> nal = bad.Write();
    std::memcpy(e->bytes, nal.data(), nal.size());
    e->nalLength = static_cast<std::uint32_t>(nal.size());
    ParseAvcSps(*e);
    EXPECT_EQ(e->parsed.profile_idc, 1);
    EXPECT_EQ(e->parsed.time_scale, 0u);
    EXPECT_EQ(e->parsed.frame_mbs_only_flag, 0);
}

TEST(AvcSps, LengthBeyondTheEntryIsClamped) {
    auto e = std::make_unique<ParamSetEntry>();
    std::memset(e->bytes, 0xFF, sizeof e->bytes);
    // Far more than the array holds. The parser has to limit the length itself, because nothing
    // here does it.
    e->nalLength = 100000;
    ParseAvcSps(*e);  // reads at most the entry; profile 255 is not accepted
    EXPECT_EQ(e->parsed.profile_idc, 255);
    EXPECT_EQ(e->parsed.level_idc, 0);
}

TEST(AvcSps, HeaderOnlyUnitGivesEmptyRecord) {
    // Nothing follows the header byte, so even chroma_format_idc stays 0 and does not get the
    // implied 1 of a Main profile set.
    const auto e = Parse({0x67});
    EXPECT_EQ(e->parsed.profile_idc, 0);
    EXPECT_EQ(e->parsed.chroma_format_idc, 0);
}

}  // namespace
