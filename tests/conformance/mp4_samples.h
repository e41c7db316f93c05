// The stored samples of one track of an MP4 file, located through the project's box reader (which shares
// nothing with the writers): for codecs that ffmpeg cannot read from an MP4 entry, the samples themselves
// are compared with the source's frames.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "iso/box_reader.h"

inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The movie box of an MP4 file, parsed; null when the file has none that can be read.
inline BoxTree ParseMovieBox(const std::vector<std::uint8_t>& file) {
    std::size_t at = 0;
    while (at + 8 <= file.size()) {
        const std::uint32_t size = (std::uint32_t{file[at]} << 24) | (std::uint32_t{file[at + 1]} << 16) |
                                   (std::uint32_t{file[at + 2]} << 8) | file[at + 3];
        const std::uint32_t type = (std::uint32_t{file[at + 4]} << 24) | (std::uint32_t{file[at + 5]} << 16) |
                                   (std::uint32_t{file[at + 6]} << 8) | file[at + 7];
        std::uint64_t length = size;
        if (size == 1 && at + 16 <= file.size()) {
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | file[at + 8 + static_cast<std::size_t>(i)];
        }
        if (length < 8 || length > file.size() - at) break;
        if (type == FourCC("moov")) return ParseBox(file.data() + at, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(length);
    }
    return nullptr;
}

// The first child of the track whose handler is `handler` ('vide', 'soun'); null when there is none.
inline const BoxNode* TrackContents(const BoxTree& moov, std::uint32_t handler) {
    if (!moov) return nullptr;
    for (const BoxNode* trak = moov->firstChild.get(); trak != nullptr; trak = trak->next.get()) {
        if (trak->type != FourCC("trak")) continue;
        const BoxNode* inside = trak->firstChild.get();
        const BoxNode* hdlr = FindBox(inside, FourCC("hdlr"));
        if (hdlr != nullptr && hdlr->handlerType == handler) return inside;
    }
    return nullptr;
}

// The samples of the track whose handler is `handler` ('vide', 'soun'), in decoding order; empty when the
// file or its tables cannot be read.
inline std::vector<std::vector<std::uint8_t>> TrackSamples(const std::vector<std::uint8_t>& file,
                                                           std::uint32_t handler) {
    std::vector<std::vector<std::uint8_t>> samples;
    const BoxTree moov = ParseMovieBox(file);
    const BoxNode* inside = TrackContents(moov, handler);
    if (inside == nullptr) return samples;
    const BoxNode* stsz = FindBox(inside, FourCC("stsz"));
    const BoxNode* stsc = FindBox(inside, FourCC("stsc"));
    const BoxNode* stco = FindBox(inside, FourCC("stco"));
    const BoxNode* co64 = FindBox(inside, FourCC("co64"));
    if (stsz == nullptr || stsc == nullptr || (stco == nullptr && co64 == nullptr)) return samples;
    std::vector<std::uint64_t> chunks;
    if (stco != nullptr) chunks.assign(stco->chunkOffsets.begin(), stco->chunkOffsets.end());
    if (co64 != nullptr) chunks = co64->offsets64;
    std::uint32_t sample = 0;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        // The stsc entry that covers chunk c + 1 (first chunks are 1-based).
        std::uint32_t perChunk = 0;
        for (std::size_t e = 0; e < stsc->firstChunks.size(); ++e)
            if (stsc->firstChunks[e] <= c + 1) perChunk = stsc->samplesPerChunk[e];
        std::uint64_t offset = chunks[c];
        for (std::uint32_t k = 0; k < perChunk && sample < stsz->sampleCount; ++k, ++sample) {
            const std::uint32_t n = stsz->sampleSize != 0 ? stsz->sampleSize : stsz->sampleSizes[sample];
            if (offset + n > file.size()) return {};
            samples.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(offset),
                                 file.begin() + static_cast<std::ptrdiff_t>(offset + n));
            offset += n;
        }
    }
    return samples;
}
