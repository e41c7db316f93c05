// Feeds arbitrary bytes to the payload extraction; the first byte chooses the stream kind. Each input is
// extracted twice on the same stream, so the configuration captured by the first pass meets the second.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "analysis/payload_extraction.h"
#include "media/stream_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    auto s = std::make_unique<StreamState>();
    s->kind = static_cast<StreamKind>(data[0] % 14);
    const auto length = static_cast<std::uint32_t>(size - 1);
    for (int pass = 0; pass < 2; ++pass) {
        SampleBuffer payload;
        std::uint32_t payloadLength = 0;
        const std::uint32_t removed = ExtractSamplePayload(*s, data + 1, length, payload, &payloadLength);
        if (payload.get() == nullptr || removed > length) __builtin_trap();
        if (s->decoderConfigLength > sizeof s->decoderConfig) __builtin_trap();
    }
    return 0;
}
