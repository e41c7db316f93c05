/*
 * Backs the program's allocation operators with malloc and free. The nothrow form reads two
 * thread-local variables, so one thread's count and forced failures leave other threads alone.
 */
#include "counted_new.h"

#include <cstdlib>
#include <new>

namespace {

thread_local std::uint32_t t_count = 0;
thread_local bool t_fail = false;

void* Allocate(std::size_t size) {
    // malloc(0) may return null, which would look like a failed allocation.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace counted_new {

void Reset() {
    t_count = 0;
}

std::uint32_t Count() {
    return t_count;
}

void FailOnThisThread(bool fail) {
    t_fail = fail;
}

}  // namespace counted_new

void* operator new(std::size_t size) {
    // Ignores t_fail, so ordinary containers still work while failures are on.
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++t_count;
    return t_fail ? nullptr : Allocate(size);
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
