// Arbitrary bytes as a VPS payload, both directly and as a NAL unit through UnescapeHevcNal.
#include <cstddef>
#include <cstdint>

#include "analysis/hevc_bit_ring.h"
#include "analysis/hevc_vps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HevcParsedParamSet direct;
    ParseHevcVps(data, static_cast<std::uint32_t>(size), direct);
    std::uint8_t unescaped[256];
    const std::uint32_t n =
        UnescapeHevcNal(data, static_cast<std::uint32_t>(size), unescaped, sizeof unescaped);
    if (n > sizeof unescaped || n > size) {
        __builtin_trap();
    }
    HevcParsedParamSet viaNal;
    if (n > 2) {
        ParseHevcVps(unescaped + 2, n - 2, viaNal);
    }
    if (direct.frameRatePresent != 0 && !(direct.frameRate > 0.0)) {
        __builtin_trap();
    }
    return 0;
}
