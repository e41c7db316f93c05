/*
 * Hands out loaded bytes as bits, most significant first, and decodes Exp-Golomb codes from them.
 * LoadBytes fills a circular buffer, ReadBits moves one byte at a time into current_ and takes
 * bits off its top, and ReadUE and ReadSE build on ReadBits. UnescapeHevcNal works on plain arrays
 * and shares no state with the ring.
 */
#include "analysis/hevc_bit_ring.h"

#include <algorithm>
#include <new>

HevcBitRing::HevcBitRing(std::int32_t capacity) {
    if (capacity > 0) {
        buffer_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(capacity)]());
        capacity_ = buffer_ ? capacity : 0;
    }
}

std::int32_t HevcBitRing::Pending() const {
    const std::int32_t used = writeIndex_ - readIndex_;
    // The write index has wrapped: with capacity 256, read index 250 and write index 4, -246
    // becomes 10 unread bytes.
    return used >= 0 ? used : used + capacity_;
}

std::int32_t HevcBitRing::LoadBytes(const std::uint8_t* data, std::int32_t count) {
    if (data == nullptr || count <= 0 || capacity_ == 0) {
        return 0;
    }
    const std::int32_t take = std::min(count, capacity_ - 1 - Pending());
    for (std::int32_t i = 0; i < take; ++i) {
        buffer_[static_cast<std::size_t>(writeIndex_)] = data[i];
        writeIndex_ = (writeIndex_ + 1) % capacity_;
    }
    return take;
}

std::uint32_t HevcBitRing::ReadBits(std::int32_t n) {
    std::uint32_t value = 0;
    std::int32_t wanted = n;
    while (wanted > 0) {
        if (Empty()) {
            return value;
        }
        if (bitsLeft_ == 0) {
            current_ = buffer_[static_cast<std::size_t>(readIndex_)];
            bitsLeft_ = 8;
            readIndex_ = (readIndex_ + 1) % capacity_;
        }
        const std::int32_t k = std::min(wanted, bitsLeft_);
        // Taking 3 bits from 10110000 appends 101 to value; current_ becomes 10000000 with 5 bits
        // left.
        value = (value << k) | (static_cast<std::uint32_t>(current_) >> (8 - k));
        current_ = static_cast<std::uint8_t>(current_ << k);
        bitsLeft_ -= k;
        wanted -= k;
    }
    return value;
}

std::uint32_t HevcBitRing::ReadUE() {
    // A run of this many zeros followed by one more zero is no code at all.
    constexpr std::int32_t kMaxLeadingZeros = 33;
    if (ReadBits(1) == 1) {
        return 0;
    }
    std::int32_t zeros = 1;
    while (ReadBits(1) == 0) {
        // An empty ring also reads as 0, so this limit is what ends the loop when the data runs
        // out.
        if (zeros == kMaxLeadingZeros) {
            return 0;
        }
        ++zeros;
    }
    // Read before the range check, so a rejected code is still consumed. For 00101, zeros is 2 and
    // the suffix 1, giving 4 - 1 + 1 = 4.
    const std::uint32_t suffix = ReadBits(zeros);
    if (zeros >= 32) {
        return 0;  // 2^32 - 1 + suffix does not fit
    }
    return (1u << zeros) - 1u + suffix;
}

std::int32_t HevcBitRing::ReadSE() {
    // 64 bits keep codes above 2^31 - 1 positive; k = 1, 2, 3, 4 gives 1, -1, 2, -2.
    const std::int64_t k = ReadUE();
    const std::int64_t magnitude = (k + 1) / 2;
    return static_cast<std::int32_t>((k & 1) != 0 ? magnitude : -magnitude);
}

std::uint32_t UnescapeHevcNal(const std::uint8_t* source, std::uint32_t length, std::uint8_t* target,
                              std::uint32_t targetCapacity) {
    // The two header bytes and the two after them are copied as they are.
    constexpr std::uint32_t kUnexamined = 4;
    if (source == nullptr || target == nullptr) {
        return 0;
    }
    const std::uint32_t n = std::min(length, targetCapacity);
    std::copy(source, source + n, target);
    if (n <= kUnexamined) {
        return n;
    }
    std::uint32_t write = kUnexamined;
    std::uint32_t read = kUnexamined;
    while (read < n) {
        if (read + 2 < n && target[read] == 0 && target[read + 1] == 0) {
            if (target[read + 2] == 0x01) {
                break;  // a start code inside the copy ends the unit
            }
            if (target[read + 2] == 0x03) {
                // The tests look only at bytes from read on, so 00 00 03 01 becomes 00 00 01
                // without being taken for a start code.
                target[write++] = 0;
                target[write++] = 0;
                read += 3;
                continue;
            }
        }
        target[write++] = target[read++];
    }
    return write;
}
