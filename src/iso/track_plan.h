// TrackPlan: what the finaliser decides for one track when the file is finished (its clock, its start in
// the movie, its display rotation, the extras it carries and its media time line). The box writers read
// the stream record and the plan; they never write the record.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "iso/file_profile.h"
#include "iso/language_code.h"
#include "iso/track_side_data.h"
#include "media/stream_state.h"

// Where a track's samples present, in media-timescale units, in the flavours whose tracks carry only the
// composition shift they need (audio none) and skip it with an edit.
struct TrackTimeline {
    std::uint64_t shift = 0;      // added to every presentation time to give its composition time
    std::uint64_t editStart = 0;  // composition time of the first sample: where the edit starts
    std::uint64_t end = 0;        // latest composition end of any sample
    std::uint64_t decodeEnd = 0;  // sum of the decode deltas
};

// Per-track inputs of finalisation, borrowed for the call.
struct TrackSettings {
    const SphericalVideoInfo* spherical = nullptr;   // video tracks
    const SpatialAudioInfo* spatialAudio = nullptr;  // audio tracks
    const std::uint8_t* payload = nullptr;           // video tracks without a spherical record
    std::uint32_t payloadSize = 0;
    std::uint32_t rotation = 0;      // quarter turns
    bool standardMpegAudio = false;  // audio tracks: MPEG-1/2 audio in the "mp4a" entry
    std::uint16_t language = kLanguageEnglishPacked;  // packed ISO 639-2/T code of the track
    // The boxes of a continued file's track (TrackSideData), borrowed for the call.
    std::span<const std::uint8_t> storedSpherical;
    std::span<const std::uint8_t> storedTrackUuid;
    std::span<const std::uint8_t> storedSpatialAudio;
};

// What the movie settles for every one of its tracks.
struct MovieChoices {
    std::uint32_t fileType = kFileMp4;
    std::uint32_t movieTimescale = 90000;
    std::uint64_t creationTime = 0;  // seconds since 1904
    std::int64_t earliestStart = 0;  // 100 ns: the earliest first start time among the movie's tracks
    std::uint64_t modificationTime = 0;  // seconds since 1904; 0: the creation time
};

struct TrackPlan {
    std::uint32_t fileType = kFileMp4;
    std::uint32_t movieTimescale = 90000;
    // The media header's timescale: the one the track was recorded at, or one chosen from the frame rate.
    std::int32_t mediaTimescale = 30000;
    std::uint64_t creationTime = 0;      // seconds since 1904
    std::uint64_t modificationTime = 0;  // seconds since 1904
    std::uint16_t language = kLanguageEnglishPacked;  // the media header's packed ISO 639-2/T code
    std::int64_t startTime = 0;      // 100 ns after the movie's earliest track; above 0 an empty edit
    std::uint32_t rotation = 0;      // quarter turns, video tracks
    TrackSideData side;              // a spherical or spatial record present here is written
    TrackTimeline timeline;          // at mediaTimescale

    // The media timescale as the conversions take it: 0 when it is not positive.
    std::uint64_t Timescale() const {
        return mediaTimescale > 0 ? static_cast<std::uint64_t>(mediaTimescale) : 0;
    }
};

// The finaliser's decisions for `track` in the movie: the video media timescale chosen from the frame rate
// (in the flavours that choose it), the start behind the movie's earliest track, the settings that apply
// to the track's kind, and the time line its tables give at that timescale.
TrackPlan PlanTrack(const StreamState& track, const MovieChoices& movie, const TrackSettings& settings);

// The earliest first start time of `tracks` (0 for none): the movie's time 0.
std::int64_t EarliestStart(const std::vector<const StreamState*>& tracks);
