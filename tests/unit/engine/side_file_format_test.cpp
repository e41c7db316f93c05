#include "engine/side_file_format.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

struct Track {
    std::vector<std::uint32_t> sizes, sync;
    std::vector<std::uint64_t> durations, times, offsets;
};

// Samples of 1000 bytes lie back to back from `firstOffset`, with equal durations and the first
// one a sync sample. Equal sizes and durations let a test store those two arrays as single values.
Track MakeTrack(std::uint32_t n, std::uint64_t firstOffset) {
    Track t;
    for (std::uint32_t i = 0; i < n; ++i) {
        t.sizes.push_back(1000);
        t.durations.push_back(333667);
        t.times.push_back(333667ull * i);
        t.sync.push_back(i == 0);
        t.offsets.push_back(firstOffset + 1000ull * i);
    }
    return t;
}

// The descriptor points into `t`, so the track must outlive it and must hold at least one sample.
// The values 7, 8 and 9 are markers that tell the three time fields apart in the encoded header.
SideFileRecordDesc Describe(const Track& t, std::uint8_t track, std::uint8_t flags) {
    SideFileRecordDesc d;
    d.track = track;
    d.n = static_cast<std::uint32_t>(t.sizes.size());
    d.flags = flags;
    d.endOffset = t.offsets.back() + t.sizes.back();
    d.lastDecodeTime = 7;
    d.lastCompositionTime = 8;
    d.compositionBaseline = 9;
    d.sizes = t.sizes.data();
    d.durations = t.durations.data();
    d.presentationTimes = t.times.data();
    d.syncFlags = t.sync.data();
    d.offsets = t.offsets.data();
    return d;
}

void Append(std::vector<std::uint8_t>* file, const SideFileRecordDesc& d) {
    auto h = EncodeSideFileRecordHeader(d);
    file->insert(file->end(), h.begin(), h.end());
    auto a = EncodeSideFileArrays(d);
    file->insert(file->end(), a.begin(), a.end());
}

std::vector<std::uint8_t> NewFile() {
    return {'R', 'M', 'F', 0x01};
}

TEST(SideFileFormat, ThirtyEqualSizesAndDurationsMake660Bytes) {
    Track v = MakeTrack(30, 48);
    SideFileRecordDesc d = Describe(v, 0, kSideSizesEqual | kSideDurationsEqual);
    // 48 header bytes, 4 for the one size, 8 for the one duration, then 30 * (8 + 4 + 8) for
    // times, sync flags and offsets: 660. Without flags each sample takes 32 bytes and the record
    // 1008.
    EXPECT_EQ(SideFileRecordSize(30, 0x03), 660u);
    auto h = EncodeSideFileRecordHeader(d);
    EXPECT_EQ(h[0] | (h[1] << 8), 660);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[4]), 3), "RMD");
    EXPECT_EQ(h[7], 0x01);
    EXPECT_EQ(h[45], 0x03);
    EXPECT_EQ(EncodeSideFileArrays(d).size() + h.size(), 660u);
}

TEST(SideFileFormat, HeaderFieldsAreLittleEndianAtTheirOffsets) {
    Track a = MakeTrack(2, 0x0102030405ull);
    SideFileRecordDesc d = Describe(a, 1, 0);
    auto h = EncodeSideFileRecordHeader(d);
    EXPECT_EQ(h[8], 1);
    // The second sample starts 1000 bytes after the first and is 1000 long; the end offset is the
    // end of the last sample.
    const std::uint64_t end = 0x0102030405ull + 1000 + 1000;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(h[9 + i], static_cast<std::uint8_t>(end >> (8 * i)));
    EXPECT_EQ(h[17], 7);
    EXPECT_EQ(h[25], 8);
    EXPECT_EQ(h[33], 9);
    EXPECT_EQ(h[41], 2);
    EXPECT_EQ(h[46], 0);
    EXPECT_EQ(h[47], 0);
}

TEST(SideFileFormat, RecordRoundTripsWithFlaggedArraysExpanded) {
    Track v = MakeTrack(5, 48);
    // The file holds one size and one duration, yet decoding must give five of each, so callers
    // need not look at the flags.
    SideFileRecordDesc d = Describe(v, 0, kSideSizesEqual | kSideDurationsEqual);
    std::vector<std::uint8_t> bytes;
    Append(&bytes, d);
    StoredSideFileRecord r;
    ASSERT_TRUE(DecodeSideFileRecord(bytes.data(), bytes.size(), &r));
    EXPECT_EQ(r.n, 5u);
    EXPECT_EQ(r.sizes, v.sizes);
    EXPECT_EQ(r.durations, v.durations);
    EXPECT_EQ(r.presentationTimes, v.times);
    EXPECT_EQ(r.syncFlags, v.sync);
    EXPECT_EQ(r.offsets, v.offsets);
    EXPECT_EQ(r.lastDecodeTime, 7u);
    EXPECT_EQ(r.endOffset, 48u + 5000u);
}

