// Bit reader for H.264 parameter sets: most significant bit first, over 32-bit words fetched ahead.
// Bits beyond the end of the data read as 0; an Exp-Golomb code that runs past the end reads as 0.
#pragma once

#include <cstdint>

class AvcBitReader {
  public:
    // Starts reading `length` bytes at `data` (a null pointer reads as no bytes).
    void Init(const std::uint8_t* data, std::int32_t length);

    // The next n bits, 1 <= n <= 32 (other counts give 0 and read nothing).
    std::uint32_t ReadBits(int n);
    std::uint32_t ReadUE();
    std::int32_t ReadSE();

    // Set once a read has taken bits beyond the end of the data.
    bool Exhausted() const { return exhausted_; }

  private:
    std::uint32_t FetchWord();

    std::int32_t bitsLeft_ = 0;  // unread bits of currentWord_, 1 to 32 between reads
    std::uint32_t currentWord_ = 0;
    std::uint32_t nextWord_ = 0;
    const std::uint8_t* position_ = nullptr;  // next byte to fetch
    std::int32_t bytesLeft_ = 0;              // bytes not yet fetched
    std::int64_t dataBitsLeft_ = 0;           // unread bits that came from the data
    bool exhausted_ = false;
};
