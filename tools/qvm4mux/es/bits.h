// Bit-level reading for the host's stream readers. Reads past the end yield zeros and set a flag, so a
// parser can read a whole header and check `ok()` once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class Bits {
  public:
    Bits(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint32_t u(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    bool flag() { return bit() != 0; }
    // Exp-Golomb; more than 31 leading zeros is not a valid code and fails the reader.
    std::uint32_t ue() {
        int zeros = 0;
        while (bit() == 0) {
            if (++zeros > 31 || !ok_) {
                ok_ = false;
                return 0;
            }
        }
        return zeros == 0 ? 0 : ((1u << zeros) - 1) + u(zeros);
    }
    std::int32_t se() {
        const std::uint32_t k = ue();
        return (k & 1) ? static_cast<std::int32_t>((k + 1) / 2) : -static_cast<std::int32_t>(k / 2);
    }
    void skip(std::size_t n) {
        for (std::size_t i = 0; i < n && ok_; ++i) bit();
    }
    bool ok() const { return ok_; }
    std::size_t bitPos() const { return pos_; }

  private:
    std::uint32_t bit() {
        if (pos_ >= size_ * 8) {
            ok_ = false;
            return 0;
        }
        const std::uint32_t b = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
        ++pos_;
        return b;
    }
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// NAL payload without its emulation-prevention bytes (00 00 03 -> 00 00): a 03 goes when the two bytes
// before it are zeros (zeros are never dropped, so they are the output's too). Found with memchr, the
// bytes between taken whole.
inline void Unescape(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>* out) {
    out->clear();
    std::size_t taken = 0;
    for (std::size_t i = 2; i < n;) {
        const auto* three = static_cast<const std::uint8_t*>(std::memchr(p + i, 3, n - i));
        if (three == nullptr) break;
        const auto at = static_cast<std::size_t>(three - p);
        if (p[at - 1] == 0 && p[at - 2] == 0) {
            out->insert(out->end(), p + taken, p + at);
            taken = at + 1;
        }
        i = at + 1;
    }
    out->insert(out->end(), p + taken, p + n);
}
