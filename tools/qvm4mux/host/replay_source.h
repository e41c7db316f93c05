// An input from its first byte again, for a second front-to-back scan: read where it lies (the file, or the
// copy of a stream that could be read only once), in the pieces the read-ahead's readers ask for.
#pragma once

#include <cstdint>

#include "host/input_file.h"

class ReplaySource : public PositionalSource {
  public:
    // `size`: the input's size as the first scan found it.
    ReplaySource(RandomAccessInput& input, std::uint64_t size) : input_(input), size_(size) {}
    // Ends at `size`; an input now shorter than that fails.
    std::size_t ReadPiece(std::uint64_t offset, std::uint8_t* to, std::size_t n, bool* failed) override;

  private:
    RandomAccessInput& input_;
    const std::uint64_t size_;
};
