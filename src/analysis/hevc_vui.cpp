/*
 * Reads the VUI of an HEVC SPS field by field from a HevcBitRing, storing a few values in the
 * caller's parameter set and discarding the rest. The syntax has no lengths to jump by, so a
 * skipped field must still be read at its exact width, or every later field would come from the
 * wrong bits. ParseHevcVui hands an HRD block to SkipHevcHrdParameters, which walks the sub-layers
 * and passes each rate table to a helper; all three advance the same ring. An out-of-range value
 * returns false up the chain, and fields stored before it stay stored.
 */
#include "analysis/hevc_vui.h"

#include "analysis/hevc_bit_ring.h"

namespace {

constexpr std::uint32_t kExtendedSar = 255;  // aspect_ratio_idc: sar_width and sar_height follow
constexpr std::uint32_t kMaxCpbCntMinus1 = 31;
constexpr std::uint32_t kMaxSubLayersMinus1 = 7;
constexpr std::uint32_t kMaxMinSpatialSegmentationIdc = 4095;  // 12 bits in hvcC

// Steps over one table of cpbCnt entries. The flag must match the one read in the common part,
// since it doubles the codes per entry: two entries take 4 Exp-Golomb codes and 2 flag bits
// without it, 8 codes and 2 flag bits with it.
void SkipSubLayerHrdParameters(HevcBitRing& ring, std::uint32_t cpbCnt, bool subPicParamsPresent) {
    for (std::uint32_t i = 0; i < cpbCnt; ++i) {
        ring.ReadUE();  // bit_rate_value_minus1
        ring.ReadUE();  // cpb_size_value_minus1
        if (subPicParamsPresent) {
            ring.ReadUE();  // cpb_size_du_value_minus1
            ring.ReadUE();  // bit_rate_du_value_minus1
        }
        ring.ReadBits(1);  // cbr_flag
    }
}

}  // namespace

bool SkipHevcHrdParameters(HevcBitRing& ring, bool commonInfPresent, std::uint32_t maxSubLayersMinus1) {
    // Checked before any bit is read, so a refusal here leaves the ring where it was.
    if (maxSubLayersMinus1 > kMaxSubLayersMinus1) {
        return false;
    }
    bool nalParamsPresent = false;
    bool vclParamsPresent = false;
    bool subPicParamsPresent = false;
    if (commonInfPresent) {
        nalParamsPresent = ring.ReadBits(1) != 0;
        vclParamsPresent = ring.ReadBits(1) != 0;
        if (nalParamsPresent || vclParamsPresent) {
            subPicParamsPresent = ring.ReadBits(1) != 0;
            if (subPicParamsPresent) {
                ring.ReadBits(8);  // tick_divisor_minus2
                ring.ReadBits(5);  // du_cpb_removal_delay_increment_length_minus1
                ring.ReadBits(1);  // sub_pic_cpb_params_in_pic_timing_sei_flag
                ring.ReadBits(5);  // dpb_output_delay_du_length_minus1
            }
            ring.ReadBits(4);  // bit_rate_scale
            ring.ReadBits(4);  // cpb_size_scale
            if (subPicParamsPresent) {
                ring.ReadBits(4);  // cpb_size_du_scale
            }
            ring.ReadBits(5);  // initial_cpb_removal_delay_length_minus1
            ring.ReadBits(5);  // au_cpb_removal_delay_length_minus1
            ring.ReadBits(5);  // dpb_output_delay_length_minus1
        }
    }
    // The bound is inclusive because the argument is a count less one: 0 still reads one
    // sub-layer, 7 reads eight.
    for (std::uint32_t i = 0; i <= maxSubLayersMinus1; ++i) {
        // The second flag is in the stream only when the first is 0, and the short-circuit below
        // reads it only then. Bits 0 1 therefore lead to the duration code, 0 0 to the low-delay
        // flag, and a leading 1 goes straight to the duration code.
        const bool fixedPicRateGeneral = ring.ReadBits(1) != 0;
        // Inferred 1 when the general flag is set.
        const bool fixedPicRateWithinCvs = fixedPicRateGeneral || ring.ReadBits(1) != 0;
        // Not present means 0, for every sub-layer on its own.
        bool lowDelayHrd = false;
        if (fixedPicRateWithinCvs) {
            ring.ReadUE();  // elemental_duration_in_tc_minus1
        } else {
            lowDelayHrd = ring.ReadBits(1) != 0;
        }
        // Stays 0 when the low-delay flag is set, as no count is coded then; each table present
        // still has one entry.
        std::uint32_t cpbCntMinus1 = 0;
        if (!lowDelayHrd) {
            cpbCntMinus1 = ring.ReadUE();
            // Limits each table to 32 entries, so a damaged count cannot drive a huge loop or wrap
            // to 0 when 1 is added.
            if (cpbCntMinus1 > kMaxCpbCntMinus1) {
                return false;
            }
        }
        if (nalParamsPresent) {
            SkipSubLayerHrdParameters(ring, cpbCntMinus1 + 1, subPicParamsPresent);
        }
        if (vclParamsPresent) {
            SkipSubLayerHrdParameters(ring, cpbCntMinus1 + 1, subPicParamsPresent);
        }
    }
    return true;
}

