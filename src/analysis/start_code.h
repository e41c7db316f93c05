// Annex B start-code search shared by the H.264 and HEVC sample converters and the host's stream scanner.
//
// Compressed data holds a 01 byte every ~256 bytes but a 00 00 pair only every ~64 KiB, so the search
// passes over whole blocks that cannot hold a 00 00 01: 64 positions at a time with SSE2, else a machine
// word at a time when it holds no zero byte. Only the other blocks are searched closely.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The functions below take `last`, one past the last position where a 00 00 01 may begin (the data's
// length less 2), read no byte at or past last + 2, and return the first position at or after z where
// one begins, or `last`.

inline bool IsStartCodeAt(const std::uint8_t* data, std::size_t z) {
    return data[z] == 0 && data[z + 1] == 0 && data[z + 2] == 1;
}

// A start code's first zero lies in a word only when the word holds a zero byte; (x - 0x01..) & ~x &
// 0x80.. is non-zero exactly then.
inline std::size_t SkipToStartCodeByWords(const std::uint8_t* data, std::size_t z, std::size_t last) {
    using Word = std::uintptr_t;
    constexpr Word kOnes = ~Word{0} / 0xFF;
    constexpr Word kHighs = kOnes << 7;
    while (z < last) {
        if (z + sizeof(Word) <= last) {
            Word word;
            std::memcpy(&word, data + z, sizeof word);
            if (((word - kOnes) & ~word & kHighs) == 0) {
                z += sizeof(Word);
                continue;
            }
        }
        const std::size_t stop = z + sizeof(Word) < last ? z + sizeof(Word) : last;
        for (; z < stop; ++z)
            if (IsStartCodeAt(data, z)) return z;
    }
    return last;
}

#if defined(__SSE2__)

// Bit k set when a 00 00 01 begins at p + k, for k in 0..15; reads p[0..17].
inline unsigned StartCodeMask16(const std::uint8_t* p) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    const __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)),
                                      _mm_cmpeq_epi8(c, _mm_set1_epi8(1)));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// Whether a 00 00 pair begins at one of p[0..63]; reads p[0..64].
inline bool HoldsZeroPair64(const std::uint8_t* p) {
    auto pairs = [p](int at) {
        return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1)));
    };
    const __m128i least = _mm_min_epu8(_mm_min_epu8(pairs(0), pairs(16)), _mm_min_epu8(pairs(32), pairs(48)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) != 0;
}

// 64 positions are passed over with one test for a 00 00 pair (rare in compressed data), and only a block
// that holds one is searched closely.
inline std::size_t SkipToStartCodeSse2(const std::uint8_t* data, std::size_t z, std::size_t last) {
    for (; z + 64 <= last; z += 64) {
        if (!HoldsZeroPair64(data + z)) continue;
        for (std::size_t k = 0; k < 64; k += 16)
            if (const unsigned mask = StartCodeMask16(data + z + k); mask != 0)
                return z + k + static_cast<std::size_t>(std::countr_zero(mask));
    }
    for (; z + 16 <= last; z += 16)
        if (const unsigned mask = StartCodeMask16(data + z); mask != 0)
            return z + static_cast<std::size_t>(std::countr_zero(mask));
    for (; z < last; ++z)
        if (IsStartCodeAt(data, z)) return z;
    return last;
}

#endif

// Index of the 01 byte that ends the first 00 00 01 whose first zero lies at or after `from`, or `length`
// when there is none.
inline std::size_t FindStartCodeOne(const std::uint8_t* data, std::size_t from, std::size_t length) {
    if (length < 3 || from > length - 3) return length;
    const std::size_t last = length - 2;
#if defined(__SSE2__)
    const std::size_t z = SkipToStartCodeSse2(data, from, last);
#else
    const std::size_t z = SkipToStartCodeByWords(data, from, last);
#endif
    return z < last ? z + 2 : length;
}
