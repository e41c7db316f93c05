// Arbitrary bytes as an SPS payload, both directly and as a NAL unit through UnescapeHevcNal.
#include <cstddef>
#include <cstdint>

#include "analysis/hevc_bit_ring.h"
#include "analysis/hevc_sps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HevcParsedParamSet direct;
    ParseHevcSps(data, static_cast<std::uint32_t>(size), direct);
    if (direct.chroma_format_idc < 0 || direct.chroma_format_idc > 3 ||
        direct.min_spatial_segmentation_idc > 4095) {
        __builtin_trap();
    }
    std::uint8_t unescaped[256];
    const std::uint32_t n =
        UnescapeHevcNal(data, static_cast<std::uint32_t>(size), unescaped, sizeof unescaped);
    HevcParsedParamSet viaNal;
    if (n > 2) {
        ParseHevcSps(unescaped + 2, n - 2, viaNal);
    }
    return 0;
}
