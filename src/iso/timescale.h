// Conversions between the 100-ns units kept in the stream state and the counts of a box's timescale.
#pragma once

#include <cstdint>

// 100-ns units per second.
constexpr std::uint64_t kUnitsPerSecond = 10000000;

// The nearest whole unit of `timescale`, halves going up. A zero timescale gives 0.
std::uint64_t ToTimescale(std::uint64_t time, std::uint64_t timescale);

// Back to 100-ns units, dropping the fraction. A zero timescale gives 0.
std::uint64_t FromTimescale(std::uint64_t value, std::uint64_t timescale);
