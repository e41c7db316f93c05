#include "es/annexb_scanner.h"

#include <algorithm>

#include "analysis/start_code.h"

void AnnexBScanner::Pass(const std::uint8_t* bytes, std::uint64_t a, std::uint64_t b,
                         std::vector<std::uint8_t>* head) {
    if (b <= a) return;
    const std::size_t n = static_cast<std::size_t>(b - a);
    if (head != nullptr && head->size() < kHeadBytes) {
        const std::size_t take = std::min(n, kHeadBytes - head->size());
        head->insert(head->end(), bytes, bytes + take);
    }
    for (std::size_t i = n; i-- > 0;) {
        if (bytes[i] != 0) {
            lastNonZero_ = a + i;
            nonZeroSeen_ = true;
            break;
        }
    }
}

void HeldWindow::Hold(std::uint64_t pos) {
    holding_ = true;
    // After a frame too large to hold, the scan is past `pos` already: holding starts where it is.
    hold_ = std::max(pos, asked_);
}

const std::uint8_t* HeldWindow::Span(std::uint64_t pos, std::size_t* count, std::size_t least) {
    if (holding_ && (pos < hold_ || pos - hold_ + least > ByteWindow::kLargestRequest)) holding_ = false;
    if (!holding_) {
        asked_ = pos;
        return window_.Span(pos, count, least);
    }
    // Asked from the held position, so that nothing after it is dropped; when the window must read, it
    // reads a whole chunk more rather than the few bytes the scan needs next.
    const auto before = static_cast<std::size_t>(pos - hold_);
    std::size_t n = 0;
    const std::uint8_t* p = window_.Span(hold_, &n, 1);
    if (n < before + least) p = window_.Span(hold_, &n, before + std::max(least, ByteWindow::kChunk));
    *count = n > before ? n - before : 0;
    return *count != 0 ? p + before : nullptr;
}

bool FindStartCode(ByteWindow& window, std::uint64_t from, std::uint64_t* at) {
    HeldWindow plain(window);
    return FindStartCode(plain, from, at);
}

bool FindStartCode(HeldWindow& window, std::uint64_t from, std::uint64_t* at) {
    for (std::uint64_t searchAt = from + 2;;) {
        const std::uint64_t lo = searchAt - 2;
        std::size_t n = 0;
        const std::uint8_t* p = window.Span(lo, &n, static_cast<std::size_t>(searchAt - lo) + 2);
        if (n <= searchAt - lo + 1) return false;
        // The code byte after the 0x01 must be held too.
        const std::size_t one = FindStartCodeOne(p, 0, n - 1);
        if (one < n - 1) {
            *at = lo + one - 2;
            return true;
        }
        searchAt = lo + n - 1;
    }
}

bool AnnexBScanner::Find(std::uint64_t from, std::uint64_t* found, std::vector<std::uint8_t>* head) {
    nonZeroSeen_ = false;
    std::uint64_t passed = from;        // bytes before this are taken in
    std::uint64_t searchAt = from + 2;  // where the 0x01 of a start code may stand
    for (;;) {
        const std::uint64_t lo = searchAt - 2;
        std::size_t n = 0;
        const std::uint8_t* p = window_.Span(lo, &n, static_cast<std::size_t>(searchAt - lo) + 1);
        if (n <= searchAt - lo) {
            if (p != nullptr) Pass(p + (passed - lo), passed, lo + n, head);
            *found = lo + n;
            return false;
        }
        const std::size_t one = FindStartCodeOne(p, 0, n);
        if (one < n) {
            const std::uint64_t code = lo + one - 2;
            Pass(p + (passed - lo), passed, code, head);
            *found = code;
            return true;
        }
        Pass(p + (passed - lo), passed, lo + n, head);
        passed = lo + n;
        searchAt = lo + n;
    }
}

bool AnnexBScanner::Next(NalUnit* unit, std::vector<std::uint8_t>* head) {
    if (!started_) {
        started_ = true;
        std::uint64_t code = 0;
        pending_ = Find(0, &code, nullptr);
        code_ = code;
        codeStart_ = code > 0 && nonZeroSeen_ && lastNonZero_ == code - 1 ? code : (code > 0 ? code - 1 : 0);
    }
    if (!pending_) return false;
    unit->start = codeStart_;
    unit->payload = code_ + 3;
    head->clear();
    std::uint64_t next = 0;
    pending_ = Find(unit->payload, &next, head);
    // Trailing zeros belong to the next start code (or are stream padding).
    unit->end = nonZeroSeen_ ? lastNonZero_ + 1 : unit->payload;
    if (head->size() > unit->end - unit->payload)
        head->resize(static_cast<std::size_t>(unit->end - unit->payload));
    if (pending_) {
        code_ = next;
        // The byte before the start code is part of it when it is zero; at the unit's own payload it is
        // the 0x01 before.
        const bool zeroBefore = next > unit->payload && !(nonZeroSeen_ && lastNonZero_ == next - 1);
        codeStart_ = zeroBefore ? next - 1 : next;
    }
    return true;
}
