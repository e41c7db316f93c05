/*
 * Turns recorded sample tables into little-endian side-file bytes and reads them back, keeping the
 * record pairs that agree with the media data. A record is a header followed by five arrays, and
 * encoder and decoder take its size from the same formula. ScanSideFile decodes a video and an
 * audio record into a pending pair, tests it against the media length and the progress left by
 * earlier pairs, then adds it to that progress. Pairs must therefore be handled in file order.
 * KeepFirstPairs replays the same progress when a scan is cut back.
 */
#include "engine/side_file_format.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "iso/byte_reader.h"

namespace {

// Stores the low `bytes` bytes of `v`, lowest first, whatever the host's byte order: 0x0102 in 4
// bytes becomes 02 01 00 00. Higher bits are dropped.
void PutLE(std::uint8_t* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The stored width is sizeof(T), so the descriptor's element types must agree with kElementBytes;
// otherwise the size in the header would not match the bytes that follow it.
template <typename T>
void AppendArray(std::vector<std::uint8_t>* out, const T* values, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t b[sizeof(T)];
        PutLE(b, values[i], sizeof(T));
        out->insert(out->end(), b, b + sizeof(T));
    }
}

// With `single`, one stored value stands for all n samples: a stored 7 with n = 3 gives 7, 7, 7.
// That needs n >= 1, which DecodeSideFileRecord ensures by rejecting flags on an empty record.
template <typename T>
bool ReadArray(ByteReader& in, bool single, std::uint32_t n, std::vector<T>* out) {
    const std::uint32_t stored = single ? 1 : n;
    RCHECK(in.HasBytes(std::size_t{stored} * sizeof(T)));
    out->resize(n);
    for (std::uint32_t i = 0; i < stored; ++i) {
        std::uint64_t v = 0;
        RCHECK(in.LE(sizeof(T), &v));
        (*out)[i] = static_cast<T>(v);
    }
    if (single) std::fill(out->begin() + 1, out->end(), (*out)[0]);
    return true;
}

// Widths in flag-bit order: sizes, durations, presentation times, sync flags, offsets.
// EncodeSideFileArrays and DecodeSideFileRecord must handle the arrays in this same order.
constexpr std::uint8_t kElementBytes[5] = {4, 8, 8, 4, 8};

}  // namespace

std::array<std::uint64_t, 5> SideFileArrayBytes(std::uint32_t n, std::uint8_t flags) {
    std::array<std::uint64_t, 5> bytes{};
    for (int i = 0; i < 5; ++i) bytes[i] = std::uint64_t{kElementBytes[i]} * ((flags >> i) & 1 ? 1 : n);
    return bytes;
}

// For n = 3 without flags the arrays take 12 + 24 + 24 + 12 + 24 = 96 bytes after the 48-byte
// header, 144 in all; with bit 0 set the sizes shrink to 4 bytes and the total to 136.
std::uint64_t SideFileRecordSize(std::uint32_t n, std::uint8_t flags) {
    std::uint64_t total = kSideFileRecordHeaderSize;
    for (std::uint64_t b : SideFileArrayBytes(n, flags)) total += b;
    // The size field has four bytes, so 0 stands for a record too large to describe; the decoder
    // rejects it.
    return total > 0xFFFFFFFFu ? 0 : total;
}

// Fields are packed without alignment (the 8-byte ones begin at offset 9), so they are stored byte
// by byte at fixed positions that must match the read order in DecodeSideFileRecord.
std::array<std::uint8_t, kSideFileRecordHeaderSize> EncodeSideFileRecordHeader(const SideFileRecordDesc& d) {
    std::array<std::uint8_t, kSideFileRecordHeaderSize> h{};
    PutLE(&h[0], SideFileRecordSize(d.n, d.flags), 4);
    std::memcpy(&h[4], kSideFileRecordTag, 4);
    h[8] = d.track;
    PutLE(&h[9], d.endOffset, 8);
    PutLE(&h[17], d.lastDecodeTime, 8);
    PutLE(&h[25], d.lastCompositionTime, 8);
    PutLE(&h[33], d.compositionBaseline, 8);
    PutLE(&h[41], d.n, 4);
    h[45] = d.flags;
    return h;  // bytes 46 and 47 stay zero
}

std::vector<std::uint8_t> EncodeSideFileArrays(const SideFileRecordDesc& d) {
    std::vector<std::uint8_t> out;
    auto count = [&](int bit) { return (d.flags >> bit) & 1 ? 1u : d.n; };
    AppendArray(&out, d.sizes, count(0));
    AppendArray(&out, d.durations, count(1));
    AppendArray(&out, d.presentationTimes, count(2));
    AppendArray(&out, d.syncFlags, count(3));
    AppendArray(&out, d.offsets, count(4));
    return out;
}