TEST(SideFileFormat, InconsistentRecordsAreRefused) {
    Track v = MakeTrack(3, 48);
    std::vector<std::uint8_t> good;
    Append(&good, Describe(v, 0, 0));
    // Each case changes one byte of a 144-byte record. The size becomes 16, the tag is broken, the
    // track is neither 0 nor 1, 200 samples no longer agree with the record size, and 0x40 lies
    // outside the five array flags.
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint8_t value;
    } cases[] = {{"size", 0, 0x10}, {"tag", 6, 'X'}, {"track", 8, 2}, {"n", 41, 200}, {"flags", 45, 0x40}};
    for (const auto& c : cases) {
        auto bad = good;
        bad[c.offset] = c.value;
        StoredSideFileRecord r;
        EXPECT_FALSE(DecodeSideFileRecord(bad.data(), bad.size(), &r)) << c.name;
    }
    StoredSideFileRecord r;
    EXPECT_FALSE(DecodeSideFileRecord(good.data(), good.size() - 1, &r)) << "truncated";
}

// A recording's side file as the engine writes it: each pair holds video samples, then audio samples,
// laid back to back behind the earlier pairs' media data, with the timing fields the tables keep.
class Recording {
  public:
    Recording() : file_(NewFile()) {}
    // Appends one record of `n` samples of `track`, `size` bytes each; returns where it starts.
    std::size_t Record(std::uint8_t track, std::uint32_t n, std::uint32_t size = 1000,
                       std::uint64_t duration = 333667) {
        // `n` must be at least 1: Describe reads the last sample, and `n - 1` would wrap round at
        // 0.
        Track t;
        for (std::uint32_t i = 0; i < n; ++i) {
            t.sizes.push_back(size);
            t.durations.push_back(duration);
            t.times.push_back(decode_[track] + duration * i);
            // Audio samples are all sync samples; video has one in every 30, counted across
            // records.
            t.sync.push_back(track == 1 || (count_[track] + i) % 30 == 0);
            t.offsets.push_back(at_ + std::uint64_t{size} * i);
        }
        SideFileRecordDesc d = Describe(t, track, 0);
        // The markers set by Describe are replaced with times that agree with the arrays, because
        // a scan refuses a record whose lastDecodeTime does not match its durations.
        d.lastDecodeTime = decode_[track] + duration * (n - 1);
        d.lastCompositionTime = d.lastDecodeTime;
        d.compositionBaseline = duration;
        const std::size_t start = file_.size();
        Append(&file_, d);
        // Both tracks share one media position, so the next record's samples start where these
        // end, whichever track it is for.
        at_ += std::uint64_t{size} * n;
        decode_[track] += duration * n;
        count_[track] += n;
        return start;
    }
    std::size_t Pair(std::uint32_t video, std::uint32_t audio) {
        const std::size_t start = Record(0, video);
        Record(1, audio, 300, 213333);
        return start;
    }
    std::vector<std::uint8_t>& File() { return file_; }
    std::uint64_t MediaEnd() const { return at_; }

  private:
    std::vector<std::uint8_t> file_;
    // Place of the next sample in the media; the first one starts at 48.
    std::uint64_t at_ = 48;
    // Next decode time and number of samples so far, indexed by track, so that each record
    // continues the earlier ones of its track.
    std::uint64_t decode_[2] = {0, 0};
    std::uint64_t count_[2] = {0, 0};
};

TEST(SideFileFormat, OnlyPairsFollowedByAVideoRecordAreTaken) {
    // V1 A1 V2 A2: V2's header completes the first pair; the last pair is never taken.
    Recording rec;
    rec.Pair(30, 43);
    // Pair returns where its video record starts, which for the second pair is also the end of A1:
    // 4 + 1008 + 1424 = 2436.
    const std::size_t afterA1 = rec.Pair(30, 43);
    SideFileScan s = ScanSideFile(rec.File().data(), rec.File().size(), 1ull << 30);
    EXPECT_EQ(s.status, SideFileScan::Status::Ok);
    ASSERT_EQ(s.video.size(), 1u);
    ASSERT_EQ(s.audio.size(), 1u);
    EXPECT_EQ(s.video[0].n, 30u);
    EXPECT_EQ(s.audio[0].n, 43u);
    EXPECT_EQ(s.consumed, afterA1);
    EXPECT_EQ(s.videoKept.samples, 30u);
    EXPECT_EQ(s.audioKept.samples, 43u);
    EXPECT_EQ(s.videoKept.durationSum, 30u * 333667u);
}

