/*
 * Splits a sample at its first VOP: after checking for a leading start code it searches for the
 * picture, saves the headers in the stream state if none are held, and returns their length.
 */
#include "analysis/mpeg4_visual_headers.h"

#include <cstring>

#include "media/stream_state.h"

namespace {

constexpr std::uint8_t kVopStartCode = 0xB6;

bool StartCodePrefixAt(const std::uint8_t* d, std::uint32_t pos) {
    return d[pos] == 0 && d[pos + 1] == 0 && d[pos + 2] == 1;
}

// Position of the first VOP start code, or length when there is none.
std::uint32_t FindVop(const std::uint8_t* d, std::uint32_t length) {
    // pos stops at length - 3, so the unsigned difference cannot wrap and d[pos + 3] stays in
    // bounds.
    for (std::uint32_t pos = 0; length - pos >= 4; ++pos) {
        if (StartCodePrefixAt(d, pos) && d[pos + 3] == kVopStartCode) return pos;
    }
    return length;
}

}  // namespace

std::uint32_t CutMpeg4VisualHeaders(StreamState& s, const std::uint8_t* data, std::uint32_t length) {
    if (!data || length < 4) return 0;
    if (!StartCodePrefixAt(data, 0) || data[3] == kVopStartCode) return 0;
    const std::uint32_t headers = FindVop(data, length);
    // Headers too large for the buffer are still cut off, just not saved.
    if (headers >= 1 && headers <= sizeof s.decoderConfig && s.decoderConfigLength == 0) {
        std::memcpy(s.decoderConfig, data, headers);
        s.decoderConfigLength = headers;
    }
    return headers;
}
