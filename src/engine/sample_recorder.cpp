/*
 * Keeps one track's sample tables and derives its timing from them. RecordSample appends a sample
 * to the five lists, then updates the running decode time and the composition baseline from the
 * sample before it. Once recording ends, one of the two duration functions walks the tables and
 * stores the track duration. Times are in 100-ns units except where a value is explicitly
 * converted to the media timescale.
 */
#include "engine/sample_recorder.h"

#include <algorithm>

#include "iso/timescale.h"

namespace {

// The media timescale as the unsigned value the conversions take.
std::uint64_t MediaTimescale(const StreamState& state) {
    // Narrowing to 32 unsigned bits first makes the widening to 64 bits fill with zeros, never
    // with a sign bit.
    return static_cast<std::uint32_t>(state.mediaTimescale);
}

// Streams that may carry B-frames or field pairs get twice the first duration as their starting baseline.
bool DoublesFirstBaseline(const StreamState& state) {
    switch (state.kind) {
        case StreamKind::kMpeg4Visual:
        case StreamKind::kPrivateVideo:
            return true;
        case StreamKind::kH264:
            return state.avcFrameMbsOnly.load(std::memory_order_relaxed) == 0;
        default:
            return false;
    }
}

// Duration of 1024 audio samples at `sampleRate`, in 100-ns units.
constexpr std::uint64_t kAacFrameUnits = 1024 * kUnitsPerSecond;

// iPod audio-only AAC gets the duration of one AAC frame forced on every sample. Other codecs keep the
// durations they arrive with: their frames are not 1024 samples long (AMR-NB 160, AC-3 1536, PCM buffers).
bool ForcesAacFrameDuration(const StreamState& state) {
    return state.ipodAudioOnly && state.kind == StreamKind::kAac;
}

}  // namespace

std::uint32_t RecordSample(StreamState* state, std::uint32_t size, std::uint64_t presentationTime,
                           std::uint64_t duration, std::uint32_t syncFlag, std::uint64_t fileOffset) {
    if (state == nullptr) return 0;
    StreamState& s = *state;
    s.sampleSizes.Append(size);
    s.samplePresentationTimes.Append(presentationTime);
    s.sampleDurations.Append(duration);
    s.syncFlags.Append(syncFlag);
    s.sampleOffsets.Append(fileOffset);

    // Counted after the append, so the new sample is at n - 1 and its predecessor at n - 2.
    const std::uint32_t n = static_cast<std::uint32_t>(s.sampleDurations.Count());
    if (n == 1) {
        s.lastDecodeTime = 0;
        s.lastCompositionTime = 0;
        s.firstSampleSeen = true;
        // Uses the duration as passed in, before a fixed AAC duration replaces the stored one
        // below.
        s.compositionBaseline = DoublesFirstBaseline(s) ? 2 * duration : duration;
        if (ForcesAacFrameDuration(s) && s.sampleRate != 0) {
            // At 48000 Hz this is 10240000000 / 48000 = 213333 units, the fraction dropped.
            s.fixedSampleDuration = kAacFrameUnits / s.sampleRate;
            if (s.fixedSampleDuration != 0) s.sampleDurations.Set(0, s.fixedSampleDuration);
        }
    } else if (n >= 2 && ForcesAacFrameDuration(s)) {
        if (s.fixedSampleDuration != 0 && s.sampleDurations.Get(n - 1) != s.fixedSampleDuration) {
            s.sampleDurations.Set(n - 1, s.fixedSampleDuration);
        }
    } else if (n >= 2) {
        const std::uint64_t previousDuration = s.sampleDurations.Get(n - 2);
        // A sample's decode time is the sum of all durations before it, so the predecessor's
        // duration is added here and the new one waits for the next call.
        s.lastDecodeTime += previousDuration;
        s.lastCompositionTime = s.samplePresentationTimes.Get(n - 1) + s.compositionBaseline;
        // A sample must not be composed before it is decoded, so the baseline grows by the
        // shortfall. With decode time 1200000, presentation time 400000 and baseline 400000, the
        // composition time is 800000 and the baseline becomes 800000.
        if (s.lastDecodeTime > s.lastCompositionTime) {
            s.compositionBaseline += s.lastDecodeTime - s.lastCompositionTime;
        }
        if (s.xavcMode) s.xavcMediaDuration += ToTimescale(previousDuration, MediaTimescale(s));
    }
    return s.sampleSizes.Count();
}

void RaiseBaseline(StreamState* state, std::uint64_t value) {
    // Only upwards: a lower baseline could put samples already recorded before their decode times.
    if (state != nullptr && value > state->compositionBaseline) state->compositionBaseline = value;
}

void ResetSampleTables(StreamState* state) {
    if (state == nullptr) return;
    state->sampleSizes.Reset();
    state->sampleDurations.Reset();
    state->samplePresentationTimes.Reset();
    state->syncFlags.Reset();
    state->sampleOffsets.Reset();
    state->lastCompositionTime = 0;
    state->lastDecodeTime = 0;
    state->compositionBaseline = 0;
}

void ComputeDurationByEnd(StreamState* state) {
    if (state == nullptr) return;
    // The smaller count keeps both reads in range if the lists differ in length.
    const std::uint64_t n = std::min(state->samplePresentationTimes.Count(), state->sampleDurations.Count());
    std::uint64_t end = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        // With reordered frames the newest sample need not end last. Presentation times 0, 800000,
        // 400000 with durations of 400000 give 1200000, from the second sample.
        end = std::max(end, state->samplePresentationTimes.Get(i) + state->sampleDurations.Get(i));
    }
    state->duration = end;
}

void ComputeDurationBySum(StreamState* state) {
    if (state == nullptr) return;
    StreamState& s = *state;
    const std::uint64_t timescale = MediaTimescale(s);
    std::uint64_t total = 0;
    if (s.xavcMode) {
        // RecordSample has counted every duration but the newest, for which the nominal one stands
        // in. Each call adds it again, so call this once per recording.
        s.xavcMediaDuration += s.nominalSampleDuration;
        total = s.xavcMediaDuration;
    } else {
        // Error feedback: each step is rounded from the exact running sum less what was already counted.
        std::uint64_t exact = 0;
        std::uint64_t back = 0;
        for (std::uint64_t i = 0; i < s.sampleDurations.Count(); ++i) {
            exact += s.sampleDurations.Get(i);
            const std::uint64_t step = ToTimescale(exact - back, timescale);
            total += step;
            back += FromTimescale(step, timescale);
        }
    }
    s.duration = FromTimescale(total, timescale);
}

std::uint64_t FromTimescaleRounded(std::uint64_t value, std::uint64_t timescale) {
    if (timescale == 0) return 0;
    // 1001 ticks at 30000 give 10010015000 / 30000 = 333667, where plain truncation would give
    // 333666. The product is formed first, so values above about 1.8e12 would wrap.
    return (value * kUnitsPerSecond + (timescale + 1) / 2) / timescale;
}
