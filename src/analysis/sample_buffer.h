// The buffer a stream's sample payloads are written into. It is kept from sample to sample and grows to
// the largest payload seen, so a stream of many small samples allocates a few times rather than once
// a sample.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

struct SampleBuffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::uint64_t capacity = 0;

    std::uint8_t* get() const { return bytes.get(); }

    // Room for n bytes (a buffer is held even for none); what it held is not kept when it grows. When
    // it cannot grow it holds nothing and returns false.
    bool Reserve(std::uint64_t n) {
        if (bytes && n <= capacity) return true;
        bytes.reset();
        capacity = 0;
        bytes.reset(new (std::nothrow) std::uint8_t[n]);
        if (!bytes) return false;
        capacity = n;
        return true;
    }
};
