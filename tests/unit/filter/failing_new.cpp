/*
 * Replaces the global operator new and delete of the test program, so a test can make allocations
 * from a chosen size upwards fail. Every form of new goes through Allocate, and every delete frees
 * what malloc gave.
 */
#include "unit/filter/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// 0 turns failing off. Constant initialization makes it valid before any static constructor
// allocates.
std::atomic<std::size_t> g_failFrom{0};

void* Allocate(std::size_t size) {
    const std::size_t from = g_failFrom.load(std::memory_order_relaxed);
    if (from != 0 && size >= from) return nullptr;
    // malloc(0) may return null, which callers would take for a failure.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace failing_new {

void FailFrom(std::size_t minSize) {
    g_failFrom.store(minSize, std::memory_order_relaxed);
}

}  // namespace failing_new

void* operator new(std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* operator new[](std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
