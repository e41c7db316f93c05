/*
 * Turns the sample tables of each track into a sample count and widens one byte range, shared by
 * all tracks, to span their samples. ReadDescribedMedia finds the boxes of a track and WalkChunks
 * expands its chunk runs into file positions. One inconsistent track rejects the whole header, and
 * the caller's result is written only on success.
 */
#include "iso/described_media.h"

#include <algorithm>

namespace {

// The chunks of one sample table walked with its sample sizes: the first and the furthest byte.
bool WalkChunks(const BoxNode& stbl, std::uint32_t* samples, DescribedMedia* media) {
    const BoxNode* stsc = FindBox(stbl.firstChild.get(), FourCC("stsc"));
    const BoxNode* stsz = FindBox(stbl.firstChild.get(), FourCC("stsz"));
    const BoxNode* stco = FindBox(stbl.firstChild.get(), FourCC("stco"));
    const BoxNode* co64 = FindBox(stbl.firstChild.get(), FourCC("co64"));
    if (stsc == nullptr || stsz == nullptr || (stco == nullptr && co64 == nullptr)) return false;
    // A malformed table keeps empty arrays and would otherwise pass for a track without samples.
    if (stsc->malformed || stsz->malformed || (stco != nullptr && stco->malformed) ||
        (co64 != nullptr && co64->malformed))
        return false;
    const std::size_t chunks = stco != nullptr ? stco->chunkOffsets.size() : co64->offsets64.size();
    const std::uint32_t count = stsz->sampleCount;
    // With this equality, any sample index below count is a valid index into sampleSizes.
    if (stsz->sampleSize == 0 && stsz->sampleSizes.size() != count) return false;
    auto offset = [&](std::size_t c) -> std::uint64_t {
        return stco != nullptr ? stco->chunkOffsets[c] : co64->offsets64[c];
    };
    auto size = [&](std::uint32_t s) -> std::uint64_t {
        return stsz->sampleSize != 0 ? stsz->sampleSize : stsz->sampleSizes[s];
    };

    std::uint32_t sample = 0;
    const std::size_t runs = std::min(stsc->firstChunks.size(), stsc->samplesPerChunk.size());
    for (std::size_t r = 0; r < runs; ++r) {
        const std::uint64_t first = stsc->firstChunks[r];
        // A run lasts until the next run's first chunk, and the final run until the last chunk.
        // With first chunks 1 and 4 and five chunks, the runs cover 1 to 3 and 4 to 5.
        const std::uint64_t last = r + 1 < runs ? stsc->firstChunks[r + 1] : chunks + 1;
        // Chunk numbers start at 1, so 0 would make the offset index below wrap. The upper bound
        // keeps that index inside the offset table.
        if (first == 0 || last < first || last > chunks + 1) return false;
        for (std::uint64_t c = first; c < last; ++c) {
            std::uint64_t at = offset(static_cast<std::size_t>(c - 1));
            const std::uint32_t perChunk = stsc->samplesPerChunk[r];
            // sample never exceeds count, so the subtraction cannot wrap.
            if (perChunk > count - sample) return false;
            // One size for every sample: the count is not bounded by the box's bytes, so the chunk is
            // measured at once rather than sample by sample.
            if (stsz->sampleSize != 0 && perChunk > 0) {
                // Widened before multiplying, because the product of two 32-bit values may need 64
                // bits. A chunk at 1000 with 3 samples of 200 bytes ends at 1600.
                const std::uint64_t bytes = std::uint64_t{perChunk} * stsz->sampleSize;
                if (at > UINT64_MAX - bytes) return false;
                media->start = std::min(media->start, at);
                media->end = std::max(media->end, at + bytes);
                sample += perChunk;
                continue;
            }
            for (std::uint32_t k = 0; k < perChunk; ++k, ++sample) {
                if (sample >= count) return false;
                const std::uint64_t n = size(sample);
                if (at > UINT64_MAX - n) return false;
                // Samples in a chunk lie back to back, so at moves from one to the next. Chunks
                // may come in any file order, hence the minimum and maximum.
                media->start = std::min(media->start, at);
                at += n;
                media->end = std::max(media->end, at);
            }
        }
    }
    // Samples that have a size but belong to no chunk also make the tables disagree.
    if (sample != count) return false;
    *samples = count;
    return true;
}

}  // namespace

bool ReadDescribedMedia(const BoxNode& moov, DescribedMedia* out) {
    DescribedMedia media;
    bool any = false;
    for (const BoxNode* trak = moov.firstChild.get(); trak != nullptr; trak = trak->next.get()) {
        if (trak->type != FourCC("trak")) continue;
        const BoxNode* mdia = FindBox(trak->firstChild.get(), FourCC("mdia"));
        if (mdia == nullptr) return false;
        const BoxNode* mdhd = FindBox(mdia->firstChild.get(), FourCC("mdhd"));
        const BoxNode* hdlr = FindBox(mdia->firstChild.get(), FourCC("hdlr"));
        const BoxNode* stbl = FindBox(mdia->firstChild.get(), FourCC("stbl"));
        // A missing hdlr is tolerated and leaves the handler 0; the other two boxes are required.
        if (mdhd == nullptr || stbl == nullptr) return false;
        DescribedTrack track;
        track.handler = hdlr != nullptr ? hdlr->handlerType : 0;
        track.timescale = mdhd->timescale;
        track.duration = mdhd->duration;
        if (!WalkChunks(*stbl, &track.samples, &media)) return false;
        // A track without samples is still listed, but at least one track must have some, or start
        // and end would keep their initial values.
        any = any || track.samples > 0;
        media.tracks.push_back(track);
    }
    if (!any) return false;
    *out = std::move(media);
    return true;
}
