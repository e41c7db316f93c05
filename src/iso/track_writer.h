// WriteTrak: the trak box of one stream, and its children in file order.
#pragma once

#include <cstdint>

#include "iso/box_writer.h"
#include "iso/track_plan.h"
#include "media/stream_state.h"

// The whole trak box, its children in file order, written into `w`; false (with the box left open) when
// the track cannot be described.
bool TrakBox(BoxWriter& w, const StreamState& track, const TrackPlan& plan);
// TrakBox into a caller's buffer: its size (measured with a null `out`), or -1 when the track cannot be
// described or the box does not fit.
std::int32_t WriteTrak(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       const TrackPlan& plan);
// The track header alone, the same way; 0 for a null track.
std::int32_t WriteTkhd(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       const TrackPlan& plan);

// Duration of the track's media in movie-timescale units, as its edit states it.
std::uint64_t MovieDuration(const StreamState& track, const TrackPlan& plan);
// The track's start delay in movie-timescale units: the empty edit before its media.
std::uint64_t StartDelay(const TrackPlan& plan);
// Duration of the whole track in movie-timescale units, as its header states it: the sum of its edits
// (start delay and media), so that it reaches every sample's presentation end in movie time.
std::uint64_t TrackDuration(const StreamState& track, const TrackPlan& plan);
// Media duration in media-timescale units, as the media header states it.
std::uint64_t MediaDuration(const StreamState& track, const TrackPlan& plan);
// The display rotation in quarter turns that a track header's matrix entries a, b, c, d give; 0 for a
// matrix that is no quarter turn.
std::uint32_t QuarterTurnsOf(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);
// Width the picture is shown at: `width` scaled by the sample aspect ratio of the parameter sets.
std::uint32_t DisplayWidth(const StreamState& track);
