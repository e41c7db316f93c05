/*
 * Turns a recorded stream and the movie-wide choices into the plan that the box writers read. The
 * earliest start over the movie's tracks has to be known first, because each track's start is
 * stored relative to it. The stream record is only read, and the plan borrows the side-data
 * pointers and spans from the settings, so those must outlive it.
 */
#include "iso/track_plan.h"

#include <algorithm>

#include "iso/codec_profile.h"
#include "iso/media_timeline.h"
#include "iso/timescale.h"

namespace {

// The most frequent of the first 100 durations (the first found wins a tie) picks the timescale; a track
// without durations keeps the one it was recorded at.
std::int32_t TimescaleFromFrameRate(const StreamState& t) {
    const std::uint64_t n = std::min<std::uint64_t>(t.sampleDurations.Count(), 100);
    std::uint64_t best = 0;
    std::uint64_t bestCount = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t d = t.sampleDurations.Get(i);
        std::uint64_t count = 0;
        // Comparing every pair costs at most 100 x 100 reads, however long the track is.
        for (std::uint64_t j = 0; j < n; ++j) count += t.sampleDurations.Get(j) == d;
        if (count > bestCount) {
            best = d;
            bestCount = count;
        }
    }
    // Also taken when zero is the most frequent duration, which keeps the division below from
    // dividing by zero.
    if (best == 0) return t.mediaTimescale;
    // The division truncates: 333667 gives 29 and so 30000, 166833 gives 59 and so 60000, 83417
    // gives 119 and so 120000.
    const std::uint64_t fps = kUnitsPerSecond / best;
    return fps >= 61 ? 120000 : (fps >= 31 ? 60000 : 30000);
}

}  // namespace

TrackPlan PlanTrack(const StreamState& t, const MovieChoices& movie, const TrackSettings& settings) {
    TrackPlan plan;
    plan.fileType = movie.fileType;
    plan.movieTimescale = movie.movieTimescale;
    plan.creationTime = movie.creationTime;
    plan.modificationTime = movie.modificationTime != 0 ? movie.modificationTime : movie.creationTime;
    plan.language = settings.language;
    plan.startTime = t.firstStartTime - movie.earliestStart;
    plan.mediaTimescale = !IsAudioKind(t.kind) && !ProfileOf(movie.fileType).fixedMediaTimescale
                              ? TimescaleFromFrameRate(t)
                              : t.mediaTimescale;
    if (IsVideoKind(t.kind)) {
        plan.side.spherical = settings.spherical;
        if (!settings.spherical) {
            plan.side.payload = settings.payload;
            plan.side.payloadSize = settings.payloadSize;
        }
        plan.side.storedSpherical = settings.storedSpherical;
        plan.side.storedTrackUuid = settings.storedTrackUuid;
        plan.rotation = settings.rotation;
    } else if (IsAudioKind(t.kind)) {
        plan.side.spatialAudio = settings.spatialAudio;
        plan.side.storedSpatialAudio = settings.storedSpatialAudio;
        plan.side.standardMpegAudio = settings.standardMpegAudio;
    }
    // Comes last because the walk reads the plan, whose media timescale must be settled by then.
    plan.timeline = WalkTimeline(t, plan);
    return plan;
}

std::int64_t EarliestStart(const std::vector<const StreamState*>& tracks) {
    if (tracks.empty()) return 0;
    // Seeded from a real track, since a seed of 0 would win over positive starts: 500 and 200 give
    // 200, hence delays of 300 and 0.
    std::int64_t earliest = tracks.front()->firstStartTime;
    for (const StreamState* t : tracks) earliest = std::min(earliest, t->firstStartTime);
    return earliest;
}