// `length` may reach past the record, as the scan passes everything that remains. `out` changes
// only on success.
bool DecodeSideFileRecord(const std::uint8_t* data, std::size_t length, StoredSideFileRecord* out) {
    ByteReader in(data, length);
    StoredSideFileRecord r;
    RCHECK(in.LE32(&r.size));
    RCHECK(in.Match(kSideFileRecordTag, sizeof kSideFileRecordTag));
    RCHECK(in.U8(&r.track));
    RCHECK(in.LE64(&r.endOffset) && in.LE64(&r.lastDecodeTime) && in.LE64(&r.lastCompositionTime) &&
           in.LE64(&r.compositionBaseline));
    RCHECK(in.LE32(&r.n) && in.U8(&r.flags) && in.Skip(2));
    if (r.track > 1 || (r.flags & ~0x1Fu) != 0 || (r.n == 0 && r.flags != 0)) return false;
    // Two samples cannot share an offset or a presentation time here. It also keeps these arrays
    // at 16 bytes a sample, so the size test below bounds n by the input before ReadArray
    // allocates.
    if (r.n > 1 && (r.flags & (kSideOffsetsEqual | kSideTimesEqual)) != 0) return false;
    const std::uint64_t expected = SideFileRecordSize(r.n, r.flags);
    if (expected == 0 || r.size != expected || r.size > length) return false;
    RCHECK(ReadArray(in, r.flags & kSideSizesEqual, r.n, &r.sizes));
    RCHECK(ReadArray(in, r.flags & kSideDurationsEqual, r.n, &r.durations));
    RCHECK(ReadArray(in, r.flags & kSideTimesEqual, r.n, &r.presentationTimes));
    RCHECK(ReadArray(in, r.flags & kSideSyncEqual, r.n, &r.syncFlags));
    RCHECK(ReadArray(in, r.flags & kSideOffsetsEqual, r.n, &r.offsets));
    *out = std::move(r);
    return true;
}

namespace {

// Presentation times lead the decode times by the reordering delay, which the composition baseline holds;
// this much more is allowed for rounding and late audio starts. No sample lasts longer either.
constexpr std::uint64_t kPresentationSlack = 100000000;  // 10 s in 100 ns

// False on overflow, when `sum` holds the wrapped value and must not be used further.
bool Add(std::uint64_t* sum, std::uint64_t value) {
    return !__builtin_add_overflow(*sum, value, sum);
}

// Replays the record from the track's earlier progress and compares the result with the header's
// end offset and last decode time.
bool TrackRecordFits(const StoredSideFileRecord& r, const SideFileTrackProgress& before,
                     std::uint64_t mediaLength) {
    // A track that took no sample stays where it was (a track the recording lacks, at 0).
    if (r.n == 0) return r.endOffset == before.end && r.lastDecodeTime == before.lastDecodeTime;
    std::uint64_t end = before.end;
    std::uint64_t decode = before.durationSum;
    for (std::uint32_t i = 0; i < r.n; ++i) {
        // Samples of a track may leave gaps, where the other track's data lies, but may not
        // overlap or go back. The size is compared first so that the subtraction cannot wrap.
        if (r.offsets[i] < end || r.sizes[i] > mediaLength || r.offsets[i] > mediaLength - r.sizes[i])
            return false;
        if (r.syncFlags[i] > 1 || r.durations[i] > kPresentationSlack) return false;
        end = r.offsets[i] + r.sizes[i];
        // The last duration is left out because lastDecodeTime is where the last sample starts:
        // three samples of 400000 from 0 give 800000.
        if (i + 1 < r.n && !Add(&decode, r.durations[i])) return false;
    }
    if (end != r.endOffset || decode != r.lastDecodeTime) return false;
    // The latest presentation time accepted is the end of the last sample plus the baseline and
    // the slack.
    std::uint64_t limit = decode;
    if (!Add(&limit, r.durations[r.n - 1]) || !Add(&limit, r.compositionBaseline) ||
        !Add(&limit, kPresentationSlack))
        return false;
    return std::all_of(r.presentationTimes.begin(), r.presentationTimes.end(),
                       [&](std::uint64_t t) { return t <= limit; });
}

// The samples of both records, in file order, cover one run of bytes that starts at `mediaEnd` (at the
// first sample when no pair came before).
bool PairTilesMedia(const StoredSideFileRecord& video, const StoredSideFileRecord& audio, std::uint64_t mediaEnd) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    spans.reserve(std::size_t{video.n} + audio.n);
    for (const StoredSideFileRecord* r : {&video, &audio})
        for (std::uint32_t i = 0; i < r->n; ++i) spans.emplace_back(r->offsets[i], r->sizes[i]);
    if (spans.empty()) return false;  // a pair of nothing is never written
    // Sorting by offset, then size, puts an empty sample before one with data at the same offset,
    // so both still join up.
    std::sort(spans.begin(), spans.end());
    std::uint64_t at = mediaEnd != 0 ? mediaEnd : spans.front().first;
    // Video at 48 with 100 bytes and audio at 148 with 20 pass and end at 168; audio at 150 would
    // leave a hole and fail.
    for (const auto& [offset, size] : spans) {
        if (offset != at) return false;
        at = offset + size;
    }
    return true;
}

