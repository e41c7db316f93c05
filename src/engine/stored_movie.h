// Locating and reading the movie header of a finished file that is to be continued: the top-level boxes
// are walked from the file-type box to the "moov" box, which is read whole. Every size read from the
// file is checked against the file's length before anything is read or allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/types.h"

// Random-access reads of the stored file.
class StoredFileReader {
  public:
    virtual ~StoredFileReader() = default;
    // Reads exactly `length` bytes at `offset`; false on a failed seek or a short read.
    virtual bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::uint32_t length) = 0;
};

struct StoredMovie {
    std::unique_ptr<std::uint8_t[]> bytes;  // the whole "moov" box, header included
    std::uint32_t size = 0;
    std::uint64_t offset = 0;  // where it starts in the file
    // The end of the last whole top-level box: what lies behind it (the start of a continuation that was
    // cut off, say) belongs to no box.
    std::uint64_t boxesEnd = 0;
};

// The "udta" boxes directly inside the movie header, whole and in file order; empty without any.
std::vector<std::uint8_t> StoredUserData(const StoredMovie& movie);

// The boxes of a 360 file's tracks that the settings describe: a continuation keeps them whole when the
// settings give none of their own. Each is empty when the first video or audio track has none.
struct StoredTrackBoxes {
    std::vector<std::uint8_t> spherical;       // "st3d" and "sv3d" of the video track's first sample entry
    std::vector<std::uint8_t> videoTrackUuid;  // the "uuid" box directly inside the video track
    std::vector<std::uint8_t> spatialAudio;    // "SA3D" of the audio track's first sample entry
};
StoredTrackBoxes StoredTrackBoxesOf(const StoredMovie& movie);

// Reads the "moov" box of a file of `fileLength` bytes that starts with a file-type box, and finds where
// the file's whole boxes end (the walk stops at a box of size 0 or one that claims more than the file holds).
// E_UNEXPECTED for a top-level box with size 0; E_FAIL when the file does not start with "ftyp", a read
// fails, a box is impossibly small, claims more bytes than the file holds, no "moov" follows, or the
// "moov" has a 64-bit size; E_OUTOFMEMORY when its buffer cannot be had.
HRESULT ReadStoredMovie(StoredFileReader& file, std::uint64_t fileLength, StoredMovie* out);
