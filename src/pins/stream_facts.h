// The values the input pins and the filter exchange about the connected streams: which kind of
// connection a pin holds, the format values a connection gives, and where a continued recording joins.
#pragma once

#include <cstdint>

enum class PinMedia { kVideo, kAudio };

// The connected video stream's values, from its format block at activation.
struct ConnectedVideo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frameDuration = 0;  // 100 ns
};

// The connected audio stream's values, from its format block at activation (an MPEG audio stream's first
// frame header may correct the channel count).
struct ConnectedAudio {
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
};

// A continued recording starts its times near 0 again: its samples are moved behind the stored media,
// which end at `time`.
struct JoinPoint {
    bool active = false;    // an existing file is being continued
    std::int64_t time = 0;  // 100 ns; M4MuxInfoResumeTime
    std::int64_t cut = 0;   // 100 ns of stored media left out for the join; M4MuxInfoContinueCut
    // 100 ns: where new audio starts, the end of the kept audio frames, which keep their own durations
    // (a track's times are the sums of its durations); 0: at `time`.
    std::int64_t audioTime = 0;
};
