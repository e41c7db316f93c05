// Growable arrays of the track sample tables: U32List here, the packed U64List in packed_u64_list.h.
// Header-only so that the box writers (iso/) can read the tables without linking the engine.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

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

// The list body shared by both widths. `Size` is the type of capacity and count; `RetryHalfway` selects
// whether a failed growth is retried with smaller sizes.
template <typename T, typename Size, bool RetryHalfway>
class GrowableList {
  public:
    T* data = nullptr;
    Size capacity = 0;
    Size count = 0;
    T maxValue = 0;
    std::uint32_t allEqual = 1;

    GrowableList() = default;
    ~GrowableList() { std::free(data); }

    GrowableList(const GrowableList& other) { CopyFrom(other); }
    GrowableList& operator=(const GrowableList& other) {
        if (this != &other) {
            Reset();
            CopyFrom(other);
        }
        return *this;
    }
    GrowableList(GrowableList&& other) noexcept { Take(other); }
    GrowableList& operator=(GrowableList&& other) noexcept {
        if (this != &other) {
            std::free(data);
            Take(other);
        }
        return *this;
    }

    // Empties the list and frees its array.
    void Reset() {
        std::free(data);
        data = nullptr;
        capacity = 0;
        count = 0;
        maxValue = 0;
        allEqual = 1;
    }

    // Appends one value and returns the new count; the unchanged count when the list cannot grow.
    Size Append(T value) {
        if (count >= capacity) Grow();
        if (data == nullptr || count >= capacity) return count;
        if (count == 0 || value > maxValue) maxValue = value;
        if (allEqual != 0 && count > 0 && value != data[count - 1]) allEqual = 0;
        data[count] = value;
        return ++count;
    }

    // Bulk append of saved values; leaves maxValue and allEqual alone. 1 on success, else 0.
    int AppendMany(const T* source, Size n) {
        if (source == nullptr || n == 0) return 0;
        const std::uint64_t need = static_cast<std::uint64_t>(count) + n;
        if (need > std::numeric_limits<Size>::max()) return 0;
        std::uint64_t wanted = capacity != 0 ? capacity : kFirstCapacity;
        while (wanted < need && wanted * 2 * sizeof(T) < kBulkLimitBytes) wanted *= 2;
        if (wanted < need) return 0;
        if (wanted > capacity && !Adopt(wanted)) return 0;
        std::memcpy(data + count, source, static_cast<std::size_t>(n) * sizeof(T));
        count = static_cast<Size>(need);
        return 1;
    }

    // Element i, or 0 when i is out of range.
    T Get(Size i) const { return (data != nullptr && i < count) ? data[i] : 0; }
    // Address of element i; the caller checks the index.
    T* ElementAddress(Size i) const { return data + i; }
    Size Count() const { return count; }
    std::uint32_t AllEqual() const { return allEqual; }
    void SetAllEqual(std::uint32_t flag) { allEqual = flag; }

  protected:
    // Doubles the capacity (the first growth allocates kFirstCapacity elements).
    void Grow() {
        const std::uint64_t limit = std::numeric_limits<Size>::max();
        std::uint64_t wanted = capacity != 0 ? static_cast<std::uint64_t>(capacity) * 2 : kFirstCapacity;
        if (wanted > limit) wanted = limit;
        while (wanted > capacity) {
            if (Adopt(wanted)) return;
            if (!RetryHalfway) return;
            wanted = capacity + (wanted - capacity) / 2;
        }
    }

    // Moves the used elements into a new array of `elements`; false when it cannot be allocated.
    bool Adopt(std::uint64_t elements) {
        T* fresh = AllocateElements<T>(elements);
        if (fresh == nullptr) return false;
        if (count != 0) std::memcpy(fresh, data, static_cast<std::size_t>(count) * sizeof(T));
        std::free(data);
        data = fresh;
        capacity = static_cast<Size>(elements);
        return true;
    }

  private:
    void CopyFrom(const GrowableList& other) {
        if (other.count != 0) {
            data = AllocateElements<T>(other.count);
            if (data == nullptr) return;
            std::memcpy(data, other.data, static_cast<std::size_t>(other.count) * sizeof(T));
            capacity = other.count;
            count = other.count;
        }
        maxValue = other.maxValue;
        allEqual = other.allEqual;
    }
    void Take(GrowableList& other) {
        data = other.data;
        capacity = other.capacity;
        count = other.count;
        maxValue = other.maxValue;
        allEqual = other.allEqual;
        other.data = nullptr;
        other.capacity = 0;
        other.count = 0;
        other.maxValue = 0;
        other.allEqual = 1;
    }
};

}  // namespace sample_list_detail

// 32-bit values; a failed growth is retried with sizes halfway towards the current capacity.
class U32List : public sample_list_detail::GrowableList<std::uint32_t, std::uint32_t, true> {};
