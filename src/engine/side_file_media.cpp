#include "engine/side_file_media.h"

namespace {

bool NalUnitsFill(StoredFileReader& media, std::uint64_t at, std::uint64_t end) {
    while (at < end) {
        std::uint8_t head[5];
        if (end - at < sizeof head || !media.ReadAt(at, head, sizeof head)) return false;
        const std::uint64_t length = (std::uint64_t{head[0]} << 24) | (std::uint64_t{head[1]} << 16) |
                                     (std::uint64_t{head[2]} << 8) | head[3];
        // The forbidden zero bit of the NAL unit header of both codecs.
        if (length == 0 || length > end - at - 4 || (head[4] & 0x80) != 0) return false;
        at += 4 + length;
    }
    return true;
}

bool StartsWithStartCode(StoredFileReader& media, std::uint64_t at, std::uint32_t size) {
    std::uint8_t head[3];
    return size >= sizeof head && media.ReadAt(at, head, sizeof head) && head[0] == 0 && head[1] == 0 &&
           head[2] == 1;
}

bool SampleFramed(StoredFileReader& media, VideoFraming framing, std::uint64_t offset, std::uint32_t size) {
    switch (framing) {
    case VideoFraming::LengthPrefixedNal: return NalUnitsFill(media, offset, offset + size);
    case VideoFraming::StartCode: return StartsWithStartCode(media, offset, size);
    default: return true;
    }
}

}  // namespace

std::size_t PairsFramedInMedia(const SideFileScan& scan, StoredFileReader& media, VideoFraming framing) {
    for (std::size_t p = 0; p < scan.video.size(); ++p) {
        const StoredSideFileRecord& r = scan.video[p];
        for (std::uint32_t i = 0; i < r.n; ++i)
            if (!SampleFramed(media, framing, r.offsets[i], r.sizes[i])) return p;
    }
    return scan.video.size();
}
