// The fields of an MPEG-1/2 audio frame header (layers I to III) that describe the stream: read from a
// stream's first frame where the connection's format block may not say them.
#pragma once

#include <cstddef>
#include <cstdint>

struct MpegAudioHeader {
    std::uint32_t sampleRate = 0;       // Hz
    std::uint32_t channels = 0;         // 1 for single channel, else 2
    std::uint32_t bitrate = 0;          // bit/s
    std::uint32_t samplesPerFrame = 0;  // 384, 1152 or 576
    std::uint32_t layer = 0;            // 1 to 3
    bool lowSampleRate = false;         // MPEG-2 or 2.5: the rates below 32 kHz
    bool crc = false;                   // a 16-bit check word follows the header
};

// True when `data` starts with the 4 bytes of a valid frame header (sync, a known version, layer, bit rate
// and sample rate; free format is not one); `header` is then filled. Nothing past the fourth byte is read.
bool ReadMpegAudioHeader(const std::uint8_t* data, std::size_t length, MpegAudioHeader& header);

// True when the layer III frame of `length` bytes at `data`, whose header is `header`, is an encoder's
// "Xing" or "Info" frame: the tag stands where the side information ends. Such a frame carries the
// stream's frame count and no sound; decoders skip it.
bool IsMpegAudioInfoFrame(const std::uint8_t* data, std::size_t length, const MpegAudioHeader& header);
