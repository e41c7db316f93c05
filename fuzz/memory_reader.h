// The fuzz input as a stored file, for the targets that read one as the continuation does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/stored_movie.h"

class MemoryReader : public StoredFileReader {
  public:
    MemoryReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::uint32_t length) override {
        if (offset > size_ || length > size_ - offset) return false;
        std::memcpy(out, data_ + offset, length);
        return true;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};
