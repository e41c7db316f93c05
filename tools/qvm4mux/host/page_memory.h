// Memory taken from the system in whole pages rather than from the heap: a page is resident only once it
// is written, and all of it goes back when it is freed. Large buffers that come and go live here so that
// they leave the heap's own limits alone: a heap that has given back a large block raises the size it
// keeps for itself, and the freed growth of the sample tables would then stay resident.
#pragma once

#include <cstddef>
#include <cstdint>

class PageMemory {
  public:
    // Throws std::bad_alloc when the system has no memory to give.
    explicit PageMemory(std::size_t size);
    ~PageMemory();
    PageMemory(const PageMemory&) = delete;
    PageMemory& operator=(const PageMemory&) = delete;

    std::uint8_t* Data() const { return data_; }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_;
};
