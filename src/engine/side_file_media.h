// Checking side-file records against the media data they describe: the records' own checks prove that
// they are consistent, not that they belong to this file. A video sample is stored with a framing its
// codec fixes, so reading a few bytes of each one shows whether the records place it where it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/side_file_format.h"
#include "engine/stored_movie.h"

enum class VideoFraming {
    None,               // nothing is known about the stored bytes
    LengthPrefixedNal,  // H.264, HEVC: NAL units with 4-byte big-endian lengths that fill the sample
    StartCode,          // MPEG-4 Visual: the sample starts with 00 00 01
};

// The number of leading pairs of `scan` whose every video sample is framed in `media` as `framing`
// says. Reads at most five bytes per NAL unit.
std::size_t PairsFramedInMedia(const SideFileScan& scan, StoredFileReader& media, VideoFraming framing);
