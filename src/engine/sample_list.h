// Growable arrays of the track sample tables: U32List and U64List.
#pragma once

#include <cstdint>

struct U32List {
    std::uint32_t* data = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t count = 0;
    std::uint32_t maxValue = 0;
    std::uint32_t allEqual = 1;
};

struct U64List {
    std::uint64_t* data = nullptr;
    std::uint64_t capacity = 0;
    std::uint64_t count = 0;
    std::uint64_t maxValue = 0;
    std::uint32_t allEqual = 1;
};
