// The recovery side file: the sample tables of a recording in progress, saved piece by piece so that an
// interrupted file can be completed later.
//
// Layout. All multi-byte values are little-endian; fields follow each other without gaps.
//
//   File header, 4 bytes: 'R' 'M' 'F' 0x01.
//   Then, in side files written since the format check came in, one formats record: the formats the
//   recording's inputs were connected with, which a recovery's inputs must match. Older side files go
//   straight on to the sample records and are recovered without the check.
//
//   offset size  field
//        0    4  record size in bytes, this header included (u32)
//        4    4  'R' 'M' 'T' 0x01
//        8    4  Lv: bytes of the video format key (u32; 0 without a video input)
//       12   Lv  video format key
//   12 + Lv   4  La: bytes of the audio format key (u32; 0 without an audio input)
//   16 + Lv  La  audio format key
//
//   Record size = 16 + Lv + La, at most 64 KiB. A format key holds what decides whether samples of a new
//   connection can follow the recorded ones in one track (engine/stream_format_key.h); keys compare byte
//   for byte.
//
//   Then sample records, back to back, written in pairs (video record, then audio record); each pair holds
//   the samples recorded since the previous pair. One record:
//
//   offset size  field
//        0    4  record size in bytes, this header included (u32)
//        4    4  'R' 'M' 'D' 0x01
//        8    1  track: 0 video, 1 audio
//        9    8  end offset: file offset just past the track's newest sample (u64)
//       17    8  lastDecodeTime of the track (u64, 100 ns)
//       25    8  lastCompositionTime (u64, 100 ns)
//       33    8  compositionBaseline (u64, 100 ns)
//       41    4  n: samples in this record (u32)
//       45    1  flags: bit 0 sizes, 1 durations, 2 presentation times, 3 sync flags, 4 offsets; a set bit
//                means the whole list of the track still has equal values and the array holds one value
//       46    2  zero
//       48       sample sizes            u32 × (n, or 1 when flagged)
//                sample durations        u64 × (n or 1), 100 ns
//                presentation times      u64 × (n or 1), 100 ns from the track's first sample
//                sync flags              u32 × (n or 1), 1 = sync sample
//                sample file offsets     u64 × (n or 1)
//
//   Record size = 48 + the five array sizes. A record of no samples (n = 0, flags 0, no arrays) says that
//   its track took no sample since the last pair: once one input has ended, the pairs of the other go on.
//   Its end offset is the track's end and its lastDecodeTime that of the track's newest sample.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::uint8_t kSideFileHeader[4] = {'R', 'M', 'F', 0x01};
constexpr std::uint8_t kSideFileRecordTag[4] = {'R', 'M', 'D', 0x01};
constexpr std::size_t kSideFileRecordHeaderSize = 48;
constexpr std::uint8_t kSideFileFormatsTag[4] = {'R', 'M', 'T', 0x01};
constexpr std::size_t kSideFileFormatsMaxSize = 64 * 1024;

// The connection formats of a recording's two inputs, as their format keys.
struct SideFileFormats {
    std::vector<std::uint8_t> video;
    std::vector<std::uint8_t> audio;
    bool operator==(const SideFileFormats&) const = default;
};

// The formats record for `formats`; empty when it would exceed kSideFileFormatsMaxSize.
std::vector<std::uint8_t> EncodeSideFileFormats(const SideFileFormats& formats);

// Decodes a formats record at the start of `data`: false when the bytes there are not one (another tag,
// lengths that disagree with the record size, or a record beyond `length` or the largest size).
bool DecodeSideFileFormats(const std::uint8_t* data, std::size_t length, SideFileFormats* out,
                           std::uint32_t* size);

enum SideFileFlag : std::uint8_t {
    kSideSizesEqual = 0x01,
    kSideDurationsEqual = 0x02,
    kSideTimesEqual = 0x04,
    kSideSyncEqual = 0x08,
    kSideOffsetsEqual = 0x10,
};

// What the engine hands over for one record: the header values and the first new element of each list.
struct SideFileRecordDesc {
    std::uint8_t track = 0;
    std::uint64_t endOffset = 0;
    std::uint64_t lastDecodeTime = 0;
    std::uint64_t lastCompositionTime = 0;
    std::uint64_t compositionBaseline = 0;
    std::uint32_t n = 0;
    std::uint8_t flags = 0;
    const std::uint32_t* sizes = nullptr;
    const std::uint64_t* durations = nullptr;
    const std::uint64_t* presentationTimes = nullptr;
    const std::uint32_t* syncFlags = nullptr;
    const std::uint64_t* offsets = nullptr;
};

// Byte size of each of the five arrays of a record, in file order.
std::array<std::uint64_t, 5> SideFileArrayBytes(std::uint32_t n, std::uint8_t flags);

// Whole record size; 0 when it would not fit the 32-bit size field.
std::uint64_t SideFileRecordSize(std::uint32_t n, std::uint8_t flags);

