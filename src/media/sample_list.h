// Growable arrays of the track sample tables: U32List here, the packed U64List in packed_u64_list.h.
// Header-only so that the box writers (iso/) can read the tables without linking the engine.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace sample_list_detail {

// Elements allocated by the first growth.
constexpr std::uint64_t kFirstCapacity = 1024;
// Bulk appends stop doubling before the array reaches this many bytes.
constexpr std::uint64_t kBulkLimitBytes = 0x6400000;

template <typename T>
T* AllocateElements(std::uint64_t elements) {
    if (elements == 0 || elements > std::numeric_limits<std::size_t>::max() / sizeof(T)) return nullptr;
    return static_cast<T*>(std::malloc(static_cast<std::size_t>(elements) * sizeof(T)));
}

// A malloc-backed array that grows only when asked to reserve; copies are deep, moves leave it empty.
template <typename T>
class RawArray {
  public:
    T* data = nullptr;
    std::uint64_t capacity = 0;
    std::uint64_t count = 0;

    RawArray() = default;
    ~RawArray() { std::free(data); }
    RawArray(const RawArray& other) { CopyFrom(other); }
    RawArray& operator=(const RawArray& other) {
        if (this != &other) {
            Reset();
            CopyFrom(other);
        }
        return *this;
    }
    RawArray(RawArray&& other) noexcept { Take(other); }
    RawArray& operator=(RawArray&& other) noexcept {
        if (this != &other) {
            std::free(data);
            Take(other);
        }
        return *this;
    }

    void Reset() {
        std::free(data);
        data = nullptr;
        capacity = 0;
        count = 0;
    }

    // Makes room for `elements` in all, doubling from `first`; false (nothing changed) when it cannot.
    bool Reserve(std::uint64_t elements, std::uint64_t first) {
        if (elements <= capacity) return true;
        std::uint64_t wanted = capacity != 0 ? capacity : first;
        while (wanted < elements) wanted *= 2;
        return Adopt(wanted);
    }

    // Moves the used elements into a new array of exactly `elements`; false when it cannot be allocated.
    bool Adopt(std::uint64_t elements) {
        T* fresh = AllocateElements<T>(elements);
        if (fresh == nullptr) return false;
        if (count != 0) std::memcpy(fresh, data, static_cast<std::size_t>(count) * sizeof(T));
        std::free(data);
        data = fresh;
        capacity = elements;
        return true;
    }

  private:
    void CopyFrom(const RawArray& other) {
        if (other.count == 0) return;
        data = AllocateElements<T>(other.count);
        if (data == nullptr) return;
        std::memcpy(data, other.data, static_cast<std::size_t>(other.count) * sizeof(T));
        capacity = other.count;
        count = other.count;
    }
    void Take(RawArray& other) {
        data = other.data;
        capacity = other.capacity;
        count = other.count;
        other.data = nullptr;
        other.capacity = 0;
        other.count = 0;
    }
};

// The 32-bit list body: RawArray's storage plus the largest value and whether all values are equal.
// `Size` is the type of the count; `RetryHalfway` selects whether a failed growth is retried with smaller
// sizes.
template <typename T, typename Size, bool RetryHalfway>
class GrowableList : public RawArray<T> {
  public:
    using RawArray<T>::data;
    using RawArray<T>::capacity;
    using RawArray<T>::count;
    T maxValue = 0;
    std::uint32_t allEqual = 1;

    GrowableList() = default;
    GrowableList(const GrowableList&) = default;
    GrowableList& operator=(const GrowableList&) = default;
    // A moved-from list is empty.
    GrowableList(GrowableList&& other) noexcept { *this = std::move(other); }
    GrowableList& operator=(GrowableList&& other) noexcept {
        if (this != &other) {
            RawArray<T>::operator=(std::move(other));
            maxValue = std::exchange(other.maxValue, 0);
            allEqual = std::exchange(other.allEqual, 1);
        }
        return *this;
    }

    // Empties the list and frees its array.
    void Reset() {
        RawArray<T>::Reset();
        maxValue = 0;
        allEqual = 1;
    }

    // Appends one value and returns the new count; the unchanged count when the list cannot grow.
    Size Append(T value) {
        if (count >= capacity) Grow();
        if (data == nullptr || count >= capacity) return Count();
        if (count == 0 || value > maxValue) maxValue = value;
        if (allEqual != 0 && count > 0 && value != data[count - 1]) allEqual = 0;
        data[count] = value;
        return static_cast<Size>(++count);
    }

    // Bulk append of saved values; leaves maxValue and allEqual alone. 1 on success, else 0.
    int AppendMany(const T* source, Size n) {
        if (source == nullptr || n == 0) return 0;
        const std::uint64_t need = count + n;
        if (need > std::numeric_limits<Size>::max()) return 0;
        std::uint64_t wanted = capacity != 0 ? capacity : kFirstCapacity;
        while (wanted < need && wanted * 2 * sizeof(T) < kBulkLimitBytes) wanted *= 2;
        if (wanted < need || (wanted > capacity && !this->Adopt(wanted))) return 0;
        std::memcpy(data + count, source, static_cast<std::size_t>(n) * sizeof(T));
        count = need;
        return 1;
    }

    // Element i, or 0 when i is out of range.
    T Get(Size i) const { return (data != nullptr && i < count) ? data[i] : 0; }
    // Address of element i; the caller checks the index.
    T* ElementAddress(Size i) const { return data + i; }
    Size Count() const { return static_cast<Size>(count); }
    std::uint32_t AllEqual() const { return allEqual; }
    void SetAllEqual(std::uint32_t flag) { allEqual = flag; }

  private:
    // Doubles the capacity (the first growth allocates kFirstCapacity elements).
    void Grow() {
        const std::uint64_t limit = std::numeric_limits<Size>::max();
        std::uint64_t wanted = capacity != 0 ? capacity * 2 : kFirstCapacity;
        if (wanted > limit) wanted = limit;
        while (wanted > capacity) {
            if (this->Adopt(wanted)) return;
            if (!RetryHalfway) return;
            wanted = capacity + (wanted - capacity) / 2;
        }
    }
};

}  // namespace sample_list_detail

// 32-bit values; a failed growth is retried with sizes halfway towards the current capacity.
class U32List : public sample_list_detail::GrowableList<std::uint32_t, std::uint32_t, true> {};
