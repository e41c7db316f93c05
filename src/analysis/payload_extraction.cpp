/*
 * Picks, by the stream's kind, how one sample's bytes reach the payload buffer. The H.264 and HEVC
 * converters fill it themselves; the other kinds go through CopyTail, which writes from the
 * buffer's start and adds to the byte count.
 */
#include "analysis/payload_extraction.h"

#include <cstring>

#include "analysis/avc_convert.h"
#include "analysis/hevc_convert.h"
#include "analysis/mpeg4_visual_headers.h"
#include "media/stream_state.h"

namespace {

// The bytes after the first `skip`; the buffer is held even when none remain.
void CopyTail(const std::uint8_t* data, std::uint32_t length, std::uint32_t skip, SampleBuffer& payload,
              std::uint32_t* payloadLength) {
    // Needs skip <= length, since the unsigned difference would wrap otherwise; 100 bytes with 18
    // skipped keep 82.
    const std::uint32_t kept = length - skip;
    if (!payload.Reserve(kept)) return;  // no memory: the sample is lost
    std::memcpy(payload.get(), data + skip, kept);
    *payloadLength += kept;
}

}  // namespace

std::uint32_t ExtractSamplePayload(StreamState& s, const std::uint8_t* data, std::uint32_t length,
                                   SampleBuffer& payload, std::uint32_t* payloadLength) {
    if (!data || !payloadLength) return 0;
    switch (s.kind) {
        case StreamKind::kH264:
            ConvertAvcSample(s, data, length, payload, payloadLength);
            return 0;
        case StreamKind::kHevc:
            ConvertHevcSample(s, data, length, payload, payloadLength);
            return 0;
        // kNone shares this path, so headers are looked for there too; the count found is what
        // CopyTail leaves out.
        case StreamKind::kNone:
        case StreamKind::kMpeg4Visual: {
            const std::uint32_t headers = CutMpeg4VisualHeaders(s, data, length);
            CopyTail(data, length, headers, payload, payloadLength);
            return headers;
        }
        default:
            CopyTail(data, length, 0, payload, payloadLength);
            return 0;
    }
}
