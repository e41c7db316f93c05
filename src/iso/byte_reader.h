// Checked reading of stored bytes: box types, big- and little-endian loads, and a reader over one region
// whose every read first checks the bytes that remain. Every parser of file bytes (movie headers, the side
// file, the host's summary and dump) reads through these, so a count or length taken from the file can
// never move a read past the region that holds it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

constexpr std::uint32_t FourCC(const char (&s)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
}

// The value of the `bytes` (at most 8) bytes at `p`; the caller has checked that they are there.
constexpr std::uint64_t LoadBE(const std::uint8_t* p, std::size_t bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}
constexpr std::uint64_t LoadLE(const std::uint8_t* p, std::size_t bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = bytes; i > 0; --i) v = (v << 8) | p[i - 1];
    return v;
}
constexpr std::uint32_t LoadBE32(const std::uint8_t* p) { return static_cast<std::uint32_t>(LoadBE(p, 4)); }
constexpr std::uint64_t LoadBE64(const std::uint8_t* p) { return LoadBE(p, 8); }

// Reader over one region. Every read reports success; a failed read leaves the position unchanged.
class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(data ? size : 0) {}

    bool HasBytes(std::size_t n) const { return n <= size_ - pos_; }
    std::size_t Remaining() const { return size_ - pos_; }
    std::size_t Pos() const { return pos_; }
    const std::uint8_t* Here() const { return data_ + pos_; }

    [[nodiscard]] bool Skip(std::size_t n) {
        if (!HasBytes(n)) return false;
        pos_ += n;
        return true;
    }
    void SkipToEnd() { pos_ = size_; }
    // Steps over the next `n` bytes when they equal `expected`.
    [[nodiscard]] bool Match(const std::uint8_t* expected, std::size_t n) {
        if (!HasBytes(n) || !std::equal(expected, expected + n, data_ + pos_)) return false;
        pos_ += n;
        return true;
    }

    [[nodiscard]] bool U8(std::uint8_t* v) { return Read(1, false, v); }
    [[nodiscard]] bool U16(std::uint16_t* v) { return Read(2, false, v); }
    [[nodiscard]] bool U24(std::uint32_t* v) { return Read(3, false, v); }
    [[nodiscard]] bool U32(std::uint32_t* v) { return Read(4, false, v); }
    [[nodiscard]] bool U64(std::uint64_t* v) { return Read(8, false, v); }
    // A big-endian value of `bytes` (at most 8) bytes.
    [[nodiscard]] bool BE(std::size_t bytes, std::uint64_t* v) { return Read(bytes, false, v); }

    [[nodiscard]] bool LE32(std::uint32_t* v) { return Read(4, true, v); }
    [[nodiscard]] bool LE64(std::uint64_t* v) { return Read(8, true, v); }
    // A little-endian value of `bytes` (at most 8) bytes.
    [[nodiscard]] bool LE(std::size_t bytes, std::uint64_t* v) { return Read(bytes, true, v); }

  private:
    template <typename T>
    bool Read(std::size_t n, bool little, T* v) {
        if (!HasBytes(n)) return false;
        *v = static_cast<T>(little ? LoadLE(data_ + pos_, n) : LoadBE(data_ + pos_, n));
        pos_ += n;
        return true;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Leaves the enclosing parse function with false when a check or read fails.
#define RCHECK(x)               \
    do {                        \
        if (!(x)) return false; \
    } while (0)
