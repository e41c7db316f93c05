// The format key of a connection: the bytes of its media type that decide whether samples of another
// connection can follow its samples in one track (codec, picture size, frame rate, parameter sets; audio
// codec, rate, channels, sample size and configuration). Two connections continue each other exactly when
// their keys are equal. The side file stores the keys of a recording's inputs for a recovery to check.
//
// Layout, little-endian: major type, subtype and format type (16 bytes each: Data1 u32, Data2 u16, Data3
// u16, Data4), then by format type:
//   video (VIDEOINFOHEADER, VIDEOINFOHEADER2, MPEG2VIDEOINFO): the source rectangle (4 x i32), the frame
//     duration (i64, 100 ns), the bitmap's width, height (i32 each) and compression (u32); for
//     MPEG2VIDEOINFO also the profile, level and flags (u32 each) and the sequence header (u32 length, then
//     the bytes: the parameter sets);
//   WAVEFORMATEX: format tag, channels (u16 each), sample rate (u32), block alignment, bits per sample
//     (u16 each) and the extra bytes after the record (u16 length, then the bytes: the codec's
//     configuration);
//   any other format type: nothing more.
// The bit rates are left out: they describe how an encoder was driven, not what the samples are.
// A format block shorter than its format type's record, or than the extra bytes it announces, gives an
// empty key, which matches no stored key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dshow.h"

std::vector<std::uint8_t> StreamFormatKey(const AM_MEDIA_TYPE& type);

// A connection media type rebuilt from its format key: the three GUIDs and a format block that holds what
// the key holds, every other field zero (the bit rates among them). Its own key equals the one it came from.
struct KeyedMediaType {
    GUID majortype{};
    GUID subtype{};
    GUID formattype{};
    std::vector<std::uint8_t> format;
    // Points into `format`: valid while this object lives and is not changed.
    AM_MEDIA_TYPE View();
};

// Rebuilds the media type of a key read back from a side file: false for bytes that are not a whole key
// of a format type this layout describes (cut short, bytes left over, a length beyond the key).
bool MediaTypeFromFormatKey(const std::uint8_t* key, std::size_t length, KeyedMediaType* out);
