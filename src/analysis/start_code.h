// Annex B start-code search shared by the H.264 and HEVC sample converters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Index of the 01 byte that ends the first 00 00 01 whose first zero lies at or after `from`, or `length`
// when there is none. memchr finds the rare 01 bytes at memory speed; each hit costs two byte checks.
inline std::size_t FindStartCodeOne(const std::uint8_t* data, std::size_t from, std::size_t length) {
    std::size_t q = from + 2;
    while (q < length) {
        const void* hit = std::memchr(data + q, 1, length - q);
        if (hit == nullptr) return length;
        q = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
        if (data[q - 1] == 0 && data[q - 2] == 0) return q;
        q += 3;  // the 01 at q is neither of the two zeros a later match needs
    }
    return length;
}
