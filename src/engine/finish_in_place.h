// Finishing an interrupted recording in place from the movie header it kept current: the header in front
// of the media data is made final (the free boxes in front of the media data are cleared of the header
// they hid, the media data box is given the size of what the header describes) and the file is cut where
// those media end. Nothing of the media is copied; what was written after the header's last refresh is
// what is lost. The plan is worked out whole from reads before anything is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/stored_movie.h"
#include "iso/described_media.h"
#include "iso/file_head.h"

// Bytes to set to zero.
struct ZeroRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct FinishPlan {
    bool complete = false;          // the file needs nothing: its media data box is already sized
    std::vector<ZeroRange> clear;   // first: the free boxes' contents
    std::vector<FilePatch> writes;  // then these, each leaving a file that plays
    std::uint64_t size = 0;         // the file is cut to this length last
    DescribedMedia media;           // what the header describes: what is kept
    std::uint64_t lostBytes = 0;    // written behind the described media, cut off
};

// Empty with the plan, or why the file cannot be finished this way.
std::string PlanFinishInPlace(StoredFileReader& file, std::uint64_t fileSize, FinishPlan* plan);

// The plan for an interrupted recording without a header of its own, whose movie header `moov` was rebuilt
// from its side file and describes media up to `mediaEnd`: the header goes right behind those media (over
// what followed them, which nothing describes), the file is cut behind it, and the media data box is
// sized last, as the muxer finishes a file. A file whose sized media data box is followed by its movie
// header is complete already. Empty with the plan, or why the file is not such a recording.
std::string PlanAppendHeader(StoredFileReader& file, std::uint64_t fileSize, std::uint64_t mediaEnd,
                             const std::vector<std::uint8_t>& moov, FinishPlan* plan);
