// Conversions between the 100-ns units kept in the stream state and the counts of a box's timescale.
#pragma once

#include <cstdint>

// 100-ns units per second.
constexpr std::uint64_t kUnitsPerSecond = 10000000;

// Both conversions are inline: the finaliser runs them for every sample, and the constant divisor then
// compiles to a multiplication.

// The nearest whole unit of `timescale`, halves going up. A zero timescale gives 0.
inline std::uint64_t ToTimescale(std::uint64_t time, std::uint64_t timescale) {
    return (time * timescale + kUnitsPerSecond / 2) / kUnitsPerSecond;
}

// Back to 100-ns units, dropping the fraction. A zero timescale gives 0.
inline std::uint64_t FromTimescale(std::uint64_t value, std::uint64_t timescale) {
    if (timescale == 0) return 0;
    return value * kUnitsPerSecond / timescale;
}
