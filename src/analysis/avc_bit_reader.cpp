#include "analysis/avc_bit_reader.h"

namespace {
// ue(v) codes with more leading zeros do not fit 32 bits.
constexpr std::uint32_t kMaxLeadingZeros = 32;
}  // namespace

void AvcBitReader::Init(const std::uint8_t* data, std::int32_t length) {
    position_ = data;
    bytesLeft_ = (data && length > 0) ? length : 0;
    dataBitsLeft_ = static_cast<std::int64_t>(bytesLeft_) * 8;
    exhausted_ = false;
    currentWord_ = FetchWord();
    nextWord_ = FetchWord();
    bitsLeft_ = 32;
}

// Up to four bytes big-endian; a short tail is padded with zero bytes, no bytes give 0.
std::uint32_t AvcBitReader::FetchWord() {
    std::uint32_t word = 0;
    const std::int32_t take = bytesLeft_ < 4 ? bytesLeft_ : 4;
    for (std::int32_t i = 0; i < 4; ++i) {
        word = (word << 8) | (i < take ? position_[i] : 0u);
    }
    if (take > 0) position_ += take;
    bytesLeft_ -= take;
    return word;
}

std::uint32_t AvcBitReader::ReadBits(int n) {
    if (n < 1 || n > 32) return 0;
    // The unread bits are the low bitsLeft_ bits of the current word followed by the next word.
    const std::uint64_t window = (static_cast<std::uint64_t>(currentWord_) << 32) | nextWord_;
    const std::uint64_t mask = (std::uint64_t{1} << n) - 1;
    const auto value = static_cast<std::uint32_t>((window >> (bitsLeft_ + 32 - n)) & mask);
    bitsLeft_ -= n;
    if (bitsLeft_ <= 0) {
        currentWord_ = nextWord_;
        nextWord_ = FetchWord();
        bitsLeft_ += 32;
    }
    dataBitsLeft_ -= n;
    if (dataBitsLeft_ < 0) {
        dataBitsLeft_ = 0;
        exhausted_ = true;
    }
    return value;
}

std::uint32_t AvcBitReader::ReadUE() {
    std::uint32_t zeros = 0;
    while (ReadBits(1) == 0) {
        if (exhausted_) return 0;  // the code runs past the end of the data
        if (++zeros > kMaxLeadingZeros) return 0;
    }
    if (zeros == 0) return 0;
    const std::uint32_t suffix = ReadBits(static_cast<int>(zeros));
    if (zeros == kMaxLeadingZeros) return 0;
    return ((std::uint32_t{1} << zeros) - 1) + suffix;
}

std::int32_t AvcBitReader::ReadSE() {
    const std::uint32_t k = ReadUE();
    const auto magnitude = static_cast<std::int32_t>(k / 2 + (k & 1));  // (k + 1) / 2 without overflow
    return (k & 1) ? magnitude : -magnitude;
}
