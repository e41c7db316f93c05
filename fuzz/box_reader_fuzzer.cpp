// Feeds arbitrary bytes to the movie-header reader and walks the resulting tree.
#include <cstddef>
#include <cstdint>

#include "iso/box_reader.h"

namespace {
// Volatile makes each store an observable effect, so the compiler must keep the reads of parsed
// values that feed the sum.
volatile std::uint64_t g_sink;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BoxTree tree = ParseBox(data, size);
    const std::uint32_t types[] = {FourCC("trak"), FourCC("stsd"), FourCC("avc1"), FourCC("mp4a"),
                                   FourCC("stts"), FourCC("stsz"), FourCC("co64"), FourCC("hdlr")};
    for (std::uint32_t t : types) {
        // A type the tree lacks gives null and is skipped, so arbitrary input need not contain any
        // of them.
        if (const BoxNode* n = FindBox(tree.get(), t)) {
            for (std::uint32_t v : n->sampleCounts) g_sink = g_sink + v;
            for (std::uint32_t v : n->sampleSizes) g_sink = g_sink + v;
            g_sink = g_sink + n->avc.sps.size() + n->esds.decoderSpecificInfo.size();
        }
    }
    std::size_t covered = 0;
    BoxTree list = ParseBoxList(data, size, &covered);
    // Covering exactly size bytes is allowed; one more would claim input that does not exist.
    if (covered > size) __builtin_trap();
    return 0;
}
