// An input from its first byte again, for a second front-to-back scan: read where it lies (the file, or the
// copy of a stream that could be read only once), in the pieces the scan's window asks for.
#pragma once

#include <cstdint>

#include "es/byte_window.h"
#include "host/input_file.h"

class ReplaySource : public ByteSource {
  public:
    // `size`: the input's size as the first scan found it.
    ReplaySource(RandomAccessInput& input, std::uint64_t size) : input_(input), size_(size) {}
    std::size_t Read(std::uint8_t* to, std::size_t n) override;
    bool Failed() const override { return failed_; }

  private:
    RandomAccessInput& input_;
    std::uint64_t size_;
    std::uint64_t at_ = 0;
    bool failed_ = false;
};
