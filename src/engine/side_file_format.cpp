/*
 * Turns pieces of the sample tables into side-file records and reads them back for recovery.
 * Encoding and decoding share one size calculation, so a record whose size field disagrees with
 * its sample count and flags is rejected before its arrays are read. The scan decodes records into
 * one pending slot per track and, when a further video record appears, checks the pending pair
 * against the media length and the totals of the pairs already taken. Those totals must advance
 * with each pair taken, since the next check starts from them.
 */
#include "engine/side_file_format.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Shifting makes the stored order independent of the host: 0x1234 in 4 bytes becomes 34 12 00 00.
void PutLE(std::uint8_t* p, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t GetLE(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

template <typename T>
void AppendArray(std::vector<std::uint8_t>* out, const T* values, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t b[sizeof(T)];
        PutLE(b, values[i], sizeof(T));
        out->insert(out->end(), b, b + sizeof(T));
    }
}

// Moves p past the stored values only, so that it ends at the next array. There is no bounds check
// here: the caller must have matched the record size to the data, and n must be at least 1 when
// single is set.
template <typename T>
void ReadArray(const std::uint8_t*& p, bool single, std::uint32_t n, std::vector<T>* out) {
    const std::uint32_t stored = single ? 1 : n;
    out->resize(n);
    for (std::uint32_t i = 0; i < stored; ++i, p += sizeof(T))
        (*out)[i] = static_cast<T>(GetLE(p, sizeof(T)));
    if (single)
        for (std::uint32_t i = 1; i < n; ++i) (*out)[i] = (*out)[0];
}

// Indexed by flag bit, so the order must match both the flags and the arrays in the file.
constexpr std::uint8_t kElementBytes[5] = {4, 8, 8, 4, 8};

}  // namespace

std::array<std::uint64_t, 5> SideFileArrayBytes(std::uint32_t n, std::uint8_t flags) {
    std::array<std::uint64_t, 5> bytes{};
    // For n = 10 without flags the arrays take 40 + 80 + 80 + 40 + 80 = 320 bytes; with only the
    // durations flagged, 248.
    for (int i = 0; i < 5; ++i) bytes[i] = std::uint64_t{kElementBytes[i]} * ((flags >> i) & 1 ? 1 : n);
    return bytes;
}

std::uint64_t SideFileRecordSize(std::uint32_t n, std::uint8_t flags) {
    std::uint64_t total = kSideFileRecordHeaderSize;
    for (std::uint64_t b : SideFileArrayBytes(n, flags)) total += b;
    return total > 0xFFFFFFFFu ? 0 : total;
}

std::array<std::uint8_t, kSideFileRecordHeaderSize> EncodeSideFileRecordHeader(const SideFileRecordDesc& d) {
    std::array<std::uint8_t, kSideFileRecordHeaderSize> h{};
    // The size follows from n and flags alone, so EncodeSideFileArrays must be given the same n
    // and flags or the record will not decode.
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
    // A flagged list is read at its first element only, but that element must exist.
    auto count = [&](int bit) { return (d.flags >> bit) & 1 ? 1u : d.n; };
    AppendArray(&out, d.sizes, count(0));
    AppendArray(&out, d.durations, count(1));
    AppendArray(&out, d.presentationTimes, count(2));
    AppendArray(&out, d.syncFlags, count(3));
    AppendArray(&out, d.offsets, count(4));
    return out;
}

