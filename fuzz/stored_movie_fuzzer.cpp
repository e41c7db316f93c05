// Feeds arbitrary bytes as a stored file to the path that continues a finished file: locating and
// reading its movie header, where its whole boxes end, its user data, rotation and the boxes its tracks keep, parsing it, and
// rebuilding the kept sample tables from it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/continuation_tables.h"
#include "engine/stored_movie.h"
#include "memory_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryReader reader(data, size);
    StoredMovie movie;
    if (ReadStoredMovie(reader, size, &movie) != S_OK) return 0;
    if (movie.size > size || movie.offset > size - movie.size) __builtin_trap();
    // The whole boxes end behind the movie header and inside the file.
    if (movie.boxesEnd < movie.offset + movie.size || movie.boxesEnd > size) __builtin_trap();
    // The user data copied are whole boxes of the movie header.
    if (StoredUserData(movie).size() > movie.size - 8) __builtin_trap();
    // The track boxes kept are whole boxes of the movie header.
    const StoredTrackBoxes kept = StoredTrackBoxesOf(movie);
    if (kept.spherical.size() + kept.videoTrackUuid.size() + kept.spatialAudio.size() > movie.size - 8)
        __builtin_trap();
    BoxTree moov = ParseBox(movie.bytes.get(), movie.size);
    StoredVideoRotation(moov.get());
    StreamState video, audio;
    MovieRebuild rebuild;
    if (RebuildFromMovieTables(moov.get(), size, &video, &audio, &rebuild)) {
        if (video.sampleSizes.Count() == 0 || audio.sampleOffsets.Count() != audio.sampleSizes.Count())
            __builtin_trap();
    }
    return 0;
}
