// Builds H.264 syntax bit by bit for the parser tests: fixed-width fields, Exp-Golomb codes, the RBSP
// stop bit, and the emulation-prevention bytes a NAL unit needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class AvcBitWriter {
  public:
    AvcBitWriter& U(int n, std::uint64_t v) {
        for (int i = n - 1; i >= 0; --i) Bit(static_cast<int>((v >> i) & 1));
        return *this;
    }
    AvcBitWriter& Ue(std::uint64_t v) {
        const std::uint64_t code = v + 1;
        int bits = 0;
        while ((code >> bits) > 1) ++bits;
        U(bits, 0);
        return U(bits + 1, code);
    }
    AvcBitWriter& Se(std::int64_t v) {
        return Ue(v > 0 ? 2 * static_cast<std::uint64_t>(v) - 1 : 2 * static_cast<std::uint64_t>(-v));
    }
    // A string of '0' and '1'; other characters are ignored so that groups can be spaced.
    AvcBitWriter& Bits(const std::string& s) {
        for (char c : s) {
            if (c == '0' || c == '1') Bit(c - '0');
        }
        return *this;
    }
    // rbsp_trailing_bits(): the stop bit, then zeros to the byte boundary.
    AvcBitWriter& Trailing() {
        Bit(1);
        while (bitCount_ % 8) Bit(0);
        return *this;
    }
    // The bits so far, the last byte padded with zeros.
    std::vector<std::uint8_t> Bytes() const { return bytes_; }

    // The NAL unit: header byte, then the RBSP with emulation prevention applied.
    std::vector<std::uint8_t> Nal(std::uint8_t header) const {
        std::vector<std::uint8_t> out{header};
        int zeros = 0;
        for (std::uint8_t b : bytes_) {
            if (zeros == 2 && b <= 3) {
                out.push_back(0x03);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

  private:
    void Bit(int b) {
        if (bitCount_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (bitCount_ % 8));
        ++bitCount_;
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t bitCount_ = 0;
};
