/*
 * Decodes the four-byte header of an MPEG audio frame into stream properties and recognises the
 * tag frame some encoders put first. ReadMpegAudioHeader must succeed first, because
 * IsMpegAudioInfoFrame uses the layer, channel count, rate class and check word flag it fills in
 * to find the tag.
 */
#include "analysis/mpeg_audio_header.h"

#include <cstring>

namespace {

constexpr std::size_t kHeaderBytes = 4;

// kbit/s by bit-rate index 1..14: MPEG-1 layers I, II, III, then the low-rate layer I and layers II/III.
constexpr std::uint16_t kKbps[4][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
};
constexpr std::uint16_t kLowRateKbps[14] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

constexpr std::uint32_t kMpeg1Rates[3] = {44100, 48000, 32000};

}  // namespace

bool ReadMpegAudioHeader(const std::uint8_t* data, std::size_t length, MpegAudioHeader& header) {
    if (data == nullptr || length < kHeaderBytes || data[0] != 0xFF || (data[1] & 0xE0) != 0xE0) return false;
    const std::uint32_t version = (data[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    const std::uint32_t layerBits = (data[1] >> 1) & 3;
    const std::uint32_t rateIndex = data[2] >> 4;
    const std::uint32_t frequencyIndex = (data[2] >> 2) & 3;
    // Rejecting these codes before header is touched also keeps the table indexes valid: rateIndex
    // - 1 is 0 to 13.
    if (version == 1 || layerBits == 0 || rateIndex == 0 || rateIndex == 15 || frequencyIndex == 3)
        return false;
    const std::uint32_t layer = 4 - layerBits;
    const bool low = version != 3;
    std::uint32_t kbps = 0;
    if (!low) {
        // Bytes FF FB 90 00 give version 3, layerBits 1 and so layer 3, and rateIndex 9: row 2,
        // column 8, 128 kbit/s at 44100 Hz.
        kbps = kKbps[layer - 1][rateIndex - 1];
    } else {
        kbps = layer == 1 ? kKbps[3][rateIndex - 1] : kLowRateKbps[rateIndex - 1];
    }
    // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100 becomes 22050 or 11025.
    header.sampleRate = kMpeg1Rates[frequencyIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    header.channels = (data[3] >> 6) == 3 ? 1 : 2;
    header.bitrate = kbps * 1000u;
    header.layer = layer;
    header.lowSampleRate = low;
    header.samplesPerFrame = layer == 1 ? 384 : (layer == 3 && low ? 576 : 1152);
    // The bit is inverted: 0 means that a check word is present.
    header.crc = (data[1] & 1) == 0;
    return true;
}

bool IsMpegAudioInfoFrame(const std::uint8_t* data, std::size_t length, const MpegAudioHeader& header) {
    if (data == nullptr || header.layer != 3) return false;
    // Side information: 32 or 17 bytes in MPEG-1, 17 or 9 at the low rates, for two channels or one.
    const std::size_t side =
        header.lowSampleRate ? (header.channels == 1 ? 9 : 17) : (header.channels == 1 ? 17 : 32);
    // For MPEG-1 with two channels and no check word the tag is at 4 + 0 + 32 = 36, so 40 bytes
    // are needed.
    const std::size_t at = kHeaderBytes + (header.crc ? 2 : 0) + side;
    if (length < at + 4) return false;
    return std::memcmp(data + at, "Xing", 4) == 0 || std::memcmp(data + at, "Info", 4) == 0;
}
