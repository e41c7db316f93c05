#include "host/stream_rates.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::int64_t kSecond = 10000000;  // 100-ns units

std::uint32_t ClampRate(long double bitsPerSecond) {
    const long double top = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::clamp<long double>(bitsPerSecond + 0.5L, 0.0L, top));
}

}  // namespace

StreamRates MeasureRates(const EsStream& stream) {
    StreamRates rates;
    const auto& frames = stream.frames;
    if (frames.empty()) return rates;
    // Decoding times are the running sum of durations: frames come in decoding order, and the sum is
    // monotonic even where presentation times are not.
    std::int64_t total = 0;
    std::uint64_t bytes = 0;
    std::uint64_t windowBytes = 0;
    std::uint64_t peakBytes = 0;
    std::size_t first = 0;
    std::vector<std::int64_t> starts(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        starts[i] = total;
        total += std::max<std::int64_t>(frames[i].duration, 0);
        bytes += frames[i].size;
        windowBytes += frames[i].size;
        while (starts[i] - starts[first] >= kSecond) windowBytes -= frames[first++].size;
        peakBytes = std::max(peakBytes, windowBytes);
    }
    if (total <= 0) return rates;
    const long double seconds = static_cast<long double>(total) / kSecond;
    rates.average = ClampRate(bytes * 8.0L / seconds);
    // A stream shorter than a second peaks at its average rate.
    const long double window = std::min<long double>(seconds, 1.0L);
    rates.peak = std::max(rates.average, ClampRate(peakBytes * 8.0L / window));
    return rates;
}
