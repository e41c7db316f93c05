// MPEG-4 Visual samples: the configuration headers (visual object sequence, visual object, video object
// layer) in front of the first picture are cut off, and the first ones seen become the decoder-specific
// information of the esds box.
#pragma once

#include <cstdint>

struct StreamState;

// Length of the headers that precede the first VOP start code (00 00 01 B6): 0 when the sample does not
// begin with a start code or begins with the VOP, the whole length for a sample of headers only. While
// no configuration is held, headers of 1 to 128 bytes are copied into s.decoderConfig.
std::uint32_t CutMpeg4VisualHeaders(StreamState& s, const std::uint8_t* data, std::uint32_t length);
