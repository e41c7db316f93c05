/*
 * Serves positional reads of an input up to a fixed size, cutting a piece that would run past its
 * end.
 */
#include "host/replay_source.h"

#include <algorithm>

std::size_t ReplaySource::ReadPiece(std::uint64_t offset, std::uint8_t* to, std::size_t n, bool* failed) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - std::min(offset, size_)));
    if (take == 0) return 0;
    if (!input_.ReadAt(offset, to, take)) {
        *failed = true;
        return 0;
    }
    return take;
}