bool DecodeSideFileRecord(const std::uint8_t* data, std::size_t length, StoredSideFileRecord* out) {
    if (!data || length < kSideFileRecordHeaderSize) return false;
    if (std::memcmp(data + 4, kSideFileRecordTag, 4) != 0) return false;
    // Filled locally and moved out at the end, so a failed decode leaves *out untouched.
    StoredSideFileRecord r;
    r.size = static_cast<std::uint32_t>(GetLE(data, 4));
    r.track = data[8];
    r.endOffset = GetLE(data + 9, 8);
    r.lastDecodeTime = GetLE(data + 17, 8);
    r.lastCompositionTime = GetLE(data + 25, 8);
    r.compositionBaseline = GetLE(data + 33, 8);
    r.n = static_cast<std::uint32_t>(GetLE(data + 41, 4));
    r.flags = data[45];
    if (r.track > 1 || r.n == 0 || (r.flags & ~0x1Fu) != 0) return false;
    if (r.n > 1 && (r.flags & (kSideOffsetsEqual | kSideTimesEqual)) != 0) return false;
    const std::uint64_t expected = SideFileRecordSize(r.n, r.flags);
    // This bounds the unchecked array reads below, so it has to stay ahead of them.
    if (expected == 0 || r.size != expected || r.size > length) return false;
    const std::uint8_t* p = data + kSideFileRecordHeaderSize;
    ReadArray(p, r.flags & kSideSizesEqual, r.n, &r.sizes);
    ReadArray(p, r.flags & kSideDurationsEqual, r.n, &r.durations);
    ReadArray(p, r.flags & kSideTimesEqual, r.n, &r.presentationTimes);
    ReadArray(p, r.flags & kSideSyncEqual, r.n, &r.syncFlags);
    ReadArray(p, r.flags & kSideOffsetsEqual, r.n, &r.offsets);
    *out = std::move(r);
    return true;
}

namespace {

// Presentation times lead the decode times by the reordering delay, which the composition baseline holds;
// this much more is allowed for rounding and late audio starts. No sample lasts longer either.
constexpr std::uint64_t kPresentationSlack = 100000000;  // 10 s in 100 ns

bool Add(std::uint64_t* sum, std::uint64_t value) {
    // The builtin returns true on overflow, so Add is true when the sum is exact.
    return !__builtin_add_overflow(*sum, value, sum);
}

bool TrackRecordFits(const StoredSideFileRecord& r, const SideFileTrackProgress& before,
                     std::uint64_t mediaLength) {
    std::uint64_t end = before.end;
    std::uint64_t decode = before.durationSum;
    for (std::uint32_t i = 0; i < r.n; ++i) {
        // The size is compared first so that the subtraction cannot wrap. With 1000 media bytes
        // and a size of 200, offset 800 passes and 801 fails.
        if (r.offsets[i] < end || r.sizes[i] > mediaLength || r.offsets[i] > mediaLength - r.sizes[i])
            return false;
        if (r.syncFlags[i] > 1 || r.durations[i] > kPresentationSlack) return false;
        end = r.offsets[i] + r.sizes[i];
        // The newest sample's duration is left out because lastDecodeTime is where that sample
        // starts. Three durations of 400000 after a sum of 1000000 must give 1800000.
        if (i + 1 < r.n && !Add(&decode, r.durations[i])) return false;
    }
    if (end != r.endOffset || decode != r.lastDecodeTime) return false;
    std::uint64_t limit = decode;
    // One limit serves the whole record: the decode end of its newest sample plus baseline and
    // slack. Indexing n - 1 relies on decoded records having at least one sample.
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
    // Ordering by offset, then size, puts an empty sample ahead of a larger one at the same
    // offset, so it does not break the run. Spans 100+50, 150+20 and 170+30 after a media end of
    // 100 move the position to 150, 170 and 200.
    std::sort(spans.begin(), spans.end());
    std::uint64_t at = mediaEnd != 0 ? mediaEnd : spans.front().first;
    for (const auto& [offset, size] : spans) {
        if (offset != at) return false;
        at = offset + size;
    }
    return true;
}

// The sum includes the newest duration, unlike lastDecodeTime, and so is the decode time of the
// next record's first sample. It cannot wrap for a pair that passed TrackRecordFits, which adds
// the same durations with overflow checks.
void Advance(SideFileTrackProgress* p, const StoredSideFileRecord& r) {
    p->samples += r.n;
    for (std::uint64_t d : r.durations) p->durationSum += d;
    p->end = r.endOffset;
}

}  // namespace

