// The fields of an AC-3 sync frame that the AC-3 configuration box (dac3) carries, read from the first
// frame of a stream.
#pragma once

#include <cstddef>
#include <cstdint>

struct Ac3Header {
    std::uint8_t fscod = 0;
    std::uint8_t bsid = 0;
    std::uint8_t bsmod = 0;
    std::uint8_t acmod = 0;
    std::uint8_t lfeon = 0;
};

// True when `data` holds at least the 8 bytes of a sync frame header starting with the sync word
// 0x0B 0x77; `header` is then filled. Nothing past the eighth byte is read.
bool ReadAc3Header(const std::uint8_t* data, std::size_t length, Ac3Header& header);
