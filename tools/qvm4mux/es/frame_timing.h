// What the first scan of an input leaves for the second, so that the second gives every frame the first's
// times without a list of frames: the frame rate, and for video a small signed integer a frame, packed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Signed integers in zigzag base-128 groups, read back in the order they were written: one byte while the
// value lies in -64..63, two up to +-8191.
class PackedInts {
  public:
    void Append(std::int64_t v);
    std::size_t Bytes() const { return bytes_.size(); }
    void Clear() { bytes_.clear(); }

    class Reader {
      public:
        explicit Reader(const PackedInts& list) : bytes_(list.bytes_) {}
        // The next value; 0 past the last.
        std::int64_t Next();

      private:
        const std::vector<std::uint8_t>& bytes_;
        std::size_t at_ = 0;
    };

  private:
    std::vector<std::uint8_t> bytes_;
};

// Frame duration in exact 100-ns units: num / den.
struct FrameRate {
    std::int64_t num = 400000;  // 25 frames per second
    std::int64_t den = 1;
    bool operator==(const FrameRate&) const = default;
};

struct EsTiming {
    // H.264 and HEVC: the rate presentation ranks are stamped at.
    FrameRate rate;
    // Per video frame in decoding order. H.264, HEVC: its presentation rank minus its decoding index (a
    // picture's distance from its place in presentation order: one byte a picture while that lies within
    // 64 pictures, as with any B-frame pyramid, so 1.7 MB for 8 hours at 60 fps). MPEG-4 Visual with its
    // own times: the ticks to the next picture in presentation order, less `step`.
    PackedInts offsets;
    // MPEG-4 Visual: the earliest time and the usual distance between pictures, in VOP ticks; with a
    // given (or the default) rate instead, times from the decoding index at `fps`.
    std::int64_t origin = 0;
    std::int64_t step = 0;
    bool byIndex = false;
    double fps = 0;
    // False when the first scan gave some frames other times than these (the stream's frame rate came
    // later than the pictures stamped at it): what was measured on the frames must be measured again.
    bool exact = true;
};