// The 48-byte record header for `desc`.
std::array<std::uint8_t, kSideFileRecordHeaderSize> EncodeSideFileRecordHeader(
    const SideFileRecordDesc& desc);

// The five arrays of `desc` as they are stored, concatenated (one value for a flagged array).
std::vector<std::uint8_t> EncodeSideFileArrays(const SideFileRecordDesc& desc);

// A record read back, its arrays expanded to n values each.
struct StoredSideFileRecord {
    std::uint32_t size = 0;
    std::uint8_t track = 0;
    std::uint64_t endOffset = 0;
    std::uint64_t lastDecodeTime = 0;
    std::uint64_t lastCompositionTime = 0;
    std::uint64_t compositionBaseline = 0;
    std::uint32_t n = 0;
    std::uint8_t flags = 0;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint64_t> durations;
    std::vector<std::uint64_t> presentationTimes;
    std::vector<std::uint32_t> syncFlags;
    std::vector<std::uint64_t> offsets;
};

// Decodes one record from `data`, which must hold at least the record's size. False when the bytes are not
// a record: wrong tag, a track other than 0 or 1, n = 0 with flags, a size that disagrees with n and the
// flags, or
// offsets or presentation times stored as one value for more than one sample (samples never share a place
// in the file or a presentation time). So every array a record expands to is bounded by its own bytes.
bool DecodeSideFileRecord(const std::uint8_t* data, std::size_t length, StoredSideFileRecord* out);

// What the record pairs taken so far say about one track, to check the next record against.
struct SideFileTrackProgress {
    std::uint64_t samples = 0;
    std::uint64_t durationSum = 0;  // 100 ns, over every sample taken
    std::uint64_t end = 0;          // file offset just past the newest sample
    std::uint64_t lastDecodeTime = 0;  // of the newest record taken
};

// Whether a video record and an audio record, read after the pairs summed up in `video` and `audio`,
// describe media data that can be: every sample inside the first `mediaLength` bytes, the samples of each
// track in file order without overlap and ending at the record's end offset, the samples of both tracks
// together following the earlier pairs' media data without a gap or an overlap (`mediaEnd`, 0 before the
// first pair), sync flags 0 or 1, the record's lastDecodeTime equal to the durations before its newest
// sample, and presentation times within reach of the decode times.
bool SideFilePairFits(const StoredSideFileRecord& video, const StoredSideFileRecord& audio,
                      const SideFileTrackProgress& videoBefore, const SideFileTrackProgress& audioBefore,
                      std::uint64_t mediaEnd, std::uint64_t mediaLength);

// A side file that protects nothing: empty, or its header and at most the formats record. Such a file
// may be replaced by a fresh recording's.
bool SideFileHoldsNoRecord(const std::uint8_t* data, std::size_t length);

// Result of scanning a whole side file for the record pairs that can be taken over.
struct SideFileScan {
    enum class Status {
        Ok,               // reading ended at the end of the file or at its last, unconfirmed pair
        BadHeader,        // the file does not start with the side-file header
        DuplicateRecord,  // a second record of one track before its pair was complete
        ForeignRecord,    // bytes that are not a record (bit errors, another file's bytes)
        InvalidPair,      // a complete pair that does not describe the media data
    } status = Status::Ok;
    std::vector<StoredSideFileRecord> video;  // one applied pair per index
    std::vector<StoredSideFileRecord> audio;
    bool hasFormats = false;  // the file holds a formats record (`formats`, `formatsSize` bytes)
    SideFileFormats formats;
    std::uint32_t formatsSize = 0;
    std::uint64_t consumed = 0;  // bytes from the start of the file through the last applied pair
    std::uint64_t records = 0;   // records found, taken or not
    SideFileTrackProgress videoKept, audioKept;
};

// Reads the formats record, where the file has one, then the sample records in turn, and takes a pending
// video/audio pair whenever the next video record's header has
// been read, provided the pair fits the media data (SideFilePairFits; `mediaLength` is the length of the
// interrupted media file). In a file without the formats record the last pair is therefore never taken:
// it may describe samples whose media data did not reach the disk. A file with it comes from a muxer that
// commits the media before each pair, and its last complete pair is taken too when it fits. Reading stops at a short or foreign record, at a pair that does
// not fit, and at a second record of one track before its pair is complete (a flush whose other half
// failed); the pairs taken before that point stay usable either way, and `status` says why reading
// stopped.
SideFileScan ScanSideFile(const std::uint8_t* data, std::size_t length, std::uint64_t mediaLength);

// Keeps the first `pairs` pairs of `scan`, for a check that only some of them pass: the rest is dropped,
// and the bytes consumed and the kept totals follow. The status becomes InvalidPair when pairs are dropped.
void KeepFirstPairs(SideFileScan* scan, std::size_t pairs);
