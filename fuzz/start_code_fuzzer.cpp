// The start-code search over arbitrary bytes: every form (the one the converters use, the word-at-a-time
// one and, where built, the SSE2 one) walks the input from code to code and must stop where a
// byte-by-byte search does, reading only the input's bytes. The first two bytes choose where the walk
// begins.
#include <cstddef>
#include <cstdint>

#include "analysis/start_code.h"

namespace {

std::size_t ByteByByte(const std::uint8_t* data, std::size_t z, std::size_t last) {
    for (; z < last; ++z)
        if (IsStartCodeAt(data, z)) return z;
    return last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t from = (std::size_t{data[0]} << 8 | data[1]) % (size - 1);
    data += 2;
    size -= 2;
    if (size < 3) {
        if (FindStartCodeOne(data, from, size) != size) __builtin_trap();
        return 0;
    }
    const std::size_t last = size - 2;
    for (std::size_t z = from; z < last; ++z) {
        const std::size_t expected = ByteByByte(data, z, last);
        if (SkipToStartCodeByWords(data, z, last) != expected) __builtin_trap();
#if defined(__SSE2__)
        if (SkipToStartCodeSse2(data, z, last) != expected) __builtin_trap();
#endif
        if (FindStartCodeOne(data, z, size) != (expected < last ? expected + 2 : size)) __builtin_trap();
        z = expected;
    }
    return 0;
}
