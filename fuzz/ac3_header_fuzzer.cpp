// Feeds arbitrary bytes to the AC-3 header reader: it must read nothing past the eighth byte and keep every
// field within its bit width.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/ac3_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so the sanitizer sees any read past them.
    const std::vector<std::uint8_t> bytes(data, data + size);
    Ac3Header h;
    if (!ReadAc3Header(bytes.data(), bytes.size(), h)) return 0;
    if (size < 8 || h.fscod > 3 || h.bsid > 31 || h.bsmod > 7 || h.acmod > 7 || h.lfeon > 1) __builtin_trap();
    return 0;
}
