// The media time line a track's sample tables give, as the finaliser keeps it for each track.
#pragma once

#include <cstdint>

// Where a track's samples present, in media-timescale units, in the flavours whose tracks carry only the
// composition shift they need (audio none) and skip it with an edit.
struct TrackTimeline {
    std::uint64_t shift = 0;      // added to every presentation time to give its composition time
    std::uint64_t editStart = 0;  // composition time of the first sample: where the edit starts
    std::uint64_t end = 0;        // latest composition end of any sample
    std::uint64_t decodeEnd = 0;  // sum of the decode deltas
};

// A track's timeline while the finaliser holds it (see KnownTimelines).
struct KnownTimeline {
    bool valid = false;
    std::uint32_t fileType = 0;
    TrackTimeline line;
};
