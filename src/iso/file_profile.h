// The file flavours as one table: a row per flavour with its brands, its fixed boxes and the rules that
// the writers apply for it. Writers ask the row, never the flavour number.
#pragma once

#include <cstdint>

#include "media/stream_kind.h"

// The flavour chosen in the settings; the flags 0x01..0x20 of the control interface map to 1..6.
enum FileType : std::uint32_t {
    kFile3gpp = 1,
    kFilePsp = 2,
    kFileMp4 = 3,
    kFileIpod = 4,
    kFileXavcs = 5,
    kFile360 = 6,
};

// The control interface's flag of a file type, 0 outside 1..6.
constexpr std::uint32_t FileTypeFlag(std::uint32_t fileType) {
    return fileType >= kFile3gpp && fileType <= kFile360 ? std::uint32_t{1} << (fileType - kFile3gpp) : 0;
}

// Which file-type box image starts the file.
enum class FtypImage : std::uint8_t { k3gpp, kMsnv, kXavc };

// Which USMT metadata box follows the tracks in the movie header.
enum class MovieMetadata : std::uint8_t { kNone, kPsp, kXavc };

// Which track-level uuid box ends each trak.
enum class TrackUuidRule : std::uint8_t { kNone, kMetadata, kSpherical };

struct FileProfile {
    FileType type;
    const char* name;
    FtypImage ftyp;
    bool m4aForSingleAudio;          // one connected stream, audio: the "M4A " file-type box instead
    std::uint32_t profileVariant;    // variant word of the PROF box; 0 = no PROF box
    std::uint32_t aacProfileDetail;  // audio codec detail patched into the PROF box for AAC
    MovieMetadata movieMetadata;
    TrackUuidRule trackUuid;
    bool singleEditList;       // a one-entry edit list also for tracks that start with the movie
    bool durationBySum;        // track durations summed from the converted sample durations
    bool ipodUuid;             // the iPod uuid box in the avc1 entry
    bool sphericalBoxes;       // st3d/sv3d in the avc1 entry
    bool xavcRules;            // XAVC S timing, identity matrix, avcC extension, 96-dpi 1440x1080
    bool pspRules;             // PSP: MPEG-4 Visual profile 0xF3, 368x208 announced as 320x240
    bool fixedMediaTimescale;  // the video media timescale is not chosen from the frame rate
    bool estimateExtras;       // the header estimate allows for the USMT boxes and one-entry edit lists
    bool neededShiftOnly;      // video carries the least composition shift it needs, sound none, and an
                               // edit skips it; header durations follow the written tables
    std::uint32_t interleaveMode;  // the interleave mode that choosing the flavour selects
    bool stallSwitch;              // the engine may switch streams when one stalls
    bool ipodAudioOnly;            // a lone audio stream is written as an iPod audio-only file
    StreamKind onlyVideo;          // the one video codec taken; StreamKind::kNone takes every codec
    StreamKind onlyAudio;          // the one audio codec taken; StreamKind::kNone takes every codec
    bool descriptionBoxes;         // colr, mdcv, clli and pasp in H.264 and HEVC entries, as the stream
                                   // states them, and chan in PCM entries; the device layouts keep their
                                   // fixed entries
};

// The row of `type`; an unknown value gets the row of "MP4".
const FileProfile& ProfileOf(std::uint32_t type);