bool ParseHevcVui(HevcBitRing& ring, std::uint32_t maxSubLayersMinus1, HevcParsedParamSet& out) {
    out.aspect_ratio_info_present_flag = static_cast<std::int32_t>(ring.ReadBits(1));
    if (out.aspect_ratio_info_present_flag != 0) {
        out.aspect_ratio_idc = static_cast<std::int32_t>(ring.ReadBits(8));
        // Any other idc has no explicit size in the stream, so sar_width and sar_height keep what
        // the caller had in them.
        if (static_cast<std::uint32_t>(out.aspect_ratio_idc) == kExtendedSar) {
            out.sar_width = static_cast<std::int32_t>(ring.ReadBits(16));
            out.sar_height = static_cast<std::int32_t>(ring.ReadBits(16));
        }
    }
    if (ring.ReadBits(1) != 0) {  // overscan_info_present_flag
        ring.ReadBits(1);         // overscan_appropriate_flag
    }
    if (ring.ReadBits(1) != 0) {  // video_signal_type_present_flag
        ring.ReadBits(3);         // video_format
        out.video_full_range_flag = static_cast<std::int32_t>(ring.ReadBits(1));
        out.colour_description_present_flag = static_cast<std::int32_t>(ring.ReadBits(1));
        if (out.colour_description_present_flag != 0) {
            out.colour_primaries = static_cast<std::int32_t>(ring.ReadBits(8));
            out.transfer_characteristics = static_cast<std::int32_t>(ring.ReadBits(8));
            out.matrix_coeffs = static_cast<std::int32_t>(ring.ReadBits(8));
        }
    }
    if (ring.ReadBits(1) != 0) {  // chroma_loc_info_present_flag
        ring.ReadUE();            // chroma_sample_loc_type_top_field
        ring.ReadUE();            // chroma_sample_loc_type_bottom_field
    }
    ring.ReadBits(1);  // neutral_chroma_indication_flag
    ring.ReadBits(1);  // field_seq_flag
    out.frame_field_info_present_flag = static_cast<std::int32_t>(ring.ReadBits(1));
    if (ring.ReadBits(1) != 0) {  // default_display_window_flag
        for (int i = 0; i < 4; ++i) {
            ring.ReadUE();  // def_disp_win_left/right/top/bottom_offset
        }
    }
    if (ring.ReadBits(1) != 0) {      // vui_timing_info_present_flag
        ring.ReadBits(32);            // vui_num_units_in_tick
        ring.ReadBits(32);            // vui_time_scale
        if (ring.ReadBits(1) != 0) {  // vui_poc_proportional_to_timing_flag
            ring.ReadUE();            // vui_num_ticks_poc_diff_one_minus1
        }
        // The HRD flag is itself coded only inside the timing block. When it is 0 the
        // short-circuit skips the call, and parsing goes on.
        if (ring.ReadBits(1) != 0 &&  // vui_hrd_parameters_present_flag
            !SkipHevcHrdParameters(ring, true, maxSubLayersMinus1)) {
            return false;
        }
    }
    if (ring.ReadBits(1) != 0) {  // bitstream_restriction_flag
        ring.ReadBits(1);         // tiles_fixed_structure_flag
        ring.ReadBits(1);         // motion_vectors_over_pic_boundaries_flag
        ring.ReadBits(1);         // restricted_ref_pic_lists_flag
        const std::uint32_t minSpatialSegmentation = ring.ReadUE();
        // Tested before the store, so out never receives a value too wide for its hvcC field: 4095
        // is kept, 4096 would need 13 bits and ends the parse.
        if (minSpatialSegmentation > kMaxMinSpatialSegmentationIdc) {
            return false;
        }
        out.min_spatial_segmentation_idc = static_cast<std::int32_t>(minSpatialSegmentation);
        ring.ReadUE();  // max_bytes_per_pic_denom
        ring.ReadUE();  // max_bits_per_min_cu_denom
        ring.ReadUE();  // log2_max_mv_length_horizontal
        ring.ReadUE();  // log2_max_mv_length_vertical
    }
    return true;
}
