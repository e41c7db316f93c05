// H.264 profiles by what their sequence parameter set carries; shared by every SPS parser of the tree.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

// The profiles whose SPS carries chroma_format_idc, bit depths and scaling matrices: the high
// profiles, and the scalable, multiview and depth profiles built on them (144 is the withdrawn High
// 4:4:4).
inline constexpr std::uint8_t kAvcChromaFormatProfiles[] = {100, 110, 122, 244, 44,  83,  86,
                                                            118, 128, 138, 139, 134, 135, 144};

constexpr bool AvcProfileHasChromaFormat(std::uint32_t profile) {
    return std::find(std::begin(kAvcChromaFormatProfiles), std::end(kAvcChromaFormatProfiles), profile) !=
           std::end(kAvcChromaFormatProfiles);
}