bool SideFilePairFits(const StoredSideFileRecord& video, const StoredSideFileRecord& audio,
                      const SideFileTrackProgress& videoBefore, const SideFileTrackProgress& audioBefore,
                      std::uint64_t mediaEnd, std::uint64_t mediaLength) {
    if (video.track != 0 || audio.track != 1) return false;
    return TrackRecordFits(video, videoBefore, mediaLength) && TrackRecordFits(audio, audioBefore, mediaLength) &&
           PairTilesMedia(video, audio, mediaEnd);
}

SideFileScan ScanSideFile(const std::uint8_t* data, std::size_t length, std::uint64_t mediaLength) {
    SideFileScan scan;
    if (!data || length < 4 || std::memcmp(data, kSideFileHeader, 4) != 0) {
        scan.status = SideFileScan::Status::BadHeader;
        return scan;
    }
    scan.consumed = 4;
    std::size_t pos = 4;
    StoredSideFileRecord pending[2];
    bool have[2] = {false, false};
    std::uint64_t mediaEnd = 0;
    // Nine bytes reach through the size, tag and track fields. That is enough for a video record
    // cut off right after them to confirm the pair before it.
    while (length - pos >= 9) {
        const std::uint8_t* rec = data + pos;
        const std::uint8_t track = rec[8];
        if (std::memcmp(rec + 4, kSideFileRecordTag, 4) != 0 || track > 1) {
            scan.status = SideFileScan::Status::ForeignRecord;
            break;
        }
        if (track == 0 && have[0] && have[1]) {
            if (!SideFilePairFits(pending[0], pending[1], scan.videoKept, scan.audioKept, mediaEnd,
                                  mediaLength)) {
                scan.status = SideFileScan::Status::InvalidPair;
                break;
            }
            scan.consumed += std::uint64_t{pending[0].size} + pending[1].size;
            mediaEnd = std::max(pending[0].endOffset, pending[1].endOffset);
            // Both calls must come before the moves below, which empty the duration lists they add
            // up.
            Advance(&scan.videoKept, pending[0]);
            Advance(&scan.audioKept, pending[1]);
            scan.video.push_back(std::move(pending[0]));
            scan.audio.push_back(std::move(pending[1]));
            have[0] = have[1] = false;
        }
        // Video, audio, audio ends here: only a video record releases a full pair, so the audio
        // slot is still taken.
        if (have[track]) {
            scan.status = SideFileScan::Status::DuplicateRecord;
            break;
        }
        // A record that claims more bytes than remain is where the recording stopped; one that is not
        // self-consistent is damaged. Nothing from it on is usable.
        if (!DecodeSideFileRecord(rec, length - pos, &pending[track])) {
            if (length - pos >= kSideFileRecordHeaderSize && GetLE(rec, 4) <= length - pos)
                scan.status = SideFileScan::Status::ForeignRecord;
            break;
        }
        ++scan.records;
        have[track] = true;
        // Decoding has checked that the size is at least 48 and within the remaining bytes, so the
        // loop progresses and length - pos cannot wrap.
        pos += pending[track].size;
    }
    return scan;
}

void KeepFirstPairs(SideFileScan* scan, std::size_t pairs) {
    if (pairs >= scan->video.size()) return;
    scan->video.resize(pairs);
    scan->audio.resize(pairs);
    scan->status = SideFileScan::Status::InvalidPair;
    // The totals are rebuilt from the start because the end offset of an earlier pair cannot be
    // got back by subtraction. The records count still includes the dropped pairs.
    scan->consumed = sizeof kSideFileHeader;
    scan->videoKept = {};
    scan->audioKept = {};
    for (std::size_t p = 0; p < pairs; ++p) {
        scan->consumed += std::uint64_t{scan->video[p].size} + scan->audio[p].size;
        Advance(&scan->videoKept, scan->video[p]);
        Advance(&scan->audioKept, scan->audio[p]);
    }
}
