// Checking side-file records against the media data they describe: the records' own checks prove that
// they are consistent, not that they belong to this file. A video sample is stored with a framing its
// codec fixes, so reading a few bytes of each one shows whether the records place it where it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/side_file_format.h"
#include "engine/stored_movie.h"

enum class VideoFraming {
    None,       // nothing is known about the stored bytes
    H264Nal,    // H.264 NAL units with 4-byte big-endian lengths that fill the sample
    HevcNal,    // HEVC NAL units, framed alike
    StartCode,  // MPEG-4 Visual: the sample starts with 00 00 01
};

// Whether a NAL unit whose header starts with `first` and `second` can stand in a stored sample of the
// codec: its forbidden bit clear and a type (and for HEVC a layer and temporal id) that the codec uses
// in an access unit. The two codecs' headers differ, so samples of one fail as the other.
bool NalHeaderFits(VideoFraming framing, std::uint8_t first, std::uint8_t second);

// The number of leading pairs of `scan` whose every video sample is framed in `media` as `framing`
// says. Reads at most six bytes per NAL unit.
std::size_t PairsFramedInMedia(const SideFileScan& scan, StoredFileReader& media, VideoFraming framing);
