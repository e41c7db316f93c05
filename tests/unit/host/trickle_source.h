// Byte sources for the readers' tests that hand out their bytes a few at a time, so that every start
// code, header and request crosses the edge of a read somewhere.
#pragma once

#include <algorithm>
#include <utility>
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

// A source that lends its bytes in blocks of the sizes given in turn, as the read-ahead does, and spoils
// each block (its room too) once it is no longer the borrower's: a window that keeps using one sees
// wrong bytes.
class LendingSource : public ByteSource {
  public:
    LendingSource(const Bytes& bytes, std::vector<std::size_t> sizes) : bytes_(bytes), sizes_(std::move(sizes)) {
        const std::size_t largest = *std::max_element(sizes_.begin(), sizes_.end());
        for (Bytes& b : blocks_) b.assign(kLendRoom + largest, kSpoilt);
    }
    std::size_t Read(std::uint8_t* to, std::size_t n) override {
        const std::size_t take = std::min(n, bytes_.size() - done_);
        std::copy_n(bytes_.data() + done_, take, to);
        done_ += take;
        return take;
    }
    bool Lends() const override { return true; }
    std::uint8_t* Lend(std::size_t* size) override {
        if (calls_ >= 2) std::fill(blocks_[(calls_ - 2) % 3].begin(), blocks_[(calls_ - 2) % 3].end(), kSpoilt);
        Bytes& block = blocks_[calls_ % 3];
        *size = std::min(sizes_[calls_ % sizes_.size()], bytes_.size() - done_);
        ++calls_;
        if (*size == 0) return nullptr;
        std::copy_n(bytes_.data() + done_, *size, block.data() + kLendRoom);
        done_ += *size;
        return block.data() + kLendRoom;
    }

  private:
    static constexpr std::uint8_t kSpoilt = 0xEE;
    const Bytes& bytes_;
    std::vector<std::size_t> sizes_;
    Bytes blocks_[3];
    std::size_t calls_ = 0;
    std::size_t done_ = 0;
};
