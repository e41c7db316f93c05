// The values of the command line's compound options, parsed into the records of the filter's
// interfaces. Each parser returns an empty string on success, else why the text is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qvm4muxer.h"

// "AVG[,MAX]" in bit/s.
struct BitratePair {
    std::uint32_t average = 0;
    std::optional<std::uint32_t> maximum;
};
std::string ParseBitrate(const std::string& text, BitratePair* out);

// "YYYY/MM/DD hh:mm:ss".
std::string ParseDateTime(const std::string& text, MuxDateTime* out);

// "[video=]CODE,[audio=]CODE": ISO 639-2 codes of three lowercase letters. One code without a name is
// every track's; of two, the first is the video's and the second the audio's. A track not named stays
// without a value.
struct TrackLanguages {
    std::optional<std::string> video;
    std::optional<std::string> audio;
};
std::string ParseLanguages(const std::string& text, TrackLanguages* out);

// "YYYY/MM/DD hh:mm:ss" or "YYYY-MM-DDThh:mm:ss[Z]", UTC, as a file time (100 ns since 1601).
std::string ParseCreationTime(const std::string& text, LONGLONG* out);

// "KEY=VALUE" with KEY one of title, artist, album, year, genre, comment, track, applied to *record.
std::string ApplyTag(const std::string& text, M4MuxTagsRecord* record);

// "projection=equirect|cubemap|mesh,stereo=mono|left-right|top-bottom|custom,yaw=DEG,pitch=DEG,roll=DEG
// [,mesh=FILE]". The record's mesh pointer is left null; *meshFile names the file for projection mesh.
std::string ParseSpherical(const std::string& text, M4MuxSphericalVideoRecord* out, std::string* meshFile);

// "order=N,channels=N[,ordering=N,normalization=N,map=0:1:2:3]"; the map defaults to 0, 1, ... N-1.
// The channels of an ambisonic order N are (N + 1)^2.
std::string ParseSpatialAudio(const std::string& text, M4MuxSpatialAudioRecord* out);
