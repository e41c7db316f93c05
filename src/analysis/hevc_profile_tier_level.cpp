/*
 * Walks the profile, tier and level syntax of a parameter set, copies the general fields into out,
 * and reads and drops the sub-layer entries. Both callers go on reading from the same ring right
 * after it, so a field that is not stored must still be consumed at its exact width and in this
 * order. A sub-layer count beyond the table size ends the call before any bit is read.
 */
#include "analysis/hevc_profile_tier_level.h"

#include "analysis/hevc_bit_ring.h"

namespace {

// Bits after the four source/constraint flags up to general_level_idc (43 constraint bits and
// general_inbld_flag or its reserved bit).
constexpr std::int32_t kGeneralConstraintTailBits = 44;
// A sub-layer's profile: space, tier, idc, 32 compatibility flags, 4 flags and the same 44 bits.
constexpr std::int32_t kSubLayerProfileBits = 88;
constexpr std::uint32_t kMaxSubLayers = 8;

}  // namespace

void ParseProfileTierLevel(HevcBitRing& ring, bool profilePresent, std::uint32_t maxSubLayersMinus1,
                           HevcParsedParamSet& out) {
    if (maxSubLayersMinus1 >= kMaxSubLayers) {
        return;
    }
    if (profilePresent) {
        out.general_profile_space = static_cast<std::int32_t>(ring.ReadBits(2));
        out.general_tier_flag = static_cast<std::int32_t>(ring.ReadBits(1));
        out.general_profile_idc = static_cast<std::int32_t>(ring.ReadBits(5));
        for (std::int32_t& flag : out.general_profile_compatibility_flag) {
            flag = static_cast<std::int32_t>(ring.ReadBits(1));
        }
        out.progressive_source_flag = static_cast<std::int32_t>(ring.ReadBits(1));
        out.interlaced_source_flag = static_cast<std::int32_t>(ring.ReadBits(1));
        out.non_packed_constraint_flag = static_cast<std::int32_t>(ring.ReadBits(1));
        out.frame_only_constraint_flag = static_cast<std::int32_t>(ring.ReadBits(1));
        // The 44 bits are taken as 12 and then 32, since no read here exceeds 32 bits.
        ring.ReadBits(kGeneralConstraintTailBits - 32);
        ring.ReadBits(32);
        out.profilePresent = 1;
    }
    out.general_level_idc = static_cast<std::int32_t>(ring.ReadBits(8));

    bool subLayerProfilePresent[kMaxSubLayers] = {};
    bool subLayerLevelPresent[kMaxSubLayers] = {};
    // The flags of all sub-layers come before the first sub-layer's data, so they are kept for the
    // second loop.
    for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        subLayerProfilePresent[i] = ring.ReadBits(1) != 0;
        subLayerLevelPresent[i] = ring.ReadBits(1) != 0;
    }
    // With at least one sub-layer the flag pairs are padded to eight: a value of 2 gives two real
    // and six reserved pairs, 16 bits. With 0 there is no padding.
    if (maxSubLayersMinus1 > 0) {
        for (std::uint32_t i = maxSubLayersMinus1; i < kMaxSubLayers; ++i) {
            ring.ReadBits(2);  // reserved_zero_2bits
        }
    }
    for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (subLayerProfilePresent[i]) {
            ring.ReadBits(kSubLayerProfileBits - 64);
            ring.ReadBits(32);
            ring.ReadBits(32);
        }
        if (subLayerLevelPresent[i]) {
            ring.ReadBits(8);  // sub_layer_level_idc
        }
    }
}
