// Feeds arbitrary bytes to the host's elementary-stream readers; the first byte picks the format.
#include <cstddef>
#include <cstdint>

#include "es/es_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    EsFrameList s;
    s.info.format = static_cast<EsFormat>(1 + data[0] % 9);
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    DetectEsFormat(bytes, "input");
    EsResult r = ReadEsBytes(bytes, s, {});
    if (s.size != bytes.size()) __builtin_trap();
    if (r.ok) {
        for (const EsFrame& f : s.frames)
            if (f.offset + f.size > bytes.size()) __builtin_trap();
    }
    return 0;
}
