// WriteTrak: the trak box of one stream, and its children in file order.
#pragma once

#include <cstdint>

#include "iso/track_side_data.h"
#include "pins/stream_state.h"

// The whole trak box: its size (measured with a null `out`), or -1 when the track cannot be described.
std::int32_t WriteTrak(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       std::uint32_t fileType, const TrackSideData& side);

std::int32_t WriteTkhd(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       std::uint32_t fileType);
// One edit for tracks that start with the movie, in the flavours that want it or where it skips the
// composition shift; 0 otherwise.
std::int32_t WriteEdtsSingle(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                             std::uint32_t fileType);
// An empty edit lasting the track's start delay, then the media.
std::int32_t WriteEdtsDelayed(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                              std::uint32_t fileType);
std::int32_t WriteMdia(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       std::uint32_t fileType, const TrackSideData& side);
std::int32_t WriteMdhd(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       std::uint32_t fileType);
std::int32_t WriteMinf(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       std::uint32_t fileType, const TrackSideData& side);
std::int32_t WriteTrakUuid(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                           std::uint32_t fileType, const TrackSideData& side);

// Duration of the track's media in movie-timescale units, as its edit states it.
std::uint64_t MovieDuration(const StreamState& track, std::uint32_t fileType);
// The track's start delay in movie-timescale units: the empty edit before its media.
std::uint64_t StartDelay(const StreamState& track);
// Duration of the whole track in movie-timescale units, as its header states it: the sum of its edits
// (start delay and media), so that it reaches every sample's presentation end in movie time.
std::uint64_t TrackDuration(const StreamState& track, std::uint32_t fileType);
// Media duration in media-timescale units, as the media header states it.
std::uint64_t MediaDuration(const StreamState& track, std::uint32_t fileType);
// Width the picture is shown at: `width` scaled by the sample aspect ratio of the parameter sets.
std::uint32_t DisplayWidth(const StreamState& track);
