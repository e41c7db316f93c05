// The ID3v2 tag that audio files may carry in front of their frames (MP3 by custom, ADTS AAC and AC-3
// when a tagger put it there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The bytes of the ID3v2 tag that `b` (`n` bytes) begins with, its header and footer included; 0 when
// it begins none. The size is four 7-bit bytes; a footer, when flagged, repeats the header's 10 bytes.
inline std::uint64_t Id3v2TagSize(const std::uint8_t* b, std::size_t n) {
    if (b == nullptr || n < 10 || std::memcmp(b, "ID3", 3) != 0) return 0;
    const std::uint64_t body =
        (b[6] & 0x7Fu) << 21 | (b[7] & 0x7Fu) << 14 | (b[8] & 0x7Fu) << 7 | (b[9] & 0x7Fu);
    return 10 + body + ((b[5] & 0x10) != 0 ? 10 : 0);
}
