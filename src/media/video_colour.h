// A video stream's colour description in the code points of the colour box (nclx): primaries, transfer
// characteristics, matrix coefficients and the full-range flag.
#pragma once

#include <cstdint>

struct VideoColour {
    bool present = false;        // the stream or its connection states a colour description
    std::uint8_t primaries = 2;  // 2: unspecified
    std::uint8_t transfer = 2;
    std::uint8_t matrix = 2;
    bool fullRange = false;
};
