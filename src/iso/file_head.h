// The boxes in front of the media data, written when streaming starts (file type, PROF profile box,
// reserved area, vendor uuid, free and the mdat header), the reserved-area estimate, and the patches that
// finalisation writes into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "iso/file_profile.h"
#include "media/stream_kind.h"

// What the connected streams and the settings say about the file head.
struct FileHeadInfo {
    std::uint32_t fileType = kFileMp4;
    bool pspMp42Brand = false;       // major brand "mp42" instead of "MSNV"
    bool singleAudioStream = false;  // exactly one connected stream, and it is audio
    bool writeUuidBox = false;       // the 44-byte vendor uuid box
    bool reserveHeader = false;      // room for the movie header in front of the media data
    std::uint64_t reservedSize = 0;  // R, from EstimateHeaderSize
    // Bit rates in bits per second, from the settings.
    std::uint32_t audioAvgBitrate = 0;
    std::uint32_t videoAvgBitrate = 0;
    std::uint32_t videoMaxBitrate = 0;
    // The connected streams.
    std::uint32_t audioSampleRate = 0;
    std::uint32_t audioChannels = 0;
    std::uint32_t videoWidth = 0;
    std::uint32_t videoHeight = 0;
    std::uint32_t videoFrameDuration = 0;  // 100 ns
};

// Bytes to write at a file offset.
struct FilePatch {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

// The leading boxes in file order, reserved zero bytes included.
std::vector<std::uint8_t> BuildLeadingBoxes(const FileHeadInfo& info);
// Their size L: the free box starts there and the mdat header 8 bytes later.
std::uint64_t LeadingSize(const FileHeadInfo& info);
// Where the reserved area starts: behind the file-type box and the profile box.
std::uint64_t ReservedAreaStart(const FileHeadInfo& info);

std::vector<std::uint8_t> BuildFtyp(const FileHeadInfo& info);
std::vector<std::uint8_t> BuildProfileBox(const FileHeadInfo& info);
// The free box and the mdat header (size 0 until Stop) that open the media data.
std::vector<std::uint8_t> BuildMediaDataHeader();
// Bytes of a stored file's start that StartsAsFlavour reads: the largest file-type box and a PROF header.
constexpr std::size_t kStoredHeadBytes = 60;
// Whether the first `length` bytes of a stored file show the flavour `info` writes: the same file-type box,
// and a PROF box behind it exactly when the flavour has one.
bool StartsAsFlavour(const FileHeadInfo& info, const std::uint8_t* stored, std::size_t length);
// Whether the `length` bytes at `at` of a stored file are the free box and the mdat header that open the
// media data (the mdat size is not compared: it is 0 in an interrupted file).
bool IsMediaDataHeader(const std::uint8_t* at, std::size_t length);

// The media-data size written over the mdat header once `bytesWritten` bytes are in the file: 4 bytes at
// L + 8, or past 4 GiB a 16-byte large-size header at L that takes over the free box.
FilePatch MediaDataSizePatch(std::uint64_t leadingSize, std::uint64_t bytesWritten);

// The codec fields of the PROF box for one stream: false when the flavour has no PROF box or the kind
// has no codec entry.
bool ProfileCodecPatch(StreamKind kind, std::uint8_t avcProfile, std::uint8_t avcConstraints,
                       std::uint8_t avcLevel, std::uint32_t fileType, FilePatch& patch);

// One connected stream as the header estimate sees it.
struct EstimateStream {
    StreamKind kind = StreamKind::kNone;
    std::uint32_t videoFrameDuration = 0;  // 100 ns; video kinds
    std::uint32_t audioSampleRate = 0;     // audio kinds
};

// Bytes to reserve for the movie header of a recording of `expectedDuration` (100 ns); 1 MiB when no
// duration is known.
std::uint64_t EstimateHeaderSize(std::int64_t expectedDuration, std::uint32_t fileType,
                                 std::uint32_t interleaveMode, const std::vector<EstimateStream>& streams);
// Bytes of the trak box of a stream with `samples` samples in `chunks` chunks.
std::uint64_t EstimateTrakSize(std::uint64_t samples, std::uint64_t chunks, StreamKind kind,
                               std::uint32_t frameDuration, std::uint32_t fileType);
