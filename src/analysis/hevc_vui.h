// vui_parameters() of the HEVC SPS with its hrd_parameters(): the aspect ratio, the range and colour
// description, the frame/field flag and min_spatial_segmentation_idc are stored; everything else is read past as the standard lays it out.
#pragma once

#include <cstdint>

#include "media/hevc_config.h"

class HevcBitRing;

// Returns false when a value is out of the range the standard allows; parsing of the set stops there
// with what was stored so far.
bool ParseHevcVui(HevcBitRing& ring, std::uint32_t maxSubLayersMinus1, HevcParsedParamSet& out);

// hrd_parameters(commonInfPresentFlag, maxNumSubLayersMinus1). False when cpb_cnt_minus1 exceeds 31 or
// maxNumSubLayersMinus1 exceeds 7.
bool SkipHevcHrdParameters(HevcBitRing& ring, bool commonInfPresent, std::uint32_t maxSubLayersMinus1);
