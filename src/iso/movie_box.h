// The movie header built at Stop: moov with mvhd, the user-data boxes, one trak per stream and the USMT
// metadata box, plus the pure steps of finalisation around it (the tracks' plans, the clock, where the
// header goes).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "iso/track_plan.h"
#include "media/stream_state.h"

struct CalendarTime {
    std::uint32_t year = 0;  // 0: not set
    std::uint32_t month = 0;
    std::uint32_t day = 0;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
};

// Seconds from 1904-01-01 00:00:00 to the given UTC time; 0 before 1904.
std::uint64_t SecondsSince1904(const CalendarTime& t);

// A Windows file time (100 ns since 1601-01-01 UTC) in seconds since 1904; 0 for a time before 1904.
std::uint64_t FileTimeToSeconds1904(std::int64_t fileTime);
// The other way: seconds since 1904 as a file time.
std::int64_t Seconds1904ToFileTime(std::uint64_t seconds);

// The date a PSP file carries: the setting, or the current time when the setting's year is 0, in which
// case the setting takes that value too (it stays in the settings).
CalendarTime ResolvePspDate(CalendarTime& setting, const CalendarTime& now);

// The text tags of the info interface: six 256-byte fields, each ended by a zero byte (a field without
// one counts as empty), and the track number.
struct TagsInfo {
    enum Field { kTitle, kArtist, kAlbum, kYear, kGenre, kComment, kFieldCount };
    std::array<std::array<std::uint8_t, 256>, kFieldCount> text = {};
    std::uint32_t trackNumber = 0;
};

struct MovieInfo {
    std::uint32_t fileType = 3;
    std::uint32_t movieTimescale = 90000;
    CalendarTime now;                 // current UTC time: the modification time
    std::uint64_t creationTime = 0;   // seconds since 1904 of the recording's start; 0: `now`
    std::uint32_t connectedPins = 0;  // next track ID is this + 1, also for tracks that fail
    bool writeCameraUdta = false;
    const TagsInfo* tags = nullptr;  // null: no tags box
    // The user-data boxes of a continued file's movie header, written as they are in place of the camera
    // and tags boxes.
    std::vector<std::uint8_t> storedUserData;
    std::u16string description;      // PSP title
    CalendarTime pspDate;            // from ResolvePspDate
    TrackSettings video;
    TrackSettings audio;
};

// The plan of each track in list order: the movie's clock and creation time, the earliest track's start as
// the movie's time 0, and the video or audio settings by the track's kind.
std::vector<TrackPlan> PlanTracks(const MovieInfo& info, const std::vector<const StreamState*>& tracks);

// The complete moov box for the connected tracks in list order (each with a non-zero kind), each written
// as its plan (`plans[k]` for `tracks[k]`) says; a track whose box cannot be built is left out, and one
// left out for want of memory is counted in *tracksLeftOut when that is given. Empty when the header
// itself cannot be built. The movie lasts as long as its longest track header, start delay
// included.
std::vector<std::uint8_t> BuildMovieBox(const MovieInfo& info, const std::vector<const StreamState*>& tracks,
                                        const std::vector<TrackPlan>& plans,
                                        std::uint32_t* tracksLeftOut = nullptr);

// The creation and modification times of the movie's headers, seconds since 1904.
struct MovieTimes {
    std::uint64_t creation = 0;
    std::uint64_t modification = 0;
};
MovieTimes TimesOf(const MovieInfo& info);

// The fixed and built boxes inside moov.
std::vector<std::uint8_t> BuildMvhd(const MovieTimes& times, std::uint32_t timescale, std::uint64_t duration,
                                    std::uint32_t nextTrackId);
std::vector<std::uint8_t> BuildCameraUdta();
std::vector<std::uint8_t> BuildTagsUdta(const TagsInfo& tags);
std::vector<std::uint8_t> BuildXavcMetadata();
std::vector<std::uint8_t> BuildPspMetadata(const CalendarTime& date, const std::u16string& description);

// Where the movie header goes and what follows it.
struct MovieHeaderPlacement {
    std::uint64_t moovOffset = 0;
    bool inReservedArea = false;
    std::uint64_t freeOffset = 0;  // a free box header (size, "free") is written here when freeSize > 0
    std::uint32_t freeSize = 0;
    std::uint64_t fileSize = 0;  // for SetSize
};

// The reserved area takes the header only when it holds it whole and leaves either nothing or room for
// a free box behind it; otherwise the header goes behind the media data and the unused reserved area
// becomes one free box, so no byte of media data is overwritten and the file stays walkable.
MovieHeaderPlacement PlaceMovieHeader(bool reserveHeader, std::uint64_t reservedStart,
                                      std::uint64_t reservedSize, std::uint64_t bytesWritten,
                                      std::uint64_t moovSize);

// The 8-byte free box header of a placement.
std::vector<std::uint8_t> FreeBoxHeader(std::uint32_t size);
