/*
 * Serves array new from malloc and array delete from free, and lets the nothrow form return null
 * according to a countdown kept in four shared atomics. FailLargeArrays arms the countdown and
 * clears the failure count; the throwing form does not consult it.
 */
#include "failing_array_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> minimum{0};
std::atomic<std::uint32_t> toSkip{0};
std::atomic<std::uint32_t> toFail{0};
std::atomic<std::uint32_t> failed{0};

bool ShouldFail(std::size_t size) {
    // A request below the minimum uses up neither a skip nor a failure. With skip 1 and count 2,
    // the first large request succeeds, the next two fail and later ones succeed again.
    if (toFail.load() == 0 || size < minimum.load()) return false;
    if (toSkip.load() > 0) {
        --toSkip;
        return false;
    }
    --toFail;
    ++failed;
    return true;
}

void* Allocate(std::size_t size) {
    // malloc(0) may return null, which callers would take for a failed allocation.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace failing_new {

void FailLargeArrays(std::size_t minSize, std::uint32_t skip, std::uint32_t count) {
    minimum = minSize;
    toSkip = skip;
    toFail = count;
    failed = 0;
}

std::uint32_t Failed() {
    return failed.load();
}

}  // namespace failing_new

void* operator new[](std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return ShouldFail(size) ? nullptr : Allocate(size);
}

void operator delete[](void* p) noexcept {
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
