// Feeds arbitrary bytes to the H.264 sample converter; the first byte chooses the XAVC S mode (bit 0) and
// the framing (bits 1-2: Annex B, or NAL units behind lengths of 1, 2 or 4 bytes). The
// payload must be whole length-prefixed units and the lists must stay within their 20 entries.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "analysis/avc_convert.h"
#include "media/stream_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    auto s = std::make_unique<StreamState>();
    s->kind = StreamKind::kH264;
    s->xavcMode = data[0] & 1;
    constexpr std::uint32_t kLengthSizes[] = {0, 1, 2, 4};
    s->nalLengthSize = kLengthSizes[(data[0] >> 1) & 3];
    SampleBuffer payload;
    std::uint32_t length = 0;
    ConvertAvcSample(*s, data + 1, static_cast<std::uint32_t>(size - 1), payload, &length);
    if (payload.get() == nullptr) __builtin_trap();
    std::uint64_t pos = 0;
    while (pos + 4 <= length) {
        const std::uint8_t* p = payload.get() + pos;
        pos += 4 + ((std::uint64_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
    }
    if (pos != length) __builtin_trap();
    const AvcConfig& a = s->avc;
    if (a.spsCount > AvcConfig::kListSize || a.ppsCount > AvcConfig::kListSize ||
        a.subsetSpsCount > AvcConfig::kListSize || a.mvcPpsCount > AvcConfig::kListSize)
        __builtin_trap();
    if (s->avcSampleClass > 3) __builtin_trap();
    // The same bytes again against the SPS they may have left stored.
    AvcSampleChangesStream(*s, data + 1, static_cast<std::uint32_t>(size - 1));
    return 0;
}
