// Feeds arbitrary bytes to the side-file scanner: the first eight bytes choose the media length, the
// ninth how the video is framed; the side file's own bytes stand for the media data it is checked against.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/side_file_media.h"
#include "memory_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t mediaLength = ~0ull;
    VideoFraming framing = VideoFraming::None;
    if (size >= 9) {
        std::memcpy(&mediaLength, data, 8);
        framing = static_cast<VideoFraming>(data[8] % 4);
        data += 9;
        size -= 9;
    }
    SideFileScan scan = ScanSideFile(data, size, mediaLength);
    if (scan.consumed > size || scan.video.size() != scan.audio.size()) __builtin_trap();
    for (const auto& r : scan.video)
        if (r.sizes.size() != r.n || r.offsets.size() != r.n) __builtin_trap();
    MemoryReader media(data, size);
    const std::size_t framed = PairsFramedInMedia(scan, media, framing);
    KeepFirstPairs(&scan, framed);
    if (scan.video.size() != framed || scan.consumed > size) __builtin_trap();
    return 0;
}
