/*
 * Steps through a video parameter set to collect the general profile and level and, if timing is
 * sent, a frame rate. The layer sets lie between the two, so their flags are consumed one by one
 * just to reach the timing fields. Reading ends with the timing group.
 */
#include "analysis/hevc_vps.h"

#include <algorithm>

#include "analysis/hevc_bit_ring.h"
#include "analysis/hevc_profile_tier_level.h"

namespace {

constexpr std::uint32_t kMaxLayerSetsMinus1 = 1023;

}  // namespace

void ParseHevcVps(const std::uint8_t* data, std::uint32_t length, HevcParsedParamSet& out) {
    if (data == nullptr) {
        return;
    }
    HevcBitRing ring(HevcBitRing::kParamSetCapacity);
    ring.LoadBytes(
        data, static_cast<std::int32_t>(std::min<std::uint32_t>(length, HevcBitRing::kParamSetCapacity - 1)));

    ring.ReadBits(4);  // vps_video_parameter_set_id
    ring.ReadBits(2);  // vps_base_layer_internal_flag, vps_base_layer_available_flag
    ring.ReadBits(6);  // vps_max_layers_minus1
    const std::uint32_t maxSubLayersMinus1 = ring.ReadBits(3);
    ring.ReadBits(1);   // vps_temporal_id_nesting_flag
    ring.ReadBits(16);  // vps_reserved_0xffff_16bits
    ParseProfileTierLevel(ring, true, maxSubLayersMinus1, out);

    const bool orderingInfoPresent = ring.ReadBits(1) != 0;
    // With the flag off, a single triple is sent for all sub-layers, and starting at the last
    // index reads exactly that one.
    for (std::uint32_t i = orderingInfoPresent ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        ring.ReadUE();  // vps_max_dec_pic_buffering_minus1
        ring.ReadUE();  // vps_max_num_reorder_pics
        ring.ReadUE();  // vps_max_latency_increase_plus1
    }
    const std::uint32_t maxLayerId = ring.ReadBits(6);
    const std::uint32_t numLayerSetsMinus1 = ring.ReadUE();
    if (numLayerSetsMinus1 > kMaxLayerSetsMinus1) {
        return;
    }
    // Layer set 0 is implied and has no flags, so counting starts at 1. With maxLayerId 5 and
    // numLayerSetsMinus1 2, 2 x 6 = 12 bits are passed.
    for (std::uint32_t i = 1; i <= numLayerSetsMinus1; ++i) {
        for (std::uint32_t j = 0; j <= maxLayerId; ++j) {
            ring.ReadBits(1);  // layer_id_included_flag
        }
    }
    if (ring.ReadBits(1) == 0) {  // vps_timing_info_present_flag
        return;
    }
    const std::uint32_t numUnitsInTick = ring.ReadBits(32);
    const std::uint32_t timeScale = ring.ReadBits(32);
    if (ring.ReadBits(1) != 0) {  // vps_poc_proportional_to_timing_flag
        ring.ReadUE();            // vps_num_ticks_poc_diff_one_minus1
    }
    // If either value is 0, frameRate and its flag keep what they held. 60000 / 1001 gives about
    // 59.94.
    if (numUnitsInTick != 0 && timeScale != 0) {
        // A clock tick is one picture: the rate is the ticks per second.
        out.frameRate = static_cast<double>(timeScale) / static_cast<double>(numUnitsInTick);
        out.frameRatePresent = 1;
    }
}
