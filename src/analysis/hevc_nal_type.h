// The HEVC NAL unit types (nal_unit_type, 6 bits) that the converter and the frame cutter tell apart.
#pragma once

#include <cstdint>

enum HevcNalType : std::uint32_t {
    kHevcLastNonIrapSlice = 9,  // 0..9: slices of non-IRAP pictures
    kHevcFirstIrapSlice = 16,   // 16..21: slices of IRAP pictures
    kHevcLastIrapSlice = 21,
    kHevcNalVps = 32,
    kHevcNalSps = 33,
    kHevcNalPps = 34,
    kHevcNalAud = 35,
    kHevcNalPrefixSei = 39,
};
