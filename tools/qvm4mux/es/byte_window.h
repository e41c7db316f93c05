// Forward-only reading of an input in bounded pieces: the readers look at a few bytes (or one header) at a
// time and never go back before what they asked for last, so the window holds only what is in reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Where the bytes come from: a file, a pipe, memory.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to `n` bytes into `to`; 0 at the end of the input (or after a failure, which Failed reports).
    virtual std::size_t Read(std::uint8_t* to, std::size_t n) = 0;
    virtual bool Failed() const { return false; }

    // A source that reads into blocks of its own can lend them, so that a window takes their bytes where
    // they are instead of a copy. Before a lent block's bytes lie kLendRoom bytes its borrower may write
    // (to put what it still holds in front of them).
    static constexpr std::size_t kLendRoom = std::size_t{1} << 20;
    virtual bool Lends() const { return false; }
    // The next block's bytes and their count; null at the end of the input (or after a failure). The
    // block stays the borrower's until the second call after the one that lent it.
    virtual std::uint8_t* Lend(std::size_t* size) {
        *size = 0;
        return nullptr;
    }
};

class MemorySource : public ByteSource {
  public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit MemorySource(const std::vector<std::uint8_t>& bytes)
        : MemorySource(bytes.data(), bytes.size()) {}
    std::size_t Read(std::uint8_t* to, std::size_t n) override;

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t done_ = 0;
};

class ByteWindow {
  public:
    // Each refill asks the source for this much.
    static constexpr std::size_t kChunk = std::size_t{1} << 20;
    // The most one request may span.
    static constexpr std::size_t kLargestRequest = std::size_t{4} << 20;

    explicit ByteWindow(ByteSource& source) : source_(source) {}
    ByteWindow(const ByteWindow&) = delete;
    ByteWindow& operator=(const ByteWindow&) = delete;

    // The `n` bytes at `pos`, or null when the input ends first (or `n` is beyond the largest request).
    // Bytes before `pos` may be dropped; `pos` must not lie before an earlier request's position.
    const std::uint8_t* Get(std::uint64_t pos, std::size_t n);
    bool Has(std::uint64_t pos, std::size_t n) { return Get(pos, n) != nullptr; }
    // The bytes held from `pos` on, as a pointer and *count, reading more first when fewer than `least`
    // are held; *count is below `least` only at the end of the input.
    const std::uint8_t* Span(std::uint64_t pos, std::size_t* count, std::size_t least = 1);
    // Reads to the end of the input and returns its size.
    std::uint64_t Size();
    // The input's size when its end has been reached, else 0.
    std::uint64_t KnownSize() const { return ended_ ? base_ + held_ : 0; }
    bool Failed() const { return source_.Failed(); }

  private:
    // Drops bytes before `keep` and reads until `want` bytes from `keep` are held or the input ends.
    void Fill(std::uint64_t keep, std::size_t want);
    // Fill over a lending source: the bytes kept go in front of the next block's, or, when they are
    // more than its room takes, everything is copied into buffer_.
    void FillLent(std::uint64_t keep, std::size_t want);

    ByteSource& source_;
    std::vector<std::uint8_t> buffer_;
    const std::uint8_t* data_ = nullptr;  // the held bytes: in buffer_ or in a lent block
    std::uint64_t base_ = 0;              // input position of data_[0]
    std::size_t held_ = 0;                // bytes at data_ that hold input
    bool ended_ = false;
};
