// PageMemory over VirtualAlloc (the Windows build).
#ifdef _WIN32
#include <windows.h>

#include <new>

#include "host/page_memory.h"

PageMemory::PageMemory(std::size_t size) : size_(size) {
    data_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    // Throwing here skips the destructor, so it never sees null.
    if (data_ == nullptr) throw std::bad_alloc();
}

// MEM_RELEASE requires size 0 and frees the whole reservation.
PageMemory::~PageMemory() { VirtualFree(data_, 0, MEM_RELEASE); }
#endif
