/*
 * Every value passes through Reserve, is stored at At(), and only then moves pos_ forward. While
 * measuring, At() is null and the Put functions ignore it, so the same calls just count. Failure
 * is sticky: once failed_ is set, later writes do nothing and Result gives -1, so callers can
 * check once at the end. Start and End keep the open boxes as a stack in open_.
 */
#include "iso/box_writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <utility>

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

bool BoxWriter::Reserve(std::size_t n) {
    if (failed_) return false;
    if (grows_) {
        if (grown_.size() < static_cast<std::size_t>(pos_) + n) {
            // Doubled, so that a header of millions of table entries grows its buffer a few dozen times
            // rather than at every value; Take cuts it to what was written.
            try {
                // The maximum covers an empty buffer, where doubling gives 0, and a single write
                // larger than the doubled size.
                grown_.resize(std::max(static_cast<std::size_t>(pos_) + n, 2 * grown_.size()));
            } catch (const std::bad_alloc&) {
                failed_ = true;
                return false;
            }
            // Growing may move the storage, so the output pointer is refreshed here; callers take
            // At() only after Reserve has returned.
            out_ = grown_.data();
            capacity_ = static_cast<std::int64_t>(grown_.size());
        }
        return true;
    }
    // Comparing with the room left avoids a sum that could overflow for a huge n.
    if (!Measuring() && static_cast<std::uint64_t>(capacity_ - pos_) < n) {
        failed_ = true;
        return false;
    }
    return true;
}

void BoxWriter::U8(std::uint32_t v) {
    if (!Reserve(1)) return;
    PutByte(At(), v);
    pos_ += 1;
}

void BoxWriter::U16(std::uint32_t v) {
    if (!Reserve(2)) return;
    PutBE16(At(), v);
    pos_ += 2;
}

void BoxWriter::U24(std::uint32_t v) {
    U8(v >> 16);
    U16(v);
}

void BoxWriter::U32(std::uint32_t v) {
    if (!Reserve(4)) return;
    PutBE32(At(), v);
    pos_ += 4;
}

void BoxWriter::U64(std::uint64_t v) {
    if (!Reserve(8)) return;
    PutBE64(At(), v);
    pos_ += 8;
}

void BoxWriter::Type(const char (&fourcc)[5]) {
    Bytes(reinterpret_cast<const std::uint8_t*>(fourcc), 4);
}

void BoxWriter::Bytes(const std::uint8_t* src, std::size_t n) {
    if (n == 0 || !Reserve(n)) return;
    CopyBytes(At(), src, static_cast<std::int64_t>(n));
    pos_ += static_cast<std::int64_t>(n);
}

void BoxWriter::Zeros(std::size_t n) {
    if (n == 0 || !Reserve(n)) return;
    if (!Measuring()) std::memset(At(), 0, n);
    pos_ += static_cast<std::int64_t>(n);
}

void BoxWriter::PutU32At(std::int64_t pos, std::uint32_t v) {
    // Only bytes already written can be overwritten, so a patch never extends the output.
    if (failed_ || Measuring() || pos + 4 > pos_) return;
    PutBE32(out_ + pos, v);
}

void BoxWriter::Start(const char (&fourcc)[5]) {
    try {
        // The recorded start lies before the size field, so the size stored by End includes the
        // 8-byte header: a box begun at 100 with 12 content bytes ends at 120 and stores 20.
        open_.push_back(pos_);
    } catch (const std::bad_alloc&) {
        failed_ = true;
        return;
    }
    U32(0);  // size, stored at End
    Type(fourcc);
}

void BoxWriter::End() {
    if (open_.empty()) {
        // Only a Start that could not record its box leaves an End unmatched.
        assert(failed_ && "End without Start");
        failed_ = true;
        return;
    }
    const std::int64_t start = open_.back();
    open_.pop_back();
    PutU32At(start, static_cast<std::uint32_t>(pos_ - start));
}

void BoxWriter::Rewind(const Mark& mark) {
    // Nothing is erased; later writes overwrite the abandoned bytes. Boxes started after the mark
    // are forgotten, but one open at the mark and ended since is not reopened.
    pos_ = mark.pos;
    if (open_.size() > mark.depth) open_.resize(mark.depth);
    if (grows_) failed_ = mark.failed;
}

std::int32_t BoxWriter::Result() const {
    if (failed_ || !open_.empty() || pos_ > 0x7FFFFFFF) return -1;
    return static_cast<std::int32_t>(pos_);
}

std::vector<std::uint8_t> BoxWriter::TakeBytes() {
    if (Result() < 0) return {};
    // Cuts off the spare room left by doubling. The writer is spent afterwards, since pos_ and
    // out_ still describe the buffer handed over.
    grown_.resize(static_cast<std::size_t>(pos_));
    return std::move(grown_);
}
