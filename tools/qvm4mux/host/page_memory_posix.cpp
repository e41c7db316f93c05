// PageMemory over mmap (the native build).
#ifndef _WIN32
#include <sys/mman.h>

#include <new>

#include "host/page_memory.h"

PageMemory::PageMemory(std::size_t size) : size_(size) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, not null; a size of 0 fails too.
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(p);
}

// Unmapping needs the mapped length, hence size_.
PageMemory::~PageMemory() { munmap(data_, size_); }
#endif
