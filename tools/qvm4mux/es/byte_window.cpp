/*
 * Serves a forward-moving window over an input: a request covered by the held bytes is answered by
 * pointer arithmetic, otherwise a refill drops what lies before the requested position and pulls
 * more from the source. Refills read into buffer_ or, with a lending source, point data_ into lent
 * blocks where they can. A refill may move or overwrite bytes, so a pointer from an earlier
 * request must not be used after a later one.
 */
#include "es/byte_window.h"

#include <algorithm>
#include <cstring>

std::size_t MemorySource::Read(std::uint8_t* to, std::size_t n) {
    const std::size_t take = std::min(n, size_ - done_);
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (take != 0) std::memcpy(to, data_ + done_, take);
    done_ += take;
    return take;
}

void ByteWindow::FillLent(std::uint64_t keep, std::size_t want) {
    while (!ended_) {
        const std::uint64_t end = base_ + held_;
        const std::uint64_t from = std::min(keep, end);
        const std::size_t kept = static_cast<std::size_t>(end - from);
        if (keep <= end && kept >= want) return;
        std::size_t got = 0;
        std::uint8_t* block = source_.Lend(&got);
        if (block == nullptr) {
            ended_ = true;
            data_ += from - base_;
            base_ = from;
            held_ = kept;
            return;
        }
        const std::uint8_t* old = data_ + (from - base_);
        if (kept <= ByteSource::kLendRoom && kept <= got) {
            // If `old` lies in a lent block, that is the previous one, which outlives this single
            // Lend call.
            if (kept != 0) std::memcpy(block - kept, old, kept);
            data_ = block - kept;
        } else {
            // Too much kept for the block's room, or more than the block brings: its bytes are copied after
            // the kept ones in buffer_. Those lie in buffer_ itself or in the block lent before, still ours.
            if (buffer_.size() < kept + got) {
                // `old` may point into buffer_, and growing that in place could invalidate it
                // before the copy.
                std::vector<std::uint8_t> larger(std::max(kept + got, 2 * buffer_.size()));
                std::memcpy(larger.data(), old, kept);
                buffer_.swap(larger);
            } else if (old != buffer_.data()) {
                std::memmove(buffer_.data(), old, kept);
            }
            std::memcpy(buffer_.data() + kept, block, got);
            data_ = buffer_.data();
        }
        base_ = from;
        held_ = kept + got;
        // Bytes skipped over without being held.
        const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(keep - base_, held_));
        // With 100 bytes held from 0, keep 250 and blocks of 100, the first block is dropped whole
        // (base_ 200, held_ 0) and the second loses 50, leaving base_ 250.
        data_ += drop;
        base_ += drop;
        held_ -= drop;
    }
}

void ByteWindow::Fill(std::uint64_t keep, std::size_t want) {
    if (source_.Lends()) {
        FillLent(keep, want);
        return;
    }
    const std::uint64_t end = base_ + held_;
    const std::size_t drop = static_cast<std::size_t>(std::min(keep, end) - base_);
    if (drop != 0) {
        std::memmove(buffer_.data(), buffer_.data() + drop, held_ - drop);
        held_ -= drop;
        base_ += drop;
    }
    // Bytes skipped over without being held: read and discarded.
    std::uint64_t skip = keep > base_ + held_ ? keep - (base_ + held_) : 0;
    const std::size_t size = std::max(want, kChunk);
    if (buffer_.size() < size) buffer_.resize(size);
    while (!ended_ && (skip != 0 || held_ < want)) {
        // held_ is below `want`, or 0 while skipping, so the room offered is never zero and a
        // return of 0 can only mean the end or a failure.
        const std::size_t got = source_.Read(buffer_.data() + held_, buffer_.size() - held_);
        if (got == 0) {
            ended_ = true;
            break;
        }
        if (skip != 0) {
            const std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, got));
            std::memmove(buffer_.data() + held_, buffer_.data() + held_ + dropped, got - dropped);
            base_ += dropped;
            skip -= dropped;
            held_ += got - dropped;
        } else {
            held_ += got;
        }
    }
    data_ = buffer_.data();
    // A skip past the end leaves the window at the end, empty.
}

const std::uint8_t* ByteWindow::Get(std::uint64_t pos, std::size_t n) {
    if (pos < base_ || n > kLargestRequest) return nullptr;
    if (pos + n > base_ + held_) Fill(pos, static_cast<std::size_t>(n));
    if (pos < base_ || pos + n > base_ + held_) return nullptr;
    return data_ + (pos - base_);
}

const std::uint8_t* ByteWindow::Span(std::uint64_t pos, std::size_t* count, std::size_t least) {
    *count = 0;
    if (pos < base_) return nullptr;
    if (pos + least > base_ + held_) Fill(pos, std::max(least, kChunk));
    if (pos < base_ || pos >= base_ + held_) return nullptr;
    *count = static_cast<std::size_t>(base_ + held_ - pos);
    return data_ + (pos - base_);
}

std::uint64_t ByteWindow::Size() {
    std::uint64_t end = base_ + held_;
    while (!ended_) {
        std::size_t n = 0;
        // Asking at the end of the held bytes drops them and forces a refill; n stays 0 only once
        // ended_ is set, which stops the loop.
        Span(end, &n);
        end += n;
    }
    return base_ + held_;
}
