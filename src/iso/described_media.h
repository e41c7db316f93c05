// What a stored movie header describes, read from the box reader's tree: each track's samples and length
// and the end of the furthest sample in the file. An interrupted recording whose header was kept current
// is finished from these: its media data end where that header's samples do.
#pragma once

#include <cstdint>
#include <vector>

#include "iso/box_reader.h"

struct DescribedTrack {
    std::uint32_t handler = 0;  // 'vide', 'soun'
    std::uint32_t samples = 0;
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;  // media timescale units
};

struct DescribedMedia {
    std::vector<DescribedTrack> tracks;
    std::uint64_t start = UINT64_MAX;  // of the first sample in the file
    std::uint64_t end = 0;             // past the last byte of the furthest sample
};

// False when a track's tables disagree (chunks without offsets, more samples in the chunks than the sizes
// give, a sample past 2^64) or no track holds a sample.
bool ReadDescribedMedia(const BoxNode& moov, DescribedMedia* out);
