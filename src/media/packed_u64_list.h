// U64List: the 64-bit sample tables (durations, presentation times, file offsets) packed to about 4 bytes
// a value. Values are kept as 32-bit signed differences from a base per block of 64 values (the block's
// first value); a value whose difference does not fit is kept whole in an index-sorted side array. Regular
// tables therefore cost 4 bytes and an eighth per value, and any value still reads back exactly.
// Header-only, like the 32-bit lists.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "media/sample_list.h"

class U64List {
  public:
    U64List() = default;
    U64List(const U64List&) = default;
    U64List& operator=(const U64List&) = default;
    // A moved-from list is empty, like the 32-bit lists.
    U64List(U64List&& other) noexcept { *this = std::move(other); }
    U64List& operator=(U64List&& other) noexcept {
        if (this != &other) {
            deltas_ = std::move(other.deltas_);
            bases_ = std::move(other.bases_);
            wholes_ = std::move(other.wholes_);
            count_ = std::exchange(other.count_, 0);
            maxValue_ = std::exchange(other.maxValue_, 0);
            last_ = std::exchange(other.last_, 0);
            allEqual_ = std::exchange(other.allEqual_, 1);
        }
        return *this;
    }

    // Appends one value and returns the new count; the unchanged count when the list cannot grow.
    std::uint64_t Append(std::uint64_t value) {
        if (!Reserve(count_ + 1) || !Push(value)) return count_;
        if (count_ == 1 || value > maxValue_) maxValue_ = value;
        if (allEqual_ != 0 && count_ > 1 && value != last_) allEqual_ = 0;
        last_ = value;
        return count_;
    }

