// The movie header of an interrupted recording rebuilt from its side file alone: the formats record gives
// each track's connection type (for H.264 the parameter sets of its MPEG2VIDEOINFO sequence header), the
// record pairs give the samples, checked against the media they describe in the file. Nothing is written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/stored_movie.h"

struct SideFileMovie {
    std::vector<std::uint8_t> moov;
    std::uint64_t mediaEnd = 0;  // just past the furthest kept sample
};

// Empty with *out, or why the side file cannot finish the file: it is no side file or a damaged one, it
// holds no formats record, a format it holds cannot describe its track, or its records describe no media
// of this file. `fileType` is the flavour the file was recorded in, `standardMpegAudio` the MPEG audio
// sample entry it was recorded with (M4MuxInfoMpegAudioEntry).
std::string BuildSideFileMovie(const std::vector<std::uint8_t>& side, StoredFileReader& file,
                               std::uint64_t fileSize, std::uint32_t fileType, bool standardMpegAudio,
                               SideFileMovie* out);
