#include "iso/media_timeline.h"

#include <algorithm>

#include "iso/codec_profile.h"
#include "iso/file_profile.h"
#include "iso/timescale.h"

namespace {

bool IsFrameLength(StreamKind kind, std::uint64_t units) {
    switch (kind) {
        case StreamKind::kAac:
            return units == 1024 || units == 960 || units == 2048;
        case StreamKind::kAmrNb:
            return units == 160;
        case StreamKind::kMpeg1Audio:
        case StreamKind::kMpeg1AudioAlt:
        case StreamKind::kMpeg2Audio:
        case StreamKind::kMpeg2AudioAlt:
            return units == 1152 || units == 576 || units == 384;
        case StreamKind::kAc3:
            return units == 1536;
        default:
            return false;
    }
}

}  // namespace

std::uint32_t AudioFrameUnits(const StreamState& t, const TrackPlan& plan) {
    if (t.sampleDurations.Count() == 0) return 0;
    const std::uint64_t units = ToTimescale(t.sampleDurations.Get(0), plan.Timescale());
    return IsFrameLength(t.kind, units) ? static_cast<std::uint32_t>(units) : 0;
}

DecodeDeltas::DecodeDeltas(const StreamState& track, const TrackPlan& plan)
    : t_(track),
      plan_(plan),
      timescale_(plan.Timescale()),
      count_(track.sampleDurations.Count()),
      xavc_(ProfileOf(plan.fileType).xavcRules),
      video_(IsVideoKind(track.kind)),
      frame_(AudioFrameUnits(track, plan)) {}

std::uint64_t DecodeDeltas::Next() {
    const std::uint64_t delta = frame_ != 0 ? FrameDelta() : RoundedDelta();
    ++i_;
    return delta;
}

// Fixed-frame audio lasts its frame count: every sample one frame, except that a sample followed by a
// gap of more than half a frame in the source's times lasts up to the next sample's start.
std::uint64_t DecodeDeltas::FrameDelta() {
    std::uint64_t delta = frame_;
    if (i_ + 1 < count_) {
        const std::int64_t next = PresentationUnits(t_, plan_, i_ + 1);
        const auto frameEnd = static_cast<std::int64_t>(decodeTime_ + frame_);
        if (next > frameEnd && 2 * static_cast<std::uint64_t>(next - frameEnd) > frame_)
            delta = static_cast<std::uint64_t>(next) - decodeTime_;
    }
    decodeTime_ += delta;
    return delta;
}

// Error feedback: each delta is rounded from the time not yet accounted for, so the deltas never drift
// from the true end time by more than half a unit.
std::uint64_t DecodeDeltas::RoundedDelta() {
    const std::uint64_t d = t_.sampleDurations.Get(i_);
    const bool video = video_;
    end_ += d;
    // XAVC S audio follows the presentation times where they run ahead of the summed durations.
    if (i_ > 0 && xavc_ && !video)
        end_ = std::max(end_, t_.samplePresentationTimes.Get(i_) + t_.sampleDurations.Get(0));
    std::uint64_t delta = ToTimescale(end_ > accounted_ ? end_ - accounted_ : 0, timescale_);
    if (delta != lastDelta_) {
        lastDelta_ = delta;
        lastDeltaUnits_ = FromTimescale(delta, timescale_);
    }
    accounted_ += lastDeltaUnits_;
    if (i_ > 0 && xavc_ && video) delta = ToTimescale(d, timescale_);
    return delta;
}

std::int64_t PresentationUnits(const StreamState& t, const TrackPlan& plan, std::uint64_t i) {
    const auto p = static_cast<std::int64_t>(t.samplePresentationTimes.Get(i));
    const std::uint64_t ts = plan.Timescale();
    if (p >= 0) return static_cast<std::int64_t>(ToTimescale(static_cast<std::uint64_t>(p), ts));
    return -static_cast<std::int64_t>(ToTimescale(static_cast<std::uint64_t>(-p), ts));
}

// One walk: the composition ends are the presentation times plus the deltas, all moved by the same
// shift, so their latest is found before the shift is known and moved by it at the end.
TrackTimeline WalkTimeline(const StreamState& t, const TrackPlan& plan) {
    TrackTimeline line;
    DecodeDeltas deltas(t, plan);
    const std::uint64_t n = std::min<std::uint64_t>(deltas.Count(), t.samplePresentationTimes.Count());
    const bool video = IsVideoKind(t.kind);
    std::int64_t shift = 0;
    std::int64_t latestEnd = 0;  // media units: latest presentation time plus delta, before the shift
    std::uint64_t decodeTime = 0;
    for (std::uint64_t i = 0; i < deltas.Count(); ++i) {
        const std::uint64_t delta = deltas.Next();
        if (video && i < n) {
            const std::int64_t presentation = PresentationUnits(t, plan, i);
            shift = std::max(shift, static_cast<std::int64_t>(decodeTime) - presentation);
            const std::int64_t end = presentation + static_cast<std::int64_t>(delta);
            latestEnd = i == 0 ? end : std::max(latestEnd, end);
        }
        decodeTime += delta;
    }
    line.shift = static_cast<std::uint64_t>(shift);
    line.decodeEnd = decodeTime;
    line.end = decodeTime;
    if (shift == 0 || n == 0) return line;
    line.end = std::max(line.end, static_cast<std::uint64_t>(latestEnd + shift));
    line.editStart = static_cast<std::uint64_t>(PresentationUnits(t, plan, 0) + shift);
    return line;
}

std::uint64_t MediaToMovieUnits(std::uint64_t value, const TrackPlan& plan) {
    const std::uint64_t ts = plan.Timescale();
    if (ts == 0) return 0;
    return (value * plan.movieTimescale + ts - 1) / ts;
}
