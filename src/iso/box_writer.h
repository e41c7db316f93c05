// BoxWriter: the one code path that both measures and writes a box. With a null output it only counts;
// with a buffer it copies as well, so the size of a box and its bytes always come from the same calls.
// Every multi-byte value is stored big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Copies n bytes, only when both pointers are set and n > 0.
void CopyBytes(std::uint8_t* dest, const std::uint8_t* src, std::int64_t n);
// Stores the low 16 bits of v, high byte first; nothing for a null dest.
void PutBE16(std::uint8_t* dest, std::uint32_t v);
// Stores one byte; nothing for a null dest.
void PutByte(std::uint8_t* dest, std::uint32_t v);
void PutBE32(std::uint8_t* dest, std::uint32_t v);
// High 32 bits first, then the low 32 bits.
void PutBE64(std::uint8_t* dest, std::uint64_t v);

class BoxWriter {
  public:
    // A null `out` selects the measure pass.
    BoxWriter(std::uint8_t* out, std::int64_t capacity) : out_(out), capacity_(capacity < 0 ? 0 : capacity) {}

    bool Measuring() const { return out_ == nullptr; }
    // Where the next byte goes; null in the measure pass.
    std::uint8_t* Here() const { return out_ ? out_ + pos_ : nullptr; }
    std::int64_t Used() const { return pos_; }
    // Capacity left for a child writer, clamped to what a box size can say.
    std::int32_t Remaining() const;

    void U8(std::uint32_t v);
    void U16(std::uint32_t v);
    void U24(std::uint32_t v);
    void U32(std::uint32_t v);
    void U64(std::uint64_t v);
    void Type(const char (&fourcc)[5]);
    void Bytes(const std::uint8_t* src, std::size_t n);
    void Zeros(std::size_t n);

    // Stores a 32-bit value over bytes already written at `pos` (a count known only at the end).
    void PutU32At(std::int64_t pos, std::uint32_t v);

    // A box whose header is stored last: Open leaves room for size and type, Close stores them.
    std::int64_t Open();
    void Close(std::int64_t start, const char (&fourcc)[5]);

    // Takes over `n` bytes that a child writer put at Here(). In the write pass it checks (debug builds)
    // that the child's declared box size equals the bytes it wrote.
    void Advance(std::int32_t n);

    // Bytes written or measured; -1 when the capacity was exceeded or the size does not fit 31 bits.
    std::int32_t Result() const;

  private:
    bool Reserve(std::size_t n);

    std::uint8_t* out_;
    std::int64_t capacity_;
    std::int64_t pos_ = 0;
    bool failed_ = false;
};

// Debug check of the writers: the 32-bit size at the start of a written box equals the bytes written.
void CheckBoxSize(const std::uint8_t* box, std::int32_t written);

// Runs `fn(BoxWriter&)` twice, first measuring, then writing into a buffer of the measured size.
template <typename Fn>
std::vector<std::uint8_t> BuildBytes(Fn fn) {
    BoxWriter measure(nullptr, 0);
    fn(measure);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(measure.Used()));
    BoxWriter w(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    fn(w);
    return bytes;
}
