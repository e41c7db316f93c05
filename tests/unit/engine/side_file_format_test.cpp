#include "engine/side_file_format.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

struct Track {
    std::vector<std::uint32_t> sizes, sync;
    std::vector<std::uint64_t> durations, times, offsets;
};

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

TEST(SideFileFormat, OnlyPairsFollowedByAVideoRecordAreTaken) {
    // V1 A1 V2 A2: V2's header completes the first pair; the last pair is never taken.
    Track v1 = MakeTrack(30, 48), a1 = MakeTrack(43, 100000), v2 = MakeTrack(30, 200000),
          a2 = MakeTrack(43, 300000);
    auto file = NewFile();
    Append(&file, Describe(v1, 0, kSideSizesEqual));
    Append(&file, Describe(a1, 1, kSideSizesEqual | kSideDurationsEqual));
    const std::size_t afterA1 = file.size();
    Append(&file, Describe(v2, 0, 0));
    Append(&file, Describe(a2, 1, 0));
    SideFileScan s = ScanSideFile(file.data(), file.size(), 1ull << 30);
    EXPECT_EQ(s.status, SideFileScan::Status::Ok);
    ASSERT_EQ(s.video.size(), 1u);
    ASSERT_EQ(s.audio.size(), 1u);
    EXPECT_EQ(s.video[0].n, 30u);
    EXPECT_EQ(s.audio[0].n, 43u);
    EXPECT_EQ(s.consumed, afterA1);
}

TEST(SideFileFormat, PairReachingPastTheMediaIsNotTaken) {
    Track v1 = MakeTrack(30, 48), a1 = MakeTrack(43, 100000);
    auto file = NewFile();
    Append(&file, Describe(v1, 0, 0));
    Append(&file, Describe(a1, 1, 0));
    Append(&file, Describe(v1, 0, 0));
    const std::uint64_t videoEnd = 48 + 30000;
    SideFileScan s = ScanSideFile(file.data(), file.size(), videoEnd);  // end offset must lie below
    EXPECT_TRUE(s.video.empty());
    EXPECT_EQ(s.consumed, 4u);
    SideFileScan t = ScanSideFile(file.data(), file.size(), 1ull << 30);
    EXPECT_EQ(t.video.size(), 1u);
}

TEST(SideFileFormat, UnpairedRecordEndsTheUsablePartButKeepsEarlierPairs) {
    Track v = MakeTrack(30, 48), a = MakeTrack(43, 100000);
    auto file = NewFile();
    Append(&file, Describe(v, 0, 0));
    Append(&file, Describe(a, 1, 0));
    Append(&file, Describe(v, 0, 0));  // its audio record failed to be written
    Append(&file, Describe(v, 0, 0));
    SideFileScan s = ScanSideFile(file.data(), file.size(), 1ull << 30);
    EXPECT_EQ(s.status, SideFileScan::Status::DuplicateRecord);
    EXPECT_EQ(s.video.size(), 1u);
}

TEST(SideFileFormat, ForeignOrTruncatedFiles) {
    std::vector<std::uint8_t> bad = {'R', 'M', 'F', 0x02};
    EXPECT_EQ(ScanSideFile(bad.data(), bad.size(), 100).status, SideFileScan::Status::BadHeader);
    EXPECT_EQ(ScanSideFile(nullptr, 0, 100).status, SideFileScan::Status::BadHeader);

    Track v = MakeTrack(30, 48), a = MakeTrack(43, 100000);
    auto file = NewFile();
    Append(&file, Describe(v, 0, 0));
    Append(&file, Describe(a, 1, 0));
    Append(&file, Describe(v, 0, 0));
    for (std::size_t cut = 0; cut < file.size(); cut += 37) {
        SideFileScan s = ScanSideFile(file.data(), cut, 1ull << 30);
        EXPECT_LE(s.consumed, cut < 4 ? 0 : cut);
        EXPECT_LE(s.video.size(), 1u);
    }
}

}  // namespace
