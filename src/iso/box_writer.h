// BoxWriter: the one code path that measures and writes boxes. Boxes nest: each writer function starts
// its box inside the one its caller opened and ends it after its children, in file order. With a null
// output the writer only counts; with a caller's buffer it also copies; with no buffer given it grows its
// own, so a box whose size is known only after writing is built once. Every multi-byte value is stored
// big-endian.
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
    // Writes into a buffer of its own that grows as needed, for boxes whose size is known only once
    // written; TakeBytes hands the result over.
    BoxWriter() : grows_(true) {}
    // A null `out` selects the measure pass.
    BoxWriter(std::uint8_t* out, std::int64_t capacity) : out_(out), capacity_(capacity < 0 ? 0 : capacity) {}

    bool Measuring() const { return out_ == nullptr && !grows_; }
    std::int64_t Used() const { return pos_; }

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

    // Boxes nest: Start writes the header of a box inside the one open, End stores its size once its
    // content is written. Every Start is matched by an End before Result is taken.
    void Start(const char (&fourcc)[5]);
    void End();

    // A place to come back to, when content written after it is to be left out after all. A growing
    // writer that ran out of memory after the mark is sound again at it (what it holds is unchanged by the
    // failed growth); a capacity failure is not taken back.
    struct Mark {
        std::int64_t pos = 0;
        std::size_t depth = 0;
        bool failed = false;
    };
    Mark Position() const { return {pos_, open_.size(), failed_}; }
    void Rewind(const Mark& mark);
    bool Failed() const { return failed_; }

    // Bytes written or measured; -1 when the capacity was exceeded, the size does not fit 31 bits, or a
    // box is still open.
    std::int32_t Result() const;
    // The bytes of a growing writer; empty when writing failed.
    std::vector<std::uint8_t> TakeBytes();

  private:
    bool Reserve(std::size_t n);
    std::uint8_t* At() const { return out_ ? out_ + pos_ : nullptr; }

    std::vector<std::uint8_t> grown_;
    bool grows_ = false;
    std::uint8_t* out_ = nullptr;
    std::int64_t capacity_ = 0;
    std::int64_t pos_ = 0;
    bool failed_ = false;
    std::vector<std::int64_t> open_;  // starts of the boxes not yet ended
};

// Runs `fn(BoxWriter&)` into a caller's buffer (a null `out` measures): the bytes written, -1 when `fn`
// says the box cannot be written or the bytes do not fit.
template <typename Fn>
std::int32_t WriteInto(std::uint8_t* out, std::int32_t capacity, Fn fn) {
    BoxWriter w(out, capacity);
    if (!fn(w)) return -1;
    return w.Result();
}

// Runs `fn(BoxWriter&)` once into a growing buffer.
template <typename Fn>
std::vector<std::uint8_t> BuildBytes(Fn fn) {
    BoxWriter w;
    fn(w);
    return w.TakeBytes();
}