// Adds every duration, the last included, so durationSum is the decode time of the next record's
// first sample. Call it after the pair has passed, when the sum is known not to overflow.
void Advance(SideFileTrackProgress* p, const StoredSideFileRecord& r) {
    p->samples += r.n;
    for (std::uint64_t d : r.durations) p->durationSum += d;
    p->end = r.endOffset;
    p->lastDecodeTime = r.lastDecodeTime;
}

}  // namespace

bool SideFilePairFits(const StoredSideFileRecord& video, const StoredSideFileRecord& audio,
                      const SideFileTrackProgress& videoBefore, const SideFileTrackProgress& audioBefore,
                      std::uint64_t mediaEnd, std::uint64_t mediaLength) {
    if (video.track != 0 || audio.track != 1) return false;
    // The track tests come first: they keep offset + size within the media, which PairTilesMedia
    // relies on when it adds them.
    return TrackRecordFits(video, videoBefore, mediaLength) && TrackRecordFits(audio, audioBefore, mediaLength) &&
           PairTilesMedia(video, audio, mediaEnd);
}

// Layout: total size, tag, video length, video bytes, audio length, audio bytes. With 40 video and
// 10 audio bytes the audio length is at 52, its bytes at 56 and the total is 66. Empty when over
// the limit.
std::vector<std::uint8_t> EncodeSideFileFormats(const SideFileFormats& f) {
    const std::size_t size = 16 + f.video.size() + f.audio.size();
    if (size > kSideFileFormatsMaxSize) return {};
    std::vector<std::uint8_t> out(size);
    PutLE(&out[0], size, 4);
    std::memcpy(&out[4], kSideFileFormatsTag, 4);
    PutLE(&out[8], f.video.size(), 4);
    std::copy(f.video.begin(), f.video.end(), out.begin() + 12);
    PutLE(&out[12 + f.video.size()], f.audio.size(), 4);
    std::copy(f.audio.begin(), f.audio.end(), out.begin() + 16 + static_cast<std::ptrdiff_t>(f.video.size()));
    return out;
}

bool DecodeSideFileFormats(const std::uint8_t* data, std::size_t length, SideFileFormats* out,
                           std::uint32_t* size) {
    ByteReader in(data, length);
    std::uint32_t total = 0, videoLength = 0, audioLength = 0;
    RCHECK(in.LE32(&total) && in.Match(kSideFileFormatsTag, sizeof kSideFileFormatsTag));
    // At least 16 bytes, so that the subtractions from `total` below cannot wrap.
    if (total < 16 || total > kSideFileFormatsMaxSize || total > length) return false;
    RCHECK(in.LE32(&videoLength) && videoLength <= total - 16 && in.HasBytes(videoLength));
    SideFileFormats f;
    f.video.assign(data + 12, data + 12 + videoLength);
    RCHECK(in.Skip(videoLength) && in.LE32(&audioLength));
    // The audio block must fill the rest exactly, with no bytes left over inside the record.
    if (audioLength != total - 16 - videoLength) return false;
    f.audio.assign(data + 16 + videoLength, data + total);
    *out = std::move(f);
    *size = total;
    return true;
}

// True for an empty file, a bare header, or a header and one whole formats record with nothing
// after it.
bool SideFileHoldsNoRecord(const std::uint8_t* data, std::size_t length) {
    if (length == 0) return true;
    if (!ByteReader(data, length).Match(kSideFileHeader, sizeof kSideFileHeader)) return false;
    SideFileFormats formats;
    std::uint32_t size = 0;
    const std::size_t rest = length - sizeof kSideFileHeader;
    return rest == 0 || (DecodeSideFileFormats(data + sizeof kSideFileHeader, rest, &formats, &size) && size == rest);
}

