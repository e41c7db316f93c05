// What a finished file holds, read back from it with the project's box reader: the top-level layout and,
// per track, the codec, the media and presented durations, the sample count and the bytes of its samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TrackSummary {
    std::uint32_t handler = 0;      // 'vide', 'soun'
    std::uint32_t sampleEntry = 0;  // 'avc1', 'mp4a', ...
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;  // media timescale units (the media's own length, a composition shift included)
    std::uint32_t samples = 0;
    std::uint64_t bytes = 0;
    std::uint32_t movieTimescale = 0;
    std::uint64_t presented = 0;  // movie timescale units: the track as it plays, its edits applied (tkhd)
};

struct FileSummary {
    std::uint32_t majorBrand = 0;
    std::uint64_t fileSize = 0;
    std::uint64_t moovOffset = 0;
    std::uint64_t mdatOffset = 0;
    bool headerFirst = false;  // the movie header precedes the media data
    std::vector<TrackSummary> tracks;
};

// False with *error when the file cannot be read or has no readable movie header.
bool ReadFileSummary(const std::string& path, FileSummary* summary, std::string* error);

// A four-character code as text ("avc1").
std::string FourccText(std::uint32_t code);
