// Sequence parameter set: profile, level, picture size, chroma format, bit depths and the VUI fields
// that hvcC and the sample entry need.
#pragma once

#include <cstdint>

#include "media/hevc_config.h"

// data: the SPS after its two-byte NAL header, emulation prevention removed. Reads at most the first
// HevcBitRing::kParamSetCapacity - 1 bytes and nothing after the VUI. Stops early, keeping what was
// read, when a value is out of the range the standard allows (a count that would index past a table
// included). Reports no failure.
void ParseHevcSps(const std::uint8_t* data, std::uint32_t length, HevcParsedParamSet& out);
