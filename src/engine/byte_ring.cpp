/*
 * Moves bytes through a circular buffer with two indices, both kept below size_. Write copies and
 * then advances write_; Front shows stored bytes in place and Discard advances read_ past them.
 * Each side loads its own index relaxed and sees the other's through Used, whose acquire loads
 * pair with the release stores.
 */
#include "engine/byte_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

bool ByteRing::Create(std::uint32_t size) {
    if (size == 0) return false;
    // Held apart until it succeeds, so a failed allocation leaves the old ring as it was.
    std::unique_ptr<std::uint8_t[]> fresh(new (std::nothrow) std::uint8_t[size]);
    if (!fresh) return false;
    bytes_ = std::move(fresh);
    size_ = size;
    write_.store(0, std::memory_order_relaxed);
    read_.store(0, std::memory_order_relaxed);
    return true;
}

std::uint32_t ByteRing::Used() const {
    if (size_ == 0) return 0;
    const std::uint64_t w = write_.load(std::memory_order_acquire);
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    // Adding size_ keeps the difference from going negative: size 8, w = 2, r = 6 gives 4.
    return static_cast<std::uint32_t>((w + size_ - r) % size_);
}

std::uint32_t ByteRing::Write(const std::uint8_t* source, std::uint32_t n) {
    if (n == 0 || source == nullptr || n > Room()) return 0;
    const std::uint32_t w = write_.load(std::memory_order_relaxed);
    // With size 8, w = 6 and n = 4, two bytes go to the end and two to the start, and write_
    // becomes 2.
    const std::uint32_t first = std::min(n, size_ - w);
    std::memcpy(bytes_.get() + w, source, first);
    std::memcpy(bytes_.get(), source + first, n - first);
    write_.store(static_cast<std::uint32_t>((static_cast<std::uint64_t>(w) + n) % size_),
                 std::memory_order_release);
    return n;
}

bool ByteRing::Front(std::uint32_t n, RingSpans* spans) const {
    if (spans == nullptr || size_ == 0 || n > Used()) return false;
    const std::uint32_t r = read_.load(std::memory_order_relaxed);
    const std::uint32_t first = std::min(n, size_ - r);
    *spans = RingSpans{bytes_.get() + r, first, bytes_.get(), n - first};
    return true;
}

std::uint32_t ByteRing::Discard(std::uint32_t n) {
    if (n == 0 || n > Used()) return 0;
    const std::uint32_t r = read_.load(std::memory_order_relaxed);
    read_.store(static_cast<std::uint32_t>((static_cast<std::uint64_t>(r) + n) % size_),
                std::memory_order_release);
    return n;
}

void ByteRing::Rewind() {
    if (Used() != 0) return;
    write_.store(0, std::memory_order_release);
    read_.store(0, std::memory_order_release);
}
