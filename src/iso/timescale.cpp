/*
 * Rounds 100-ns times to the nearest timescale unit; at 30000, 333667 becomes 1001.
 */
#include "iso/timescale.h"

std::uint64_t ToTimescale(std::uint64_t time, std::uint64_t timescale) {
    return (time * timescale + kUnitsPerSecond / 2) / kUnitsPerSecond;
}

std::uint64_t FromTimescale(std::uint64_t value, std::uint64_t timescale) {
    if (timescale == 0) return 0;
    return value * kUnitsPerSecond / timescale;
}
