// StreamKind: the codec of a stream, as the pins recognise it from the connection's media type.
#pragma once

#include <cstdint>

enum class StreamKind : std::uint32_t {
    kNone = 0,
    kMpeg4Visual = 1,
    kPrivateVideo = 2,  // no sample entry is written for it
    kAac = 3,
    kAmrNb = 4,
    kH264 = 5,
    kHevc = 6,
    kMpeg1Audio = 7,
    kMpeg1AudioAlt = 8,
    kMpeg2Audio = 9,
    kMpeg2AudioAlt = 10,
    kPcmBigEndian = 11,
    kPcmLittleEndian = 12,
    kAc3 = 13,
};
