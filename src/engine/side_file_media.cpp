/*
 * Tests whether stored video samples look the way their codec stores them, reading only a few
 * bytes at the offsets the records give. PairsFramedInMedia walks the pairs in order and hands
 * each video sample to SampleFramed, which picks the test for the framing. For the two NAL
 * framings, NalUnitsFill follows the length fields through the sample and asks NalHeaderFits about
 * each unit. A failed read counts as a misframed sample.
 */
#include "engine/side_file_media.h"

namespace {

bool NalUnitsFill(StoredFileReader& media, VideoFraming framing, std::uint64_t at, std::uint64_t end) {
    while (at < end) {
        std::uint8_t head[6];
        if (end - at < sizeof head || !media.ReadAt(at, head, sizeof head)) return false;
        const std::uint64_t length = (std::uint64_t{head[0]} << 24) | (std::uint64_t{head[1]} << 16) |
                                     (std::uint64_t{head[2]} << 8) | head[3];
        // The six-byte check above keeps end - at - 4 from wrapping. A length may not pass the
        // sample's end, so true means the units fill it exactly.
        if (length < 2 || length > end - at - 4 || !NalHeaderFits(framing, head[4], head[5])) return false;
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
    case VideoFraming::H264Nal:
    case VideoFraming::HevcNal: return NalUnitsFill(media, framing, offset, offset + size);
    case VideoFraming::StartCode: return StartsWithStartCode(media, offset, size);
    default: return true;
    }
}

}  // namespace

bool NalHeaderFits(VideoFraming framing, std::uint8_t first, std::uint8_t second) {
    if ((first & 0x80) != 0) return false;
    if (framing == VideoFraming::H264Nal) {
        const unsigned type = first & 0x1F, reference = (first >> 5) & 3;
        switch (type) {
        case 1:
        case 7:
        case 8:
        case 13:
        case 14:
        case 15:
        case 19:
        case 20: return true;
        case 5: return reference != 0;  // an IDR picture is always a reference
        case 6:
        case 9:
        case 10:
        case 11:
        case 12: return reference == 0;  // SEI, delimiters and filler never are
        default: return false;  // unspecified, data partitions, reserved
        }
    }
    if (framing == VideoFraming::HevcNal) {
        // Bytes 0x26 0x01 give type 19, layer 0 and temporal id 1, which fits; as H.264, 0x26 is
        // type 6 with reference 1 and fails.
        const unsigned type = first >> 1, layer = ((first & 1u) << 5) | (second >> 3), temporal = second & 7;
        const bool known = type <= 9 || (type >= 16 && type <= 21) || (type >= 32 && type <= 40);
        return known && layer == 0 && temporal != 0;
    }
    return true;
}

std::size_t PairsFramedInMedia(const SideFileScan& scan, StoredFileReader& media, VideoFraming framing) {
    for (std::size_t p = 0; p < scan.video.size(); ++p) {
        const StoredSideFileRecord& r = scan.video[p];
        // All pairs before p have passed, so the first misframed sample makes p the count.
        for (std::uint32_t i = 0; i < r.n; ++i)
            if (!SampleFramed(media, framing, r.offsets[i], r.sizes[i])) return p;
    }
    return scan.video.size();
}
