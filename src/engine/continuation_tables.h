// Rebuilding the sample tables of a file that is being continued: from the movie header of a finished
// file, or from the record pairs of a recovery side file. Only the tables are built here; the connection
// checks and the file access belong to the filter.
#pragma once

#include <cstdint>

#include "engine/side_file_format.h"
#include "iso/box_reader.h"
#include "media/stream_state.h"

struct MovieRebuild {
    std::int64_t lastVideoTime = 0;  // presentation time of the last kept video sample, 100 ns
    std::int64_t videoEndTime = 0;   // latest presentation end over the kept video samples, 100 ns
    std::int64_t audioCut = 0;       // duration of the stored audio frames that end behind the video, 100 ns
};

// The track boxes of `moov`: the first "vide" and the first "soun" track, counting the boxes from the
// first trak on. Continuing needs exactly those two boxes there (`boxes` == 2).
struct MovieTracks {
    const BoxNode* video = nullptr;
    const BoxNode* audio = nullptr;
    int boxes = 0;
};
MovieTracks FindMovieTracks(const BoxNode* moov);

// What a stored movie header shows of the flavour that wrote it beyond its leading boxes: a uuid box in
// the video's sample entry, and one in the video's track box.
struct StoredFlavourMarks {
    bool entryUuid = false;
    bool trackUuid = false;
};
StoredFlavourMarks FlavourMarksOf(const BoxNode* moov);

// The display rotation of the video track (the first "vide" track), in quarter turns.
std::uint32_t StoredVideoRotation(const BoxNode* moov);

// Fills the tables of `video` and `audio` (whose tables the caller has reset) from a finished file's
// movie header: every stored video sample, and the audio frames that end by the video's end. Every
// sample must lie inside the file's `fileLength` bytes, which bounds the work before it starts. False when the header does not have the shape a continuation
// needs, a track has no sample, a sample lies outside the file, or a table cannot grow.
bool RebuildFromMovieTables(const BoxNode* moov, std::uint64_t fileLength, StreamState* video, StreamState* audio,
                            MovieRebuild* out);

// Appends one side-file record to `state`'s tables and takes over its timing bookkeeping. False when a
// table cannot grow; the tables are then incomplete and must be emptied.
bool ApplySideFileRecord(const StoredSideFileRecord& record, StreamState* state);
