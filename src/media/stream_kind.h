// StreamKind: the codec of a stream, as the pins recognise it from the connection's media type.
#pragma once

#include <cstdint>

// Codec code of a stream.
enum StreamKind : std::uint32_t {
    kKindNone = 0,
    kKindMpeg4Visual = 1,
    kKindPrivateVideo = 2,  // no sample entry is written for it
    kKindAac = 3,
    kKindAmrNb = 4,
    kKindH264 = 5,
    kKindHevc = 6,
    kKindMpeg1Audio = 7,
    kKindMpeg1AudioAlt = 8,
    kKindMpeg2Audio = 9,
    kKindMpeg2AudioAlt = 10,
    kKindPcmBigEndian = 11,
    kKindPcmLittleEndian = 12,
    kKindAc3 = 13,
};

constexpr bool IsVideoKind(std::uint32_t k) { return k == 1 || k == 2 || k == 5 || k == 6; }
constexpr bool IsAudioKind(std::uint32_t k) { return k == 3 || k == 4 || (k >= 7 && k <= 13); }

// The connection's format, described by the pin at activation.
