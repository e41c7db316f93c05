// Feeds arbitrary bytes to the side-file scanner: the first eight bytes choose the media length.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/side_file_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t mediaLength = ~0ull;
    if (size >= 8) {
        std::memcpy(&mediaLength, data, 8);
        data += 8;
        size -= 8;
    }
    SideFileScan scan = ScanSideFile(data, size, mediaLength);
    if (scan.consumed > size || scan.video.size() != scan.audio.size()) __builtin_trap();
    for (const auto& r : scan.video)
        if (r.sizes.size() != r.n || r.offsets.size() != r.n) __builtin_trap();
    return 0;
}
