// Bit reader for HEVC parameter sets: a small ring of bytes read most significant bit first. Reading past
// the loaded bytes gives short values (bits that are not there are simply missing), never stale data.
#pragma once

#include <cstdint>
#include <memory>

class HevcBitRing {
  public:
    // The parameter-set parsers use rings of this size.
    static constexpr std::int32_t kParamSetCapacity = 256;

    // Allocates the buffer; if that fails the ring has capacity 0 and every read gives 0.
    explicit HevcBitRing(std::int32_t capacity);
    HevcBitRing(const HevcBitRing&) = delete;
    HevcBitRing& operator=(const HevcBitRing&) = delete;

    std::int32_t Capacity() const { return capacity_; }

    // Appends bytes at the write index. A ring never overwrites unread bytes: at most capacity - 1 bytes
    // can wait to be read (a full ring would look empty), and bytes beyond that room are not taken.
    // Returns the number of bytes taken.
    std::int32_t LoadBytes(const std::uint8_t* data, std::int32_t count);

    // The next n bits, right-aligned. When the ring runs empty the bits read so far are returned, not
    // padded. n < 1 gives 0; for n > 32 only the last 32 bits read are kept.
    std::uint32_t ReadBits(std::int32_t n);

    // Exp-Golomb codes. A code that runs past the end of the data gives 0, as does any code whose value
    // does not fit 32 bits (32 or more leading zeros).
    std::uint32_t ReadUE();
    std::int32_t ReadSE();

    bool Empty() const { return readIndex_ == writeIndex_ && bitsLeft_ == 0; }

  private:
    std::int32_t Pending() const;

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::int32_t capacity_ = 0;
    std::int32_t writeIndex_ = 0;
    std::int32_t readIndex_ = 0;
    std::uint8_t current_ = 0;  // unread bits at the top
    std::int32_t bitsLeft_ = 0;
};

// Copies the first min(length, targetCapacity) bytes of a NAL unit (source at its two-byte header) into
// target and removes emulation-prevention bytes from the fifth byte on; an embedded start code (00 00 01)
// ends the unit. Returns the unescaped length. Null pointers give 0.
std::uint32_t UnescapeHevcNal(const std::uint8_t* source, std::uint32_t length, std::uint8_t* target,
                              std::uint32_t targetCapacity);
