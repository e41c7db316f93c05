// A stored file held in memory, read as the continuation reads the downstream file.
#pragma once

#include <cstring>
#include <vector>

#include "engine/stored_movie.h"

class StoredBytesReader : public StoredFileReader {
  public:
    explicit StoredBytesReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::uint32_t length) override {
        if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
        std::memcpy(out, bytes_.data() + offset, length);
        return true;
    }
    std::uint64_t Length() const { return bytes_.size(); }

  private:
    std::vector<std::uint8_t> bytes_;
};
