/*
 * Packs signed integers into zigzag base-128 bytes, low seven bits first, and reads them back in
 * order.
 */
#include "es/frame_timing.h"

void PackedInts::Append(std::int64_t v) {
    // Zigzag folds the sign into bit 0: 0, -1, 1 and -64 become 0, 1, 2 and 127.
    auto zig = (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
    while (zig >= 0x80) {
        bytes_.push_back(static_cast<std::uint8_t>(zig | 0x80));
        zig >>= 7;
    }
    bytes_.push_back(static_cast<std::uint8_t>(zig));
}

std::int64_t PackedInts::Reader::Next() {
    std::uint64_t zig = 0;
    for (int shift = 0; at_ < bytes_.size() && shift < 64; shift += 7) {
        const std::uint8_t b = bytes_[at_++];
        zig |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) break;
    }
    return static_cast<std::int64_t>(zig >> 1) ^ -static_cast<std::int64_t>(zig & 1);
}
