// ByteRing: the fixed-size circular byte buffer behind a DataQueue.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// The cache line of the targets. What one thread writes for every sample goes on a line of its own, so
// that the other thread's reads and writes do not take the line away from it each time.
inline constexpr std::size_t kCacheLineSize = 64;

// Where stored bytes lie in the buffer: `first` runs up to the buffer's end, `second` goes on from its start
// (empty unless the bytes wrap round).
struct RingSpans {
    const std::uint8_t* first = nullptr;
    std::uint32_t firstSize = 0;
    const std::uint8_t* second = nullptr;
    std::uint32_t secondSize = 0;
};

// One producer writes and one consumer reads at the same time without a lock: the producer owns the write
// index, the consumer the read index, and each publishes its index after moving the bytes. One byte always
// stays free, so a ring of `size` bytes holds at most size - 1 and a full ring never looks empty.
class ByteRing {
  public:
    // Allocates `size` bytes (at least 1) and empties the ring. False when the buffer cannot be allocated.
    bool Create(std::uint32_t size);

    std::uint32_t Used() const;
    // Bytes that can still be written.
    std::uint32_t Room() const { return size_ == 0 ? 0 : size_ - 1 - Used(); }

    // Copies all n bytes in, or nothing when there is no room for all of them. Returns the bytes written.
    std::uint32_t Write(const std::uint8_t* source, std::uint32_t n);
    // Where the next n stored bytes lie, left in place for the consumer to use where they are; they stay
    // valid until Discard frees them. False when fewer are stored.
    bool Front(std::uint32_t n, RingSpans* spans) const;
    // Frees the next n stored bytes, or nothing when fewer are stored. Returns the bytes freed.
    std::uint32_t Discard(std::uint32_t n);
    // Moves both indices of an empty ring back to its start, so that the next bytes go where the last
    // ones went and only the front of the buffer stays in use. Only while neither side can move.
    void Rewind();

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::uint32_t size_ = 0;
    alignas(kCacheLineSize) std::atomic<std::uint32_t> write_{0};
    alignas(kCacheLineSize) std::atomic<std::uint32_t> read_{0};
};
