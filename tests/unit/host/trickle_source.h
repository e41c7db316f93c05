// A byte source for the readers' tests that hands out its bytes a few at a time, so that every start code,
// header and request crosses the edge of a read somewhere.
#pragma once

#include <algorithm>
#include <vector>

#include "es/byte_window.h"

using Bytes = std::vector<std::uint8_t>;

class TrickleSource : public ByteSource {
  public:
    TrickleSource(const Bytes& bytes, std::size_t most) : bytes_(bytes), most_(most) {}
    std::size_t Read(std::uint8_t* to, std::size_t n) override {
        const std::size_t take = std::min({n, most_, bytes_.size() - done_});
        std::copy_n(bytes_.data() + done_, take, to);
        done_ += take;
        most_ = most_ % 7 + 1;  // 1 to 7 bytes, varying
        return take;
    }

  private:
    const Bytes& bytes_;
    std::size_t most_;
    std::size_t done_ = 0;
};
