/*
 * Reads a sequence parameter set front to back through one bit ring and stores a handful of values
 * in out. Many elements vary in length or depend on earlier flags, so the VUI at the end can be
 * reached just by decoding what precedes it, scaling lists and reference picture sets included.
 * The helpers advance the shared ring past their structures, and a false result from one ends the
 * parse. Fields written before that point stay in out.
 */
#include "analysis/hevc_sps.h"

#include <algorithm>

#include "analysis/hevc_bit_ring.h"
#include "analysis/hevc_profile_tier_level.h"
#include "analysis/hevc_vui.h"

namespace {

// Limits of the standard for the values that size loops or tables here.
constexpr std::uint32_t kMaxSpsId = 15;
constexpr std::uint32_t kMaxChromaFormatIdc = 3;
constexpr std::uint32_t kMaxLog2PocLsbMinus4 = 12;
constexpr std::uint32_t kMaxShortTermRefPicSets = 64;
constexpr std::uint32_t kMaxLongTermRefPicsSps = 32;
constexpr std::int32_t kMaxDeltaPics = 16;  // pictures in one short-term set, both directions
constexpr std::uint32_t kMaxDeltaPocMinus1 = 32767;
constexpr std::uint32_t kMaxAbsDeltaRpsMinus1 = 32767;

// Picture order count distances from the current picture, S0 for earlier and S1 for later
// pictures, nearest first. In a set that parsed successfully, the two counts together stay within
// kMaxDeltaPics.
struct ShortTermRefPicSet {
    std::int32_t numNegative = 0;
    std::int32_t numPositive = 0;
    std::int32_t deltaPocS0[kMaxDeltaPics] = {};
    std::int32_t deltaPocS1[kMaxDeltaPics] = {};
};

// scaling_list_data(); false when scaling_list_pred_matrix_id_delta refers to no earlier matrix.
bool SkipScalingListData(HevcBitRing& ring) {
    for (std::uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
        // The largest size has lists for matrixId 0 and 3 alone, so it takes two passes where the
        // others take six.
        const std::uint32_t step = sizeId == 3 ? 3 : 1;
        for (std::uint32_t matrixId = 0; matrixId < 6; matrixId += step) {
            if (ring.ReadBits(1) == 0) {  // scaling_list_pred_mode_flag
                // The delta counts back in units of step. For sizeId 3 and matrixId 3 the limit is
                // 3 / 3 = 1; a delta of 2 would point before the first matrix.
                if (ring.ReadUE() > matrixId / step) {
                    return false;
                }
                continue;
            }
            // 16 coefficients for sizeId 0 and 64 from sizeId 1 up: sizeId 2 would give 1 << 8 =
            // 256 and is capped, because larger matrices are sent as an 8x8 grid.
            const std::uint32_t coefNum = std::min(64u, 1u << (4 + (sizeId << 1)));
            if (sizeId > 1) {
                ring.ReadSE();  // scaling_list_dc_coef_minus8
            }
            for (std::uint32_t i = 0; i < coefNum; ++i) {
                ring.ReadSE();  // scaling_list_delta_coef
            }
        }
    }
    return true;
}

// st_ref_pic_set(idx) as it appears in the SPS. The set is derived in full, because a later set
// predicted from it needs its picture count. False when the set does not fit the standard's limits.
bool ParseShortTermRefPicSet(HevcBitRing& ring, std::uint32_t idx, const ShortTermRefPicSet* sets,
                             ShortTermRefPicSet& set) {
    // Set 0 has no predecessor and carries no prediction flag; the short circuit keeps a bit of
    // its data from being taken for one.
    const bool interPrediction = idx != 0 && ring.ReadBits(1) != 0;
    if (interPrediction) {
        // In the SPS the reference is always the previous set (delta_idx_minus1 is only in slices).
        const ShortTermRefPicSet& ref = sets[idx - 1];
        const std::int32_t sign = static_cast<std::int32_t>(ring.ReadBits(1));  // delta_rps_sign
        const std::uint32_t absDeltaRpsMinus1 = ring.ReadUE();
        if (absDeltaRpsMinus1 > kMaxAbsDeltaRpsMinus1) {
            return false;
        }
        const std::int32_t deltaRps = (1 - 2 * sign) * static_cast<std::int32_t>(absDeltaRpsMinus1 + 1);
        const std::int32_t refCount = ref.numNegative + ref.numPositive;
        // One slot per picture of the reference set, plus a last one at index refCount for the
        // picture that set belonged to.
        bool useDelta[kMaxDeltaPics + 1] = {};
        for (std::int32_t j = 0; j <= refCount; ++j) {
            const bool usedByCurrPic = ring.ReadBits(1) != 0;
            // The second flag is in the stream just when the first is 0; a picture in use is kept
            // without it.
            useDelta[j] = usedByCurrPic || ring.ReadBits(1) != 0;
        }
        std::int32_t i = 0;
        auto addS0 = [&](std::int32_t dPoc) {
            if (i >= kMaxDeltaPics) {
                return false;
            }
            set.deltaPocS0[i++] = dPoc;
            return true;
        };
        // The visiting order yields S0 nearest first: shifted S1 entries from the farthest down,
        // then deltaRps itself, then shifted S0 entries. With S0 {-1, -3}, S1 {2}, deltaRps -1 and
        // all flags set, 2 becomes 1 and is passed over, then -1, -2 and -4 are stored.
        for (std::int32_t j = ref.numPositive - 1; j >= 0; --j) {
            const std::int32_t dPoc = ref.deltaPocS1[j] + deltaRps;
            if (dPoc < 0 && useDelta[ref.numNegative + j] && !addS0(dPoc)) {
                return false;
            }
        }
        if (deltaRps < 0 && useDelta[refCount] && !addS0(deltaRps)) {
            return false;
        }
        for (std::int32_t j = 0; j < ref.numNegative; ++j) {
            const std::int32_t dPoc = ref.deltaPocS0[j] + deltaRps;
            if (dPoc < 0 && useDelta[j] && !addS0(dPoc)) {
                return false;
            }
        }
        // The S0 count must be final before i restarts, because addS1 tests the sum of both
        // directions against the limit.
        set.numNegative = i;
        i = 0;
        auto addS1 = [&](std::int32_t dPoc) {
            if (set.numNegative + i >= kMaxDeltaPics) {
                return false;
            }
            set.deltaPocS1[i++] = dPoc;
            return true;
        };
        // Mirror image of the S0 pass. In the same example -4 and -2 fail the sign test, deltaRps
        // is negative, and 2 - 1 = 1 becomes the one S1 entry. A shifted distance of 0 is the
        // current picture and enters neither list.
        for (std::int32_t j = ref.numNegative - 1; j >= 0; --j) {
            const std::int32_t dPoc = ref.deltaPocS0[j] + deltaRps;
            if (dPoc > 0 && useDelta[j] && !addS1(dPoc)) {
                return false;
            }
        }
        if (deltaRps > 0 && useDelta[refCount] && !addS1(deltaRps)) {
            return false;
        }
        for (std::int32_t j = 0; j < ref.numPositive; ++j) {
            const std::int32_t dPoc = ref.deltaPocS1[j] + deltaRps;
            if (dPoc > 0 && useDelta[ref.numNegative + j] && !addS1(dPoc)) {
                return false;
            }
        }
        set.numPositive = i;
        return true;
    }
    const std::uint32_t numNegative = ring.ReadUE();
    const std::uint32_t numPositive = ring.ReadUE();
    // Subtracting from the limit, once numNegative has passed, avoids the wrap that adding two
    // large unsigned counts could cause. 10 and 6 pass, 10 and 7 do not.
    if (numNegative > static_cast<std::uint32_t>(kMaxDeltaPics) ||
        numPositive > static_cast<std::uint32_t>(kMaxDeltaPics) - numNegative) {
        return false;
    }
    set.numNegative = static_cast<std::int32_t>(numNegative);
    set.numPositive = static_cast<std::int32_t>(numPositive);
    std::int32_t poc = 0;
    for (std::int32_t k = 0; k < set.numNegative; ++k) {
        const std::uint32_t deltaMinus1 = ring.ReadUE();  // delta_poc_s0_minus1
        if (deltaMinus1 > kMaxDeltaPocMinus1) {
            return false;
        }
        // Deltas are relative to the entry before: minus1 values 0 and 1 give -1 and then -3. At
        // most 16 steps of 32768 keep poc well inside 32 bits.
        poc -= static_cast<std::int32_t>(deltaMinus1) + 1;
        set.deltaPocS0[k] = poc;
        ring.ReadBits(1);  // used_by_curr_pic_s0_flag
    }
    poc = 0;
    for (std::int32_t k = 0; k < set.numPositive; ++k) {
        const std::uint32_t deltaMinus1 = ring.ReadUE();  // delta_poc_s1_minus1
        if (deltaMinus1 > kMaxDeltaPocMinus1) {
            return false;
        }
        poc += static_cast<std::int32_t>(deltaMinus1) + 1;
        set.deltaPocS1[k] = poc;
        ring.ReadBits(1);  // used_by_curr_pic_s1_flag
    }
    return true;
}

void SkipSubLayerOrderingInfo(HevcBitRing& ring, std::uint32_t maxSubLayersMinus1) {
    const bool present = ring.ReadBits(1) != 0;
    // Without the flag one entry is sent for all sub-layers, so the loop starts at its last index
    // and runs once.
    for (std::uint32_t i = present ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        ring.ReadUE();  // max_dec_pic_buffering_minus1
        ring.ReadUE();  // max_num_reorder_pics
        ring.ReadUE();  // max_latency_increase_plus1
    }
}

}  // namespace

