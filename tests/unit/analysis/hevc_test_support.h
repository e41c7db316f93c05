// Test helpers for the HEVC analysis: a bit writer with Exp-Golomb codes, emulation prevention, NAL
// unit framing, fixture reading and a plain start-code splitter written independently of the code under
// test.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hevc_test {

using Bytes = std::vector<std::uint8_t>;

class BitWriter {
  public:
    BitWriter& Bits(std::uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            Bit(static_cast<int>((value >> i) & 1));
        }
        return *this;
    }
    BitWriter& Bit(int b) {
        if (bit_ == 0) {
            bytes_.push_back(0);
        }
        if (b != 0) {
            bytes_.back() |= static_cast<std::uint8_t>(0x80 >> bit_);
        }
        bit_ = (bit_ + 1) % 8;
        return *this;
    }
    BitWriter& Flag(bool b) { return Bit(b ? 1 : 0); }
    BitWriter& Ue(std::uint64_t v) {
        const std::uint64_t code = v + 1;
        int len = 0;
        while ((code >> len) > 1) {
            ++len;
        }
        Bits(0, len);
        return Bits(code, len + 1);
    }
    BitWriter& Se(std::int64_t v) {
        return Ue(v > 0 ? static_cast<std::uint64_t>(2 * v - 1) : static_cast<std::uint64_t>(-2 * v));
    }
    // rbsp_trailing_bits
    Bytes Finish() {
        Bit(1);
        while (bit_ != 0) {
            Bit(0);
        }
        return bytes_;
    }
    Bytes Raw() const { return bytes_; }

  private:
    Bytes bytes_;
    int bit_ = 0;
};

// Inserts emulation-prevention bytes as an encoder does.
inline Bytes Escape(const Bytes& rbsp) {
    Bytes out;
    int zeros = 0;
    for (std::uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// A NAL unit: two-byte header (layer 0, temporal id 0) and the escaped payload.
inline Bytes Nal(std::uint32_t type, const Bytes& rbsp) {
    Bytes out{static_cast<std::uint8_t>(type << 1), 0x01};
    const Bytes escaped = Escape(rbsp);
    out.insert(out.end(), escaped.begin(), escaped.end());
    return out;
}

inline Bytes AnnexB(const std::vector<Bytes>& nals, bool fourByteCodes = true) {
    Bytes out;
    for (const Bytes& n : nals) {
        if (fourByteCodes) {
            out.push_back(0);
        }
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string HevcFixture(const std::string& name) {
    return std::string(QVM_FIXTURES) + "/hevc/" + name;
}

inline const std::vector<std::string>& HevcFixtureNames() {
    static const std::vector<std::string> names = {"main_vui_timing.265",      "main_no_vui_timing.265",
                                                   "main10_hrd_sublayers.265", "main422_10_scaling.265",
                                                   "fields_tff.265",           "main_vps_timing.265"};
    return names;
}

// One NAL unit of an Annex B stream: where its start code (the 00 00 01 part) begins and where its
// header and end are.
struct NalSpan {
    std::size_t startCode;
    std::size_t header;
    std::size_t end;  // excludes the leading zero of a following 4-byte start code
    std::uint32_t Type(const Bytes& s) const { return (s[header] >> 1) & 63; }
};

inline std::vector<NalSpan> SplitNals(const Bytes& s) {
    std::vector<std::size_t> codes;
    for (std::size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            codes.push_back(i);
        }
    }
    std::vector<NalSpan> nals;
    for (std::size_t k = 0; k < codes.size(); ++k) {
        std::size_t end = k + 1 < codes.size() ? codes[k + 1] : s.size();
        while (end > codes[k] + 3 && k + 1 < codes.size() && s[end - 1] == 0) {
            --end;  // zero bytes before the next start code belong to it
        }
        nals.push_back({codes[k], codes[k] + 3, end});
    }
    return nals;
}

// The unescaped payload of a NAL unit after its two-byte header.
inline Bytes Rbsp(const Bytes& s, const NalSpan& n) {
    Bytes out;
    int zeros = 0;
    for (std::size_t i = n.header + 2; i < n.end; ++i) {
        if (zeros >= 2 && s[i] == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(s[i]);
        zeros = s[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

}  // namespace hevc_test
