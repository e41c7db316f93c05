// WriteStbl: the sample table of a track, built from the per-sample lists the engine recorded: chunk map,
// decoding times, composition offsets, sample sizes, chunk offsets and sync samples around the sample
// description.
#pragma once

#include <cstdint>
#include <vector>

#include "iso/box_writer.h"
#include "iso/track_plan.h"
#include "media/stream_state.h"

// Chunks of a track: where each starts in the file and how many samples (PCM: frames) it holds.
struct ChunkMap {
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint32_t> sampleCounts;
};

// Groups the samples into chunks: by file contiguity, or by count when the track uses fixed chunking.
// False when a PCM track has no block align or the lists cannot be allocated.
bool BuildChunkMap(const StreamState& track, ChunkMap& chunks);

// The shift, in media-timescale units, that the composition-offset box adds to every presentation time
// (the track's composition baseline); 0 for tracks that carry no offsets. An edit that starts at this
// media time shows the track's first sample at the edit's start.
// The 100-ns shift of the flavours that keep the engine's baseline: the baseline itself, or in XAVC S one
// frame, or what the stream's reordering needs when one frame is not enough.
std::uint64_t StoredBaseline(const StreamState& track, const TrackPlan& plan);

std::uint64_t CompositionShift(const StreamState& track, const TrackPlan& plan);

// The stbl box written into `w`, its children in file order; false (with the box left open) when the
// track's lists cannot describe it.
bool StblBox(BoxWriter& w, const StreamState& track, const TrackPlan& plan);

// StblBox and its children into a caller's buffer. Each returns its box size (measured with a null `out`),
// 0 when the box is left out, -1 for a null track, a failure or a box that does not fit.
std::int32_t WriteStbl(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       const TrackPlan& plan);
std::int32_t WriteStts(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       const TrackPlan& plan);
std::int32_t WriteCtts(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       const TrackPlan& plan);
std::int32_t WriteStsc(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       const std::vector<std::uint32_t>& chunkSampleCounts);
std::int32_t WriteStsz(const StreamState* track, std::uint8_t* out, std::int32_t capacity);
std::int32_t WriteStss(const StreamState* track, std::uint8_t* out, std::int32_t capacity);
