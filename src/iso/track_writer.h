// WriteTrak: the trak box of one stream, and its children in file order.
#pragma once

#include <cstdint>

#include "iso/track_side_data.h"
#include "media/stream_state.h"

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

// Track duration in movie-timescale units, as the track header and the edit lists state it.
std::uint64_t MovieDuration(const StreamState& track, std::uint32_t fileType);
// Media duration in media-timescale units, as the media header states it.
std::uint64_t MediaDuration(const StreamState& track, std::uint32_t fileType);
// Width the picture is shown at: `width` scaled by the sample aspect ratio of the parameter sets.
std::uint32_t DisplayWidth(const StreamState& track);
