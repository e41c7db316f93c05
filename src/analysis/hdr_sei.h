// The HDR messages of an H.264 or HEVC SEI unit: mastering display colour volume (payload type 137) and
// content light level information (144), which both codecs code alike. Every other message is passed over.
#pragma once

#include <cstdint>

#include "media/hdr_metadata.h"

// Reads the sei_message()s of an SEI unit's payload, `data` being the bytes after the NAL header with their
// emulation-prevention bytes still in. A message found whole replaces the one in `out`; a message cut short
// or of the wrong size is left out, and the walk stops at the first header that runs past the end.
// Returns true when it took a message.
bool ReadHdrSei(const std::uint8_t* data, std::uint32_t length, HdrMetadata& out);
