// HEVC sample conversion: Annex B start codes become 4-byte big-endian NAL lengths, and the first VPS,
// SPS and PPS of the run are captured and parsed into the stream's hvcC configuration.
#pragma once

#include <cstdint>

#include "analysis/sample_buffer.h"

struct StreamState;

// Rewrites one HEVC sample. The payload is written into `payload` (grown to the input length + 128
// bytes first, and further when needed); the bytes written are added to *payloadLength, which the
// caller sets to 0 first. Sets s.nalKeyFrame for the sample. Does nothing when data or payloadLength is
// null.
void ConvertHevcSample(StreamState& s, const std::uint8_t* data, std::uint32_t length,
                       SampleBuffer& payload, std::uint32_t* payloadLength);

// Offset of the first Annex B start code in data (the leading zero of a 4-byte code included), or -1.
// On success *nalHeader receives the byte after the code and *startCodeLength 3 or 4.
std::int32_t FindStartCode(const std::uint8_t* data, std::uint32_t length, std::uint8_t* nalHeader,
                           std::uint32_t* startCodeLength);

// Back to the reset values of the hvcC configuration; captured entries keep their buffers.
void ResetHevcConfig(StreamState& s);
