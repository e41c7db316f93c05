// Feeds arbitrary bytes as HEVC samples: the first run captures and parses the parameter sets it
// finds, the second runs with a filled configuration. The payload must hold exactly its length fields
// and units.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "analysis/hevc_convert.h"
#include "media/stream_state.h"

namespace {

void CheckPayload(const std::uint8_t* p, std::uint32_t length) {
    std::uint32_t i = 0;
    while (i < length) {
        if (length - i < 4) {
            __builtin_trap();
        }
        const std::uint32_t n = (std::uint32_t{p[i]} << 24) | (std::uint32_t{p[i + 1]} << 16) |
                                (std::uint32_t{p[i + 2]} << 8) | p[i + 3];
        i += 4;
        if (n > length - i) {
            __builtin_trap();
        }
        i += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) {
        return 0;
    }
    static std::unique_ptr<StreamState> s = std::make_unique<StreamState>();
    ResetHevcConfig(*s);
    for (int run = 0; run < 2; ++run) {
        SampleBuffer payload;
        std::uint32_t length = 0;
        ConvertHevcSample(*s, data, static_cast<std::uint32_t>(size), payload, &length);
        if (length > size + size / 3 + 4) {  // at most one extra byte per 3-byte start code
            __builtin_trap();
        }
        CheckPayload(payload.get(), length);
    }
    return 0;
}
