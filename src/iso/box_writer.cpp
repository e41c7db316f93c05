#include "iso/box_writer.h"

#include <cassert>
#include <cstring>

#include "iso/byte_reader.h"

void CopyBytes(std::uint8_t* dest, const std::uint8_t* src, std::int64_t n) {
    if (dest && src && n > 0) std::memcpy(dest, src, static_cast<std::size_t>(n));
}

void PutBE16(std::uint8_t* dest, std::uint32_t v) {
    if (!dest) return;
    dest[0] = static_cast<std::uint8_t>(v >> 8);
    dest[1] = static_cast<std::uint8_t>(v);
}

void PutByte(std::uint8_t* dest, std::uint32_t v) {
    if (dest) dest[0] = static_cast<std::uint8_t>(v);
}

void PutBE32(std::uint8_t* dest, std::uint32_t v) {
    if (!dest) return;
    PutBE16(dest, v >> 16);
    PutBE16(dest + 2, v);
}

void PutBE64(std::uint8_t* dest, std::uint64_t v) {
    if (!dest) return;
    PutBE32(dest, static_cast<std::uint32_t>(v >> 32));
    PutBE32(dest + 4, static_cast<std::uint32_t>(v));
}

std::int32_t BoxWriter::Remaining() const {
    if (Measuring()) return 0x7FFFFFFF;
    const std::int64_t left = capacity_ - pos_;
    if (left <= 0) return 0;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(left);
}

bool BoxWriter::Reserve(std::size_t n) {
    if (failed_) return false;
    if (!Measuring() && static_cast<std::uint64_t>(capacity_ - pos_) < n) {
        failed_ = true;
        return false;
    }
    return true;
}

void BoxWriter::U8(std::uint32_t v) {
    if (!Reserve(1)) return;
    PutByte(Here(), v);
    pos_ += 1;
}

void BoxWriter::U16(std::uint32_t v) {
    if (!Reserve(2)) return;
    PutBE16(Here(), v);
    pos_ += 2;
}

void BoxWriter::U24(std::uint32_t v) {
    U8(v >> 16);
    U16(v);
}

void BoxWriter::U32(std::uint32_t v) {
    if (!Reserve(4)) return;
    PutBE32(Here(), v);
    pos_ += 4;
}

void BoxWriter::U64(std::uint64_t v) {
    if (!Reserve(8)) return;
    PutBE64(Here(), v);
    pos_ += 8;
}

void BoxWriter::Type(const char (&fourcc)[5]) {
    Bytes(reinterpret_cast<const std::uint8_t*>(fourcc), 4);
}

void BoxWriter::Bytes(const std::uint8_t* src, std::size_t n) {
    if (n == 0 || !Reserve(n)) return;
    CopyBytes(Here(), src, static_cast<std::int64_t>(n));
    pos_ += static_cast<std::int64_t>(n);
}

void BoxWriter::Zeros(std::size_t n) {
    if (n == 0 || !Reserve(n)) return;
    if (!Measuring()) std::memset(Here(), 0, n);
    pos_ += static_cast<std::int64_t>(n);
}

void BoxWriter::PutU32At(std::int64_t pos, std::uint32_t v) {
    if (failed_ || Measuring() || pos + 4 > pos_) return;
    PutBE32(out_ + pos, v);
}

std::int64_t BoxWriter::Open() {
    const std::int64_t start = pos_;
    if (Reserve(8)) pos_ += 8;
    return start;
}

void BoxWriter::Close(std::int64_t start, const char (&fourcc)[5]) {
    if (failed_ || Measuring()) return;
    const std::int64_t size = pos_ - start;
    PutBE32(out_ + start, static_cast<std::uint32_t>(size));
    std::memcpy(out_ + start + 4, fourcc, 4);
}

void BoxWriter::Advance(std::int32_t n) {
    if (n <= 0) return;
    if (!Reserve(static_cast<std::size_t>(n))) return;
    if (!Measuring()) CheckBoxSize(Here(), n);
    pos_ += n;
}

std::int32_t BoxWriter::Result() const {
    if (failed_ || pos_ > 0x7FFFFFFF) return -1;
    return static_cast<std::int32_t>(pos_);
}

void CheckBoxSize([[maybe_unused]] const std::uint8_t* box, [[maybe_unused]] std::int32_t written) {
    assert(LoadBE32(box) == static_cast<std::uint32_t>(written) && "box size mismatch");
}
