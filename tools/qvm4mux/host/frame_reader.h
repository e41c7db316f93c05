// Reads the frames of one stream in their order. Large frames go straight from the input into the
// delivery buffer; small ones are copied out of a window that holds them and the small frames after them,
// so that a stream of tiny frames takes one read for many frames, not one each.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "es/es_stream.h"
#include "host/input_file.h"

class FrameReader {
  public:
    // Frames of this size or more are read straight into place.
    static constexpr std::uint32_t kStraight = 64 * 1024;
    // The most bytes one window read takes.
    static constexpr std::uint64_t kWindow = 256 * 1024;

    FrameReader(RandomAccessInput& input, const std::vector<EsFrame>& frames);
    // Frame k's bytes to `to`, which holds its size; false when the input cannot be read.
    bool Read(std::size_t k, std::uint8_t* to);
    // Reads of the input so far.
    std::uint64_t Reads() const { return reads_; }

  private:
    RandomAccessInput& input_;
    const std::vector<EsFrame>& frames_;
    std::unique_ptr<std::uint8_t[]> window_;
    std::uint64_t start_ = 0;   // input offset of the window's first byte
    std::uint64_t length_ = 0;  // bytes the window holds
    std::uint64_t reads_ = 0;
};
