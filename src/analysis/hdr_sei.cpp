#include "analysis/hdr_sei.h"

namespace {

constexpr std::uint32_t kMasteringDisplay = 137;
constexpr std::uint32_t kContentLightLevel = 144;
constexpr std::uint32_t kMasteringDisplayBytes = 24;
constexpr std::uint32_t kContentLightLevelBytes = 4;
constexpr std::uint8_t kTrailingBits = 0x80;  // rbsp_trailing_bits: the stop bit and zero fill

// Reads the payload bytes in order, dropping each emulation-prevention byte (the 03 after 00 00), and
// never past `length`.
class EscapedReader {
  public:
    EscapedReader(const std::uint8_t* data, std::uint32_t length) : data_(data), length_(length) {}

    bool Byte(std::uint8_t& out) {
        if (zeros_ >= 2 && pos_ < length_ && data_[pos_] == 0x03) {
            ++pos_;
            zeros_ = 0;
        }
        if (pos_ >= length_) return false;
        out = data_[pos_++];
        zeros_ = out == 0 ? zeros_ + 1 : 0;
        return true;
    }

    // ff-coded value of an SEI message header: 0xFF bytes each add 255, the first other byte ends it.
    bool Coded(std::uint32_t& out) {
        std::uint64_t value = 0;
        std::uint8_t b = 0;
        do {
            if (!Byte(b)) return false;
            value += b;
        } while (b == 0xFF);
        // At most 255 a byte read, so a 64-bit sum cannot wrap; a value past 32 bits names no message.
        out = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
        return true;
    }

    bool U16(std::uint16_t& out) {
        std::uint8_t hi = 0;
        std::uint8_t lo = 0;
        if (!Byte(hi) || !Byte(lo)) return false;
        out = static_cast<std::uint16_t>(hi << 8 | lo);
        return true;
    }

    bool U32(std::uint32_t& out) {
        std::uint16_t hi = 0;
        std::uint16_t lo = 0;
        if (!U16(hi) || !U16(lo)) return false;
        out = std::uint32_t{hi} << 16 | lo;
        return true;
    }

    bool Skip(std::uint32_t n) {
        std::uint8_t b = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            if (!Byte(b)) return false;
        }
        return true;
    }

    // True when only the trailing bits are left.
    bool AtTrailingBits() const {
        return pos_ >= length_ || (pos_ + 1 == length_ && data_[pos_] == kTrailingBits);
    }

  private:
    const std::uint8_t* data_;
    std::uint32_t length_;
    std::uint32_t pos_ = 0;
    std::uint32_t zeros_ = 0;
};

bool ReadMastering(EscapedReader& r, MasteringDisplay& m) {
    for (auto& primary : m.primaries) {
        if (!r.U16(primary[0]) || !r.U16(primary[1])) return false;
    }
    return r.U16(m.whitePoint[0]) && r.U16(m.whitePoint[1]) && r.U32(m.maxLuminance) && r.U32(m.minLuminance);
}

bool ReadLightLevel(EscapedReader& r, ContentLightLevel& c) {
    return r.U16(c.maxContentLightLevel) && r.U16(c.maxPicAverageLightLevel);
}

}  // namespace

bool ReadHdrSei(const std::uint8_t* data, std::uint32_t length, HdrMetadata& out) {
    if (!data) return false;
    EscapedReader r(data, length);
    bool took = false;
    while (!r.AtTrailingBits()) {
        std::uint32_t type = 0;
        std::uint32_t size = 0;
        if (!r.Coded(type) || !r.Coded(size)) break;
        if (type == kMasteringDisplay && size == kMasteringDisplayBytes) {
            MasteringDisplay m;
            if (!ReadMastering(r, m)) break;
            out.mastering = m;
            out.masteringPresent = true;
            took = true;
        } else if (type == kContentLightLevel && size == kContentLightLevelBytes) {
            ContentLightLevel c;
            if (!ReadLightLevel(r, c)) break;
            out.lightLevel = c;
            out.lightLevelPresent = true;
            took = true;
        } else if (!r.Skip(size)) {
            break;
        }
    }
    return took;
}
