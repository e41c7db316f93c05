#include "host/replay_source.h"

#include <algorithm>

std::size_t ReplaySource::Read(std::uint8_t* to, std::size_t n) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - at_));
    if (take == 0 || failed_) return 0;
    if (!input_.ReadAt(at_, to, take)) {
        failed_ = true;
        return 0;
    }
    at_ += take;
    return take;
}
