// Byte-level preparation of an H.264 NAL unit payload before bit reading.
#pragma once

#include <cstdint>

// Removes emulation-prevention bytes (the 0x03 of 00 00 03) in place; returns the bytes kept.
std::uint32_t RemoveEmulationPrevention(std::uint8_t* buffer, std::uint32_t length);

// Length up to and including the byte that holds the last set bit (the RBSP stop bit), so trailing zero
// bytes such as cabac_zero_words are excluded; 0 when no bit is set.
std::uint32_t TrimRbspTrailing(const std::uint8_t* buffer, std::uint32_t length);
