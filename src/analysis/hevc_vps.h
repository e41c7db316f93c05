// Video parameter set: the general profile and the VPS timing (frame rate) for hvcC.
#pragma once

#include <cstdint>

#include "media/hevc_config.h"

// data: the VPS after its two-byte NAL header, emulation prevention removed. Reads at most the first
// HevcBitRing::kParamSetCapacity - 1 bytes. Stops early, keeping what was read, when a count is out of
// the range the standard allows. Reports no failure.
void ParseHevcVps(const std::uint8_t* data, std::uint32_t length, HevcParsedParamSet& out);
