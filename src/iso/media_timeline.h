// The media time line of a track as the sample table states it: decode deltas (frame-counted for
// fixed-frame audio), composition times and the span an edit shows.
#pragma once

#include <cstdint>

#include "iso/track_plan.h"
#include "media/stream_state.h"

// Samples of one frame of a fixed-frame audio track at its media timescale (AAC 1024, AC-3 1536, MPEG
// audio 1152/576, AMR 160), read from the first sample's duration; 0 for other tracks, and for a first
// duration that is no frame length of the codec.
std::uint32_t AudioFrameUnits(const StreamState& track, const TrackPlan& plan);

// Walks the decode deltas of a track in media-timescale units, one sample at a time, as the time-to-sample
// box writes them.
class DecodeDeltas {
  public:
    DecodeDeltas(const StreamState& track, const TrackPlan& plan);
    std::uint64_t Count() const { return count_; }
    // Delta of the next sample (in sample order); call at most Count() times.
    std::uint64_t Next();

  private:
    std::uint64_t RoundedDelta();
    std::uint64_t FrameDelta();

    const StreamState& t_;
    const TrackPlan& plan_;
    std::uint64_t timescale_;
    std::uint64_t count_;
    std::uint64_t i_ = 0;
    bool xavc_;
    bool video_;  // looked up once: the codec table is searched, and this runs for every sample
    std::uint32_t frame_;
    std::uint64_t end_ = 0;         // 100 ns: true end of the samples seen
    std::uint64_t accounted_ = 0;   // 100 ns: end as the deltas so far state it
    std::uint64_t decodeTime_ = 0;  // media units: start of the next sample
    // The last delta and its length in 100 ns: steady durations repeat one delta, so its division is
    // done once.
    std::uint64_t lastDelta_ = 0;
    std::uint64_t lastDeltaUnits_ = 0;
};

// The least shift that keeps every composition offset at or above 0, and the span it gives: a walk over
// the samples at the plan's media timescale (PlanTrack keeps it in the plan).
TrackTimeline WalkTimeline(const StreamState& track, const TrackPlan& plan);

// Presentation time of sample i in media units, signed: a sample that presents before the first one
// (leading pictures) counts below 0.
std::int64_t PresentationUnits(const StreamState& track, const TrackPlan& plan, std::uint64_t i);

// `value` in media units at the movie timescale, rounded up so that the movie covers it.
std::uint64_t MediaToMovieUnits(std::uint64_t value, const TrackPlan& plan);
