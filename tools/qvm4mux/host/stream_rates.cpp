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

bool StreamMeter::Take(const EsFrame& f, const std::uint8_t*) {
    ++summary_.frames;
    summary_.largest = std::max(summary_.largest, f.size);
    if (f.size > limit_ && summary_.oversized == 0) {
        summary_.oversized = summary_.frames;
        summary_.oversizedOffset = f.offset;
        summary_.oversizedSize = f.size;
    }
    // Decoding times are the running sum of durations: frames come in decoding order, and the sum is
    // monotonic even where presentation times are not.
    const std::int64_t start = summary_.duration;
    summary_.duration += std::max<std::int64_t>(f.duration, 0);
    bytes_ += f.size;
    window_.push_back({start, f.size});
    windowBytes_ += f.size;
    while (start - window_.front().time >= kSecond) {
        windowBytes_ -= window_.front().size;
        window_.pop_front();
    }
    peakBytes_ = std::max(peakBytes_, windowBytes_);
    return true;
}

StreamSummary StreamMeter::Summary() const {
    StreamSummary s = summary_;
    if (s.duration <= 0) return s;
    const long double seconds = static_cast<long double>(s.duration) / kSecond;
    s.rates.average = ClampRate(bytes_ * 8.0L / seconds);
    // A stream shorter than a second peaks at its average rate.
    const long double window = std::min<long double>(seconds, 1.0L);
    s.rates.peak = std::max(s.rates.average, ClampRate(peakBytes_ * 8.0L / window));
    return s;
}

StreamRates MeasureRates(const std::vector<EsFrame>& frames) {
    StreamMeter meter;
    for (const EsFrame& f : frames) meter.Take(f, nullptr);
    return meter.Summary().rates;
}
