// profile_tier_level() of the HEVC parameter sets: the general profile and level are stored, the
// sub-layer information is read past.
#pragma once

#include <cstdint>

#include "media/hevc_config.h"

class HevcBitRing;

// maxSubLayersMinus1 is a 3-bit field (at most 7), so every loop here is bounded by the syntax.
void ParseProfileTierLevel(HevcBitRing& ring, bool profilePresent, std::uint32_t maxSubLayersMinus1,
                           HevcParsedParamSet& out);