    // Bulk append of saved values; leaves MaxValue and AllEqual alone. Grows as the 64-bit values would
    // (doubling, stopping before kBulkLimitBytes of them), so a saved table too large for that is refused
    // as before. 1 on success, else 0 with the list unchanged.
    int AppendMany(const std::uint64_t* source, std::uint64_t n) {
        using namespace sample_list_detail;
        if (source == nullptr || n == 0) return 0;
        const std::uint64_t need = count_ + n;
        std::uint64_t wanted = deltas_.capacity != 0 ? deltas_.capacity : kFirstCapacity;
        while (wanted < need && wanted * 2 * sizeof(std::uint64_t) < kBulkLimitBytes) wanted *= 2;
        if (wanted < need || !Reserve(wanted)) return 0;
        const std::uint64_t before = count_;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!Push(source[i])) {
                Truncate(before);
                return 0;
            }
        }
        last_ = source[n - 1];
        return 1;
    }

    // Element i, or 0 when i is out of range.
    std::uint64_t Get(std::uint64_t i) const {
        if (i >= count_) return 0;
        const std::int32_t d = deltas_.data[i];
        if (d != kWhole) return bases_.data[i / kBlock] + static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
        return FindWhole(i)->value;
    }

    // Replaces element i and returns the value; 0 without storing when i is out of range or the value
    // cannot be kept.
    std::uint64_t Set(std::uint64_t i, std::uint64_t value) {
        if (i >= count_) return 0;
        const bool wasWhole = deltas_.data[i] == kWhole;
        std::int32_t d = 0;
        if (Fits(value, bases_.data[i / kBlock], &d)) {
            if (wasWhole) EraseWhole(FindWhole(i));
            deltas_.data[i] = d;
        } else if (wasWhole) {
            FindWhole(i)->value = value;
        } else {
            if (!wholes_.Reserve(wholes_.count + 1, kFirstWholes)) return 0;
            Whole* at = std::lower_bound(wholes_.data, wholes_.data + wholes_.count, i,
                                         [](const Whole& w, std::uint64_t index) { return w.index < index; });
            std::memmove(at + 1, at, static_cast<std::size_t>(wholes_.data + wholes_.count - at) * sizeof(Whole));
            *at = {i, value};
            ++wholes_.count;
            deltas_.data[i] = kWhole;
        }
        if (i + 1 == count_) last_ = value;
        return value;
    }

    // Writes elements [from, from + n) to `out`; the caller checks the range.
    void CopyOut(std::uint64_t from, std::uint64_t n, std::uint64_t* out) const {
        for (std::uint64_t i = 0; i < n; ++i) out[i] = Get(from + i);
    }

    // Empties the list and frees its arrays.
    void Reset() {
        deltas_.Reset();
        bases_.Reset();
        wholes_.Reset();
        count_ = 0;
        maxValue_ = 0;
        last_ = 0;
        allEqual_ = 1;
    }

    std::uint64_t Count() const { return count_; }
    std::uint32_t AllEqual() const { return allEqual_; }
    void SetAllEqual(std::uint32_t flag) { allEqual_ = flag; }
    std::uint64_t MaxValue() const { return maxValue_; }
    // Bytes of memory the list holds.
    std::uint64_t BytesHeld() const {
        return deltas_.capacity * sizeof(std::int32_t) + bases_.capacity * sizeof(std::uint64_t) +
               wholes_.capacity * sizeof(Whole);
    }

  private:
    struct Whole {
        std::uint64_t index;
        std::uint64_t value;
    };
    static constexpr std::uint64_t kBlock = 64;
    static constexpr std::int32_t kWhole = std::numeric_limits<std::int32_t>::min();
    static constexpr std::uint64_t kFirstWholes = 16;

    static bool Fits(std::uint64_t value, std::uint64_t base, std::int32_t* d) {
        const auto diff = static_cast<std::int64_t>(value - base);
        if (diff <= kWhole || diff > std::numeric_limits<std::int32_t>::max()) return false;
        *d = static_cast<std::int32_t>(diff);
        return true;
    }

    // Room for `elements` values, whatever they are, except for their side array.
    bool Reserve(std::uint64_t elements) {
        return deltas_.Reserve(elements, sample_list_detail::kFirstCapacity) &&
               bases_.Reserve((elements + kBlock - 1) / kBlock, sample_list_detail::kFirstCapacity / kBlock);
    }

    // Stores one value at the end within the reserved room; false, unchanged, when its side array is full.
    bool Push(std::uint64_t value) {
        if (count_ % kBlock == 0) bases_.data[bases_.count] = value;
        std::int32_t d = 0;
        if (!Fits(value, count_ % kBlock == 0 ? value : bases_.data[count_ / kBlock], &d)) {
            if (!wholes_.Reserve(wholes_.count + 1, kFirstWholes)) return false;
            wholes_.data[wholes_.count++] = {count_, value};
            d = kWhole;
        }
        if (count_ % kBlock == 0) ++bases_.count;
        deltas_.data[count_++] = d;
        deltas_.count = count_;
        return true;
    }

    void Truncate(std::uint64_t n) {
        count_ = n;
        deltas_.count = n;
        bases_.count = (n + kBlock - 1) / kBlock;
        while (wholes_.count > 0 && wholes_.data[wholes_.count - 1].index >= n) --wholes_.count;
    }

    Whole* FindWhole(std::uint64_t i) const {
        return std::lower_bound(wholes_.data, wholes_.data + wholes_.count, i,
                                [](const Whole& w, std::uint64_t index) { return w.index < index; });
    }
    void EraseWhole(Whole* at) {
        std::memmove(at, at + 1, static_cast<std::size_t>(wholes_.data + wholes_.count - at - 1) * sizeof(Whole));
        --wholes_.count;
    }

    sample_list_detail::RawArray<std::int32_t> deltas_;
    sample_list_detail::RawArray<std::uint64_t> bases_;
    sample_list_detail::RawArray<Whole> wholes_;
    std::uint64_t count_ = 0;
    std::uint64_t maxValue_ = 0;
    std::uint64_t last_ = 0;
    std::uint32_t allEqual_ = 1;
};
