/*
 * Weighs a key frame against the last refresh reported through Written; Due itself changes
 * nothing, so an unreported refresh stays due.
 */
#include "engine/header_refresh.h"

// Sets first_ again and forgets the previous recording's figures.
void RefreshSchedule::Start(std::int64_t interval) {
    *this = RefreshSchedule{};
    interval_ = interval;
    active_ = interval > 0;
}

bool RefreshSchedule::Due(std::int64_t keyTime, std::uint64_t mediaBytes) const {
    if (!active_) return false;
    // The first key frame after the recording's first has media behind it to describe.
    if (first_) return true;
    if (keyTime - lastKeyTime_ < interval_) return false;
    // After a 100,000-byte header, 5,000,000 more media bytes are needed; up to 65,536, the
    // interval alone decides.
    return lastHeaderBytes_ <= kSmallHeader || mediaBytes - lastMediaBytes_ >= kMediaPerHeaderByte * lastHeaderBytes_;
}

void RefreshSchedule::Written(std::int64_t keyTime, std::uint64_t mediaBytes, std::uint64_t headerBytes) {
    first_ = false;
    lastKeyTime_ = keyTime;
    lastMediaBytes_ = mediaBytes;
    lastHeaderBytes_ = headerBytes;
}