SideFileScan ScanSideFile(const std::uint8_t* data, std::size_t length, std::uint64_t mediaLength) {
    SideFileScan scan;
    if (!ByteReader(data, length).Match(kSideFileHeader, sizeof kSideFileHeader)) {
        scan.status = SideFileScan::Status::BadHeader;
        return scan;
    }
    scan.consumed = 4;
    std::size_t pos = 4;
    // The formats record is optional and recognised by its tag; without it, pair records start
    // right after the header.
    if (ByteReader head(data + pos, length - pos); head.Skip(4) && head.Match(kSideFileFormatsTag, 4)) {
        if (!DecodeSideFileFormats(data + pos, length - pos, &scan.formats, &scan.formatsSize)) {
            scan.status = SideFileScan::Status::ForeignRecord;
            return scan;
        }
        scan.hasFormats = true;
        scan.consumed += scan.formatsSize;
        pos += scan.formatsSize;
    }
    StoredSideFileRecord pending[2];
    bool have[2] = {false, false};
    std::uint64_t mediaEnd = 0;
    // Takes the pending pair when it describes the media data.
    auto take = [&] {
        if (!SideFilePairFits(pending[0], pending[1], scan.videoKept, scan.audioKept, mediaEnd, mediaLength))
            return false;
        scan.consumed += std::uint64_t{pending[0].size} + pending[1].size;
        // The pair covers one unbroken run, so the later of the two ends is where the next pair
        // must begin.
        mediaEnd = std::max(pending[0].endOffset, pending[1].endOffset);
        // Progress is advanced before the records are moved out, since Advance reads their arrays.
        Advance(&scan.videoKept, pending[0]);
        Advance(&scan.audioKept, pending[1]);
        scan.video.push_back(std::move(pending[0]));
        scan.audio.push_back(std::move(pending[1]));
        have[0] = have[1] = false;
        return true;
    };
    // Nine bytes reach through size, tag and track number; a shorter tail ends the scan with the
    // status unchanged.
    while (length - pos >= 9) {
        const std::uint8_t* rec = data + pos;
        const std::uint8_t track = rec[8];
        ByteReader head(rec, length - pos);
        if (!head.Skip(4) || !head.Match(kSideFileRecordTag, sizeof kSideFileRecordTag) || track > 1) {
            scan.status = SideFileScan::Status::ForeignRecord;
            break;
        }
        // A full pair waits until the next video record arrives. `pos` therefore runs ahead of
        // `consumed`, which counts accepted pairs only.
        if (track == 0 && have[0] && have[1] && !take()) {
            scan.status = SideFileScan::Status::InvalidPair;
            break;
        }
        // Reached by a second record of one track before its partner, or by an audio record
        // straight after a full pair.
        if (have[track]) {
            scan.status = SideFileScan::Status::DuplicateRecord;
            break;
        }
        // A record that claims more bytes than remain is where the recording stopped; one that is not
        // self-consistent is damaged. Nothing from it on is usable.
        if (!DecodeSideFileRecord(rec, length - pos, &pending[track])) {
            if (length - pos >= kSideFileRecordHeaderSize && LoadLE(rec, 4) <= length - pos)
                scan.status = SideFileScan::Status::ForeignRecord;
            break;
        }
        ++scan.records;
        have[track] = true;
        pos += pending[track].size;
    }
    // A muxer that writes the formats record commits the media to disk before each pair and the pair after
    // it, so its last complete pair describes media on disk: it is taken when it fits the media.
    if (scan.status == SideFileScan::Status::Ok && scan.hasFormats && have[0] && have[1]) take();
    return scan;
}

// Does nothing when no more than `pairs` pairs are held. Otherwise the dropped pairs count as
// invalid, and the byte count and both tracks' progress are rebuilt from zero, since Advance
// cannot be undone.
void KeepFirstPairs(SideFileScan* scan, std::size_t pairs) {
    if (pairs >= scan->video.size()) return;
    scan->video.resize(pairs);
    scan->audio.resize(pairs);
    scan->status = SideFileScan::Status::InvalidPair;
    scan->consumed = sizeof kSideFileHeader + std::uint64_t{scan->formatsSize};
    scan->videoKept = {};
    scan->audioKept = {};
    for (std::size_t p = 0; p < pairs; ++p) {
        scan->consumed += std::uint64_t{scan->video[p].size} + scan->audio[p].size;
        Advance(&scan->videoKept, scan->video[p]);
        Advance(&scan->audioKept, scan->audio[p]);
    }
}
