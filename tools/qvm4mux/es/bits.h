// Bit-level reading for the host's stream readers. Reads past the end yield zeros and set a flag, so a
// parser can read a whole header and check `ok()` once.
#pragma once

#include <cstddef>
#include <cstdint>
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

// NAL payload without its emulation-prevention bytes (00 00 03 -> 00 00).
inline std::vector<std::uint8_t> Unescape(const std::uint8_t* p, std::size_t n) {
    std::vector<std::uint8_t> out;
    out.reserve(n);
    int zeros = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (zeros >= 2 && p[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = p[i] == 0 ? zeros + 1 : 0;
        out.push_back(p[i]);
    }
    return out;
}

// A NAL unit of an Annex B byte stream: where its start code begins and where its header byte is.
struct NalUnit {
    std::size_t start = 0;    // first byte of the start code
    std::size_t payload = 0;  // first byte after the start code
    std::size_t end = 0;      // one past the last byte (trailing zeros of the next start code excluded)
};

inline std::vector<NalUnit> SplitAnnexB(const std::vector<std::uint8_t>& b) {
    std::vector<NalUnit> nals;
    const std::size_t n = b.size();
    std::size_t i = 0;
    auto isStart = [&](std::size_t p) { return p + 3 <= n && b[p] == 0 && b[p + 1] == 0 && b[p + 2] == 1; };
    while (i + 3 <= n && !isStart(i)) ++i;
    while (i + 3 <= n) {
        NalUnit u;
        u.start = (i > 0 && b[i - 1] == 0) ? i - 1 : i;
        if (!nals.empty() && nals.back().end > u.start) nals.back().end = u.start;
        u.payload = i + 3;
        std::size_t j = u.payload;
        while (j + 3 <= n && !isStart(j)) ++j;
        u.end = j + 3 <= n ? j : n;
        // Trailing zero bytes belong to the next start code (or are stream padding).
        while (u.end > u.payload && b[u.end - 1] == 0) --u.end;
        nals.push_back(u);
        i = j;
    }
    return nals;
}
