/*
 * Fetches frames by index, copying small ones out of a window filled by one input read, so
 * neighbours read in order share it; large ones go straight to the caller's memory.
 */
#include "host/frame_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

FrameReader::FrameReader(RandomAccessInput& input, const std::vector<EsFrame>& frames)
    : input_(input), frames_(frames) {}

bool FrameReader::Read(std::size_t k, std::uint8_t* to) {
    const EsFrame& f = frames_[k];
    if (f.size >= kStraight) {
        ++reads_;
        return input_.ReadAt(f.offset, to, f.size);
    }
    if (f.offset < start_ || f.offset + f.size > start_ + length_) {
        // The next window: this frame and the small frames after it that end within kWindow of its start.
        std::uint64_t end = f.offset + f.size;
        // Stops at the first frame that does not fit, so the window is one contiguous range, gaps
        // between frames included.
        for (std::size_t j = k + 1; j < frames_.size(); ++j) {
            const EsFrame& g = frames_[j];
            if (g.size >= kStraight || g.offset < f.offset || g.offset + g.size > f.offset + kWindow) break;
            end = std::max(end, g.offset + g.size);
        }
        if (!window_) window_.reset(new (std::nothrow) std::uint8_t[kWindow]);
        if (!window_) return false;
        // Emptied before reading, so a failed read cannot leave overwritten bytes passing for the
        // old window.
        length_ = 0;
        ++reads_;
        if (!input_.ReadAt(f.offset, window_.get(), static_cast<std::size_t>(end - f.offset))) return false;
        start_ = f.offset;
        length_ = end - f.offset;
    }
    std::memcpy(to, window_.get() + (f.offset - start_), f.size);
    return true;
}
