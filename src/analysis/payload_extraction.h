// The bytes a stream stores for each sample it receives, by codec, with the configuration the codec's
// sample entry needs taken on the way.
#pragma once

#include <cstdint>

#include "analysis/sample_buffer.h"

struct StreamState;

// H.264 and HEVC samples are converted to length-prefixed NAL units (their parameter sets go to the
// configuration); MPEG-4 Visual samples lose the configuration headers in front of their first picture;
// every other kind is copied. The payload is written into `payload` (which holds a buffer afterwards
// even when it receives no bytes, unless memory ran out); its byte count is added to *payloadLength, which the caller sets
// to 0 first. Returns the number of leading bytes removed; 0 and nothing done when data or
// payloadLength is null.
std::uint32_t ExtractSamplePayload(StreamState& s, const std::uint8_t* data, std::uint32_t length,
                                   SampleBuffer& payload, std::uint32_t* payloadLength);