void ParseHevcSps(const std::uint8_t* data, std::uint32_t length, HevcParsedParamSet& out) {
    if (data == nullptr) {
        return;
    }
    HevcBitRing ring(HevcBitRing::kParamSetCapacity);
    // Clamped before the cast, so that a length above the signed range cannot turn negative.
    ring.LoadBytes(
        data, static_cast<std::int32_t>(std::min<std::uint32_t>(length, HevcBitRing::kParamSetCapacity - 1)));

    ring.ReadBits(4);  // sps_video_parameter_set_id
    const std::uint32_t maxSubLayersMinus1 = ring.ReadBits(3);
    ring.ReadBits(1);  // sps_temporal_id_nesting_flag
    ParseProfileTierLevel(ring, true, maxSubLayersMinus1, out);
    if (ring.ReadUE() > kMaxSpsId) {
        return;
    }
    const std::uint32_t chromaFormatIdc = ring.ReadUE();
    if (chromaFormatIdc > kMaxChromaFormatIdc) {
        return;
    }
    out.chroma_format_idc = static_cast<std::int32_t>(chromaFormatIdc);
    if (chromaFormatIdc == 3) {
        ring.ReadBits(1);  // separate_colour_plane_flag
    }
    // This is the coded size; the conformance window read below is not applied. A 1080-line
    // picture coded as 1088 lines is stored as 1088.
    out.pic_width_in_luma_samples = static_cast<std::int32_t>(ring.ReadUE());
    out.pic_height_in_luma_samples = static_cast<std::int32_t>(ring.ReadUE());
    if (ring.ReadBits(1) != 0) {  // conformance_window_flag
        for (int i = 0; i < 4; ++i) {
            ring.ReadUE();  // conf_win_left/right/top/bottom_offset
        }
    }
    out.bit_depth_luma_minus8 = static_cast<std::int32_t>(ring.ReadUE());
    out.bit_depth_chroma_minus8 = static_cast<std::int32_t>(ring.ReadUE());
    // Kept for the long-term pictures further down, whose POC LSBs take this value + 4 bits: 4 to
    // 16 after the check.
    const std::uint32_t log2PocLsbMinus4 = ring.ReadUE();
    if (log2PocLsbMinus4 > kMaxLog2PocLsbMinus4) {
        return;
    }
    SkipSubLayerOrderingInfo(ring, maxSubLayersMinus1);
    for (int i = 0; i < 6; ++i) {
        ring.ReadUE();  // coding/transform block sizes and transform hierarchy depths
    }
    // The && terms follow the stream order: the second flag exists just when the first is 1, and
    // the lists just when both are.
    if (ring.ReadBits(1) != 0 &&  // scaling_list_enabled_flag
        ring.ReadBits(1) != 0 &&  // sps_scaling_list_data_present_flag
        !SkipScalingListData(ring)) {
        return;
    }
    ring.ReadBits(1);             // amp_enabled_flag
    ring.ReadBits(1);             // sample_adaptive_offset_enabled_flag
    if (ring.ReadBits(1) != 0) {  // pcm_enabled_flag
        ring.ReadBits(4);         // pcm_sample_bit_depth_luma_minus1
        ring.ReadBits(4);         // pcm_sample_bit_depth_chroma_minus1
        ring.ReadUE();            // log2_min_pcm_luma_coding_block_size_minus3
        ring.ReadUE();            // log2_diff_max_min_pcm_luma_coding_block_size
        ring.ReadBits(1);         // pcm_loop_filter_disabled_flag
    }
    const std::uint32_t numShortTermRefPicSets = ring.ReadUE();
    if (numShortTermRefPicSets > kMaxShortTermRefPicSets) {
        return;
    }
    // Earlier sets stay in the table because set i may be predicted from set i - 1; the count
    // check above keeps i inside it.
    ShortTermRefPicSet sets[kMaxShortTermRefPicSets];
    for (std::uint32_t i = 0; i < numShortTermRefPicSets; ++i) {
        if (!ParseShortTermRefPicSet(ring, i, sets, sets[i])) {
            return;
        }
    }
    if (ring.ReadBits(1) != 0) {  // long_term_ref_pics_present_flag
        const std::uint32_t numLongTerm = ring.ReadUE();
        if (numLongTerm > kMaxLongTermRefPicsSps) {
            return;
        }
        for (std::uint32_t i = 0; i < numLongTerm; ++i) {
            ring.ReadBits(static_cast<std::int32_t>(log2PocLsbMinus4 + 4));  // lt_ref_pic_poc_lsb_sps
            ring.ReadBits(1);                                                // used_by_curr_pic_lt_sps_flag
        }
    }
    ring.ReadBits(1);             // sps_temporal_mvp_enabled_flag
    ring.ReadBits(1);             // strong_intra_smoothing_enabled_flag
    if (ring.ReadBits(1) != 0) {  // vui_parameters_present_flag
        // Nothing is read after the VUI, so its result has no further step to stop and is dropped.
        ParseHevcVui(ring, maxSubLayersMinus1, out);
    }
}