TEST(SideFileFormat, PairReachingPastTheMediaIsNotTaken) {
    Recording rec;
    rec.Pair(30, 43);
    const std::uint64_t end = rec.MediaEnd();
    // Without a video record behind it the pair would not be taken at any media length, and the
    // test would show nothing about the limit.
    rec.Record(0, 30);
    // The media ends one byte before the pair's last sample does. Nothing is kept, and `consumed`
    // stays at 4, just behind the file header.
    SideFileScan s = ScanSideFile(rec.File().data(), rec.File().size(), end - 1);
    EXPECT_TRUE(s.video.empty());
    EXPECT_EQ(s.consumed, 4u);
    EXPECT_EQ(s.status, SideFileScan::Status::InvalidPair);
    SideFileScan t = ScanSideFile(rec.File().data(), rec.File().size(), end);
    EXPECT_EQ(t.video.size(), 1u);
}

TEST(SideFileFormat, UnpairedRecordEndsTheUsablePartButKeepsEarlierPairs) {
    Recording rec;
    rec.Pair(30, 43);
    rec.Record(0, 30);  // its audio record failed to be written
    // The first of these two records completes the earlier pair. The second comes where audio is
    // expected and ends the scan.
    rec.Record(0, 30);
    SideFileScan s = ScanSideFile(rec.File().data(), rec.File().size(), 1ull << 30);
    EXPECT_EQ(s.status, SideFileScan::Status::DuplicateRecord);
    EXPECT_EQ(s.video.size(), 1u);
}

