#include "pins/intake_rules.h"

#include <algorithm>
#include <limits>

#include "iso/codec_profile.h"

namespace {

constexpr REFERENCE_TIME kDefaultHalfFrame = 83333;  // half a frame at 60 fps
constexpr std::int64_t kUnitsPerSecond = 10000000;

bool Joining(const JoinPoint& join) {
    return join.active && join.time > 0;
}

struct VideoTiming {
    std::int32_t duration;  // first sample's duration, 100 ns
    std::int32_t mediaTimescale;
    std::uint32_t sampleDuration;
};

// The frame rates of XAVC S recordings; any other duration is taken as 29.97 fps.
constexpr VideoTiming kXavcVideoTimings[] = {
    {400000, 25000, 1000},                         // 25 fps
    {417083, 24000, 1001},                         // 23.976 fps
    {417084, 24000, 1001}, {333666, 30000, 1001},  // 29.97 fps
    {333667, 30000, 1001}, {200000, 50000, 1000},  // 50 fps
    {166833, 60000, 1001},                         // 59.94 fps
    {166834, 60000, 1001},
};

}  // namespace

void SnapToJoin(const JoinPoint& join, StreamKind kind, REFERENCE_TIME& start, REFERENCE_TIME& stop) {
    if (!IsVideoKind(kind) || !Joining(join)) return;
    // The frame length as a signed 32-bit value, halved with truncation toward zero.
    const REFERENCE_TIME half = stop > start
                                    ? static_cast<std::int32_t>(static_cast<std::uint32_t>(stop - start)) / 2
                                    : kDefaultHalfFrame;
    if (-half < start && start < half) {
        stop -= start;
        start = 0;
    }
}

void ShiftByJoin(const JoinPoint& join, StreamKind kind, REFERENCE_TIME& start, REFERENCE_TIME& stop) {
    if (!Joining(join)) return;
    const std::int64_t shift = IsAudioKind(kind) && join.audioTime > 0 ? join.audioTime : join.time;
    start += shift;
    stop += shift;
}

bool ApplyXavcTiming(StreamState& s, std::int64_t firstDuration) {
    if (IsAudioKind(s.kind)) {
        // The duration to the nearest media-timescale unit; durations that give none, or more than a
        // signed 32-bit count, fall back to 1001.
        const std::int64_t timescale = s.mediaTimescale;
        std::int64_t nominal = 0;
        if (firstDuration > 0 && timescale > 0 &&
            firstDuration <= (std::numeric_limits<std::int64_t>::max() - kUnitsPerSecond / 2) / timescale) {
            nominal = (firstDuration * timescale + kUnitsPerSecond / 2) / kUnitsPerSecond;
        }
        if (nominal <= 0 || nominal > std::numeric_limits<std::int32_t>::max()) nominal = 1001;
        s.nominalSampleDuration = static_cast<std::uint32_t>(nominal);
        s.xavcAudioRunLimit = static_cast<std::uint32_t>((s.mediaTimescale - 1 + nominal) / nominal);
        return false;
    }
    if (!IsVideoKind(s.kind)) return false;
    const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(firstDuration));
    VideoTiming timing = {d, 30000, 1001};
    for (const VideoTiming& t : kXavcVideoTimings) {
        if (t.duration == d) timing = t;
    }
    s.mediaTimescale = timing.mediaTimescale;
    s.nominalSampleDuration = timing.sampleDuration;
    // (0.5 s - d) × 2 in signed 32-bit arithmetic, wrapping as that arithmetic does.
    s.xavcVideoRunLimit = static_cast<std::int32_t>((5000000u - static_cast<std::uint32_t>(d)) * 2u);
    return timing.mediaTimescale == 24000;
}

bool ApplyMpegAudioHeader(const MpegAudioHeader& header, bool continuing, StreamState& s) {
    if (continuing) return false;
    s.channels = header.channels;
    // A maximum below the rate the frames state would announce a stream that cannot be.
    s.audioMaxBitrate = std::max(s.audioMaxBitrate, header.bitrate);
    return true;
}