// Field positions inside a record, and little-endian stores into them.
void Store(std::vector<std::uint8_t>* file, std::size_t at, std::uint64_t value, int bytes) {
    // Overwrites bytes in place, lowest first; the range must already lie inside the file.
    for (int i = 0; i < bytes; ++i) (*file)[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(SideFileFormat, PairsThatDoNotDescribeTheMediaAreNotTaken) {
    // Three pairs; the second is damaged in one field: only the first is kept. Record layout of 30
    // unflagged video samples: sizes at 48, durations at 168, times at 408, sync at 648, offsets at 768.
    struct Case {
        const char* name;
        std::size_t field;  // inside the second video record
        std::uint64_t value;
        int bytes;
    } cases[] = {
        {"a size one byte smaller (a gap in the media)", 48 + 4 * 5, 999, 4},
        {"a size one byte larger (samples overlap)", 48 + 4 * 5, 1001, 4},
        {"an offset moved back", 768 + 8 * 3, 48, 8},
        {"an offset past the media", 768 + 8 * 29, 1ull << 40, 8},
        {"a duration changed", 168 + 8 * 2, 333668, 8},
        {"lastDecodeTime changed", 17, 12345, 8},
        {"end offset changed", 9, 7, 8},
        {"a sync flag that is not 0 or 1", 648 + 4 * 7, 2, 4},
        {"a presentation time far ahead of decoding", 408 + 8 * 4, 1ull << 40, 8},
    };
    for (const auto& c : cases) {
        Recording rec;
        rec.Pair(30, 43);
        const std::size_t second = rec.Pair(30, 43);
        // The third pair's video record would complete the second pair, so the damage is the one
        // reason for the second to be left out.
        rec.Pair(30, 43);
        std::vector<std::uint8_t> file = rec.File();
        Store(&file, second + c.field, c.value, c.bytes);
        SideFileScan s = ScanSideFile(file.data(), file.size(), 1ull << 30);
        EXPECT_EQ(s.status, SideFileScan::Status::InvalidPair) << c.name;
        EXPECT_EQ(s.video.size(), 1u) << c.name;
        // The scan ends at the start of the damaged pair, even though its audio record is intact.
        EXPECT_EQ(s.consumed, second) << c.name;
    }
}

TEST(SideFileFormat, FlippedBitsInThePlacingFieldsKeepAnExactPrefix) {
    // Whatever single bit of the fields that place samples in the media or time them is flipped, the
    // pairs kept are the recording's own first pairs, unchanged. (A record's last duration is checked by
    // the track's next record, so it is left out here.)
    Recording rec;
    std::vector<std::size_t> starts;
    for (int i = 0; i < 4; ++i) {
        starts.push_back(rec.Record(0, 3));
        starts.push_back(rec.Record(1, 4, 300, 213333));
    }
    const std::vector<std::uint8_t> original = rec.File();
    const SideFileScan clean = ScanSideFile(original.data(), original.size(), 1ull << 30);
    // Four pairs are written, but the last has no video record behind it.
    ASSERT_EQ(clean.video.size(), 3u);
    for (std::size_t r = 0; r < starts.size(); ++r) {
        const std::uint32_t n = r % 2 == 0 ? 3 : 4;
        // Record size, tag, track, end offset, lastDecodeTime, n, flags; sizes, durations, offsets.
        std::vector<std::pair<std::size_t, std::size_t>> spans = {
            {0, 25}, {41, 5}, {48, 4 * n + 8 * (n - 1)}, {48 + 4 * n + 16 * n + 4 * n, 8 * n}};
        // Record times, sync flags, lastCompositionTime, the baseline and the two bytes after the
        // flags are not covered by these spans. For n = 3 the offsets start at 48 + 12 + 48 + 12 =
        // 120 and end with the record, at 144.
        for (const auto& [from, length] : spans) {
            for (std::size_t bit = 0; bit < length * 8; ++bit) {
                std::vector<std::uint8_t> file = original;
                file[starts[r] + from + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
                const SideFileScan s = ScanSideFile(file.data(), file.size(), 1ull << 30);
                // Records r come in pairs, so r / 2 is the pair that was damaged and also the
                // number of pairs before it. Damage in record 5 allows pairs 0 and 1 to be kept.
                ASSERT_LE(s.video.size(), r / 2) << "record " << r << " byte " << from + bit / 8;
                for (std::size_t k = 0; k < s.video.size(); ++k) {
                    ASSERT_EQ(s.video[k].offsets, clean.video[k].offsets);
                    ASSERT_EQ(s.audio[k].sizes, clean.audio[k].sizes);
                    ASSERT_EQ(s.video[k].durations, clean.video[k].durations);
                }
            }
        }
    }
}

TEST(SideFileFormat, CountsAreBoundedByTheRecordsBytes) {
    // An 80-byte record with every array stored as one value cannot stand for more than one sample.
    Recording rec;
    rec.Pair(1, 1);
    std::vector<std::uint8_t> file = rec.File();
    const std::size_t video = 4;
    // 0x1F marks all five arrays as stored once, 32 bytes in all. The record size is then 80
    // whatever the count says, so comparing sizes cannot catch the huge count, and expanding it
    // would need billions of entries.
    file[video + 45] = 0x1F;
    Store(&file, video + 41, 0xFFFFFFFFu, 4);
    Store(&file, video, SideFileRecordSize(0xFFFFFFFFu, 0x1F), 4);
    StoredSideFileRecord r;
    EXPECT_FALSE(DecodeSideFileRecord(file.data() + video, file.size() - video, &r));
    const SideFileScan s = ScanSideFile(file.data(), file.size(), 1ull << 30);
    EXPECT_TRUE(s.video.empty());
    EXPECT_EQ(s.status, SideFileScan::Status::ForeignRecord);
}

TEST(SideFileFormat, ForeignOrTruncatedFiles) {
    std::vector<std::uint8_t> bad = {'R', 'M', 'F', 0x02};
    EXPECT_EQ(ScanSideFile(bad.data(), bad.size(), 100).status, SideFileScan::Status::BadHeader);
    EXPECT_EQ(ScanSideFile(nullptr, 0, 100).status, SideFileScan::Status::BadHeader);

    Recording rec;
    rec.Pair(30, 43);
    rec.Record(0, 30);
    const std::vector<std::uint8_t>& file = rec.File();
    // Cuts fall inside the file header, record headers and arrays alike. Whatever is left, the
    // scan must not claim more bytes than it was given, and a cut inside the 4-byte header leaves
    // nothing consumed.
    for (std::size_t cut = 0; cut < file.size(); cut += 37) {
        SideFileScan s = ScanSideFile(file.data(), cut, 1ull << 30);
        EXPECT_LE(s.consumed, cut < 4 ? 0 : cut);
        EXPECT_LE(s.video.size(), 1u);
    }
}

}  // namespace

namespace {

std::vector<std::uint8_t> WithFormats(const SideFileFormats& formats, const std::vector<std::uint8_t>& records) {
    std::vector<std::uint8_t> file = NewFile();
    const std::vector<std::uint8_t> record = EncodeSideFileFormats(formats);
    file.insert(file.end(), record.begin(), record.end());
    file.insert(file.end(), records.begin() + 4, records.end());
    return file;
}

// The formats record sits between the file header and the first pair: the pairs behind it are taken as
// in a file without it, and every count that places a pair (consumed, kept pairs) includes it.
TEST(SideFileFormat, FormatsRecordIsReadAndCountedBeforeThePairs) {
    const SideFileFormats formats{{1, 2, 3, 4, 5}, {9, 8, 7}};
    const std::vector<std::uint8_t> record = EncodeSideFileFormats(formats);
    ASSERT_EQ(record.size(), 16u + 5 + 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[4]), 4), std::string("RMT\x01", 4));
    Recording rec;
    rec.Pair(30, 43);
    const std::size_t secondPair = rec.Pair(30, 43);
    rec.Record(0, 30);
    const std::vector<std::uint8_t> file = WithFormats(formats, rec.File());
    SideFileScan s = ScanSideFile(file.data(), file.size(), 1ull << 30);
    EXPECT_EQ(s.status, SideFileScan::Status::Ok);
    EXPECT_TRUE(s.hasFormats);
    EXPECT_EQ(s.formats, formats);
    ASSERT_EQ(s.video.size(), 2u);
    const std::size_t afterSecond = secondPair + record.size();
    KeepFirstPairs(&s, 1);
    EXPECT_EQ(s.consumed, afterSecond) << "the first pair ends where the second starts";
    const SideFileScan plain = ScanSideFile(rec.File().data(), rec.File().size(), 1ull << 30);
    EXPECT_FALSE(plain.hasFormats);
    EXPECT_EQ(plain.video.size(), 2u);
    // Keys of one input only: the other is empty.
    const SideFileFormats videoOnly{{1}, {}};
    SideFileFormats back;
    std::uint32_t size = 0;
    const std::vector<std::uint8_t> one = EncodeSideFileFormats(videoOnly);
    ASSERT_TRUE(DecodeSideFileFormats(one.data(), one.size(), &back, &size));
    EXPECT_EQ(back, videoOnly);
    EXPECT_EQ(size, one.size());
}

TEST(SideFileFormat, DamagedFormatsRecordsAreRefused) {
    const std::vector<std::uint8_t> good = EncodeSideFileFormats({{1, 2, 3, 4, 5}, {9, 8, 7}});
    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
    } cases[] = {
        {"size below the fixed fields", 0, 15},
        {"size beyond the bytes", 0, 25},
        {"video length beyond the record", 8, 9},
        {"audio length that disagrees with the size", 17, 2},
        {"another tag", 6, 'X'},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bad = good;
        bad[c.at] = c.value;
        SideFileFormats f;
        std::uint32_t size = 0;
        EXPECT_FALSE(DecodeSideFileFormats(bad.data(), bad.size(), &f, &size)) << c.name;
        std::vector<std::uint8_t> file = NewFile();
        file.insert(file.end(), bad.begin(), bad.end());
        const SideFileScan s = ScanSideFile(file.data(), file.size(), 1ull << 30);
        EXPECT_TRUE(s.video.empty()) << c.name;
        EXPECT_FALSE(s.hasFormats) << c.name;
    }
    SideFileFormats f;
    std::uint32_t size = 0;
    EXPECT_FALSE(DecodeSideFileFormats(good.data(), good.size() - 1, &f, &size)) << "truncated";
    EXPECT_TRUE(EncodeSideFileFormats({std::vector<std::uint8_t>(kSideFileFormatsMaxSize), {}}).empty());
}

// Only a side file that holds no record may be replaced by a fresh recording's.
TEST(SideFileFormat, HoldsNoRecordOnlyWithoutSampleRecords) {
    Recording rec;
    rec.Record(0, 30);
    const std::vector<std::uint8_t> formats = WithFormats({{1}, {2}}, NewFile());
    std::vector<std::uint8_t> formatsAndRecord = WithFormats({{1}, {2}}, rec.File());
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool nothing;
    } cases[] = {
        {"empty", {}, true},
        {"header", NewFile(), true},
        {"header and formats", formats, true},
        {"a record", rec.File(), false},
        {"formats and a record", formatsAndRecord, false},
        {"cut formats record", std::vector<std::uint8_t>(formats.begin(), formats.end() - 1), false},
        {"another file", {'R', 'I', 'F', 'F'}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SideFileHoldsNoRecord(c.bytes.data(), c.bytes.size()), c.nothing) << c.name;
}

}  // namespace
