/*
 * Checks the sample table writers: decoding deltas, composition offsets, chunks, sizes, sync
 * samples and the stbl box around them. A test fills a StreamState with samples, PlanFor derives a
 * plan for a file flavour, and the writer gets track, buffer, capacity and plan; WriteStsz and
 * WriteStss need no plan, and WriteStsc takes the sample counts BuildChunkMap produced. A result
 * of -1 is a failure, while 0 means the box is left out. Sample times and durations are in units
 * of 100 ns and are converted to the media timescale for the tables, so rounding is a large part
 * of what is tested.
 */
#include "iso/sample_table.h"

#include <gtest/gtest.h>

#include <utility>

#include "iso/file_profile.h"
#include "iso_test_support.h"

namespace {

using Entries = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// (count, value) pairs of an stts or ctts box.
Entries Pairs(const std::vector<std::uint8_t>& box) {
    Entries e;
    // Size, type and version with flags take 4 bytes each, so the count is at byte 12 and the
    // pairs start at 16; a box with two pairs is 32 bytes long.
    const std::uint32_t n = Be32(box.data() + 12);
    EXPECT_EQ(box.size(), 16u + 8u * n);
    // The size check above reports a mismatch but does not stop the function, so the second
    // condition keeps a count that is too large from reading past the box.
    for (std::uint32_t i = 0; i < n && 16 + 8 * i + 8 <= box.size(); ++i)
        e.emplace_back(Be32(box.data() + 16 + 8 * i), Be32(box.data() + 20 + 8 * i));
    return e;
}

// The plan is derived again for the requested flavour on each write, so one track can be written
// for several flavours in turn.
std::vector<std::uint8_t> Stts(const StreamState& t, std::uint32_t fileType = kFileMp4) {
    return TwoPass(
        [&](std::uint8_t* o, std::int32_t c) { return WriteStts(&t, o, c, PlanFor(t, fileType)); });
}
std::vector<std::uint8_t> Ctts(const StreamState& t, std::uint32_t fileType = kFileMp4) {
    return TwoPass(
        [&](std::uint8_t* o, std::int32_t c) { return WriteCtts(&t, o, c, PlanFor(t, fileType)); });
}
std::vector<std::uint8_t> Stbl(const StreamState& t, std::uint32_t fileType = kFileMp4) {
    return TwoPass(
        [&](std::uint8_t* o, std::int32_t c) { return WriteStbl(&t, o, c, PlanFor(t, fileType)); });
}

struct SttsCase {
    std::uint32_t samples;
    std::uint64_t duration;
    std::int32_t timescale;
    Entries expected;
};

TEST(Stts, ErrorFeedbackRuns) {
    // Trace of the last case: 1001 units are 333,666 in whole 100 ns, so each sample leaves 1
    // over. At the 168th sample 167 are left, and 333,834 is 1001.502 units, which rounds to 1002.
    // That overshoots by 166, so it takes 333 more samples to get back to 167 and the next 1002.
    // In the second case 1001 units at 24000 are 417,083 again, nothing is left over, and a single
    // run remains.
    const SttsCase cases[] = {
        {100, 400000, 90000, {{100, 3600}}},
        {1000, 417083, 24000, {{1000, 1001}}},
        // 333,667 is 1001.001 units: the surplus builds up and is paid back one unit at a time.
        {1000,
         333667,
         30000,
         {{167, 1001}, {1, 1002}, {333, 1001}, {1, 1002}, {333, 1001}, {1, 1002}, {164, 1001}}},
    };
    for (const SttsCase& c : cases) {
        // Sound is written at the timescale it was recorded at; none of these durations is an AAC frame.
        auto t = MakeTrack(StreamKind::kAac, c.timescale);
        AddRun(*t, c.samples, 100, c.duration);
        EXPECT_EQ(Pairs(Stts(*t)), c.expected) << c.duration << " at " << c.timescale;
    }
}

TEST(Stts, EmptyTrackFailsAndSoDoesItsTable) {
    auto t = MakeTrack(StreamKind::kAac, 48000);
    // A null buffer with the largest capacity rules out lack of room, so -1 here can only come
    // from the missing samples or the null track.
    EXPECT_EQ(WriteStts(t.get(), nullptr, 0x7FFFFFFF, PlanFor(*t)), -1);
    EXPECT_EQ(WriteStbl(t.get(), nullptr, 0x7FFFFFFF, PlanFor(*t)), -1);
    EXPECT_EQ(WriteStts(nullptr, nullptr, 0x7FFFFFFF, TrackPlan{}), -1);
}

TEST(Stts, XavcVideoDeltasFromOwnDurations) {
    auto t = MakeTrack(StreamKind::kH264, 30000);
    t->xavcMode = true;
    // The same 1000 samples give three deltas of 1002 in ErrorFeedbackRuns. Here 1001.001 is
    // rounded afresh for each sample, so the run stays whole.
    AddRun(*t, 1000, 100, 333667);
    // Each delta is the sample's own rounded duration, not the error-fed one.
    EXPECT_EQ(Pairs(Stts(*t, kFileXavcs)), (Entries{{1000, 1001}}));
}

TEST(Stts, ZeroDurationAfterRoundingUpDoesNotWrap) {
    auto t = MakeTrack(StreamKind::kAac, 30000);
    // 333,650 rounds up to 1001 units (333,666), so the next zero duration finds less time than accounted.
    AddSample(*t, 10, 0, 333650, 1, 100);
    // Only 333,650 has passed while 333,666 is accounted for, so an unsigned difference would wrap
    // to a huge delta. The expected delta is 0, and the sample still gets its entry.
    AddSample(*t, 10, 333650, 0, 1, 110);
    EXPECT_EQ(Pairs(Stts(*t)), (Entries{{1, 1001}, {1, 0}}));
}

TEST(Chunks, ContiguityAndInterleaving) {
    auto t = MakeTrack(StreamKind::kH264);
    // Each sample starts where the one before ends (1000 + 100 = 1100, 1100 + 50 = 1150), so all
    // three share the chunk at 1000.
    AddSample(*t, 100, 0, 333667, 1, 1000);
    AddSample(*t, 50, 333667, 333667, 0, 1100);
    AddSample(*t, 70, 667334, 333667, 0, 1150);
    ChunkMap one;
    ASSERT_TRUE(BuildChunkMap(*t, one));
    EXPECT_EQ(one.offsets, (std::vector<std::uint64_t>{1000}));
    EXPECT_EQ(one.sampleCounts, (std::vector<std::uint32_t>{3}));

    // An audio sample written between the second and the third video sample.
    auto u = MakeTrack(StreamKind::kH264);
    AddSample(*u, 100, 0, 333667, 1, 1000);
    AddSample(*u, 50, 333667, 333667, 0, 1100);
    // The second sample ends at 1150 but this one starts at 1400, and the gap opens a new chunk.
    AddSample(*u, 70, 667334, 333667, 0, 1400);
    ChunkMap two;
    ASSERT_TRUE(BuildChunkMap(*u, two));
    EXPECT_EQ(two.offsets, (std::vector<std::uint64_t>{1000, 1400}));
    EXPECT_EQ(two.sampleCounts, (std::vector<std::uint32_t>{2, 1}));
}

TEST(Chunks, FixedChunkingAndItsStsc) {
    auto t = MakeTrack(StreamKind::kAac, 48000);
    t->fixedChunking = true;
    // The 25 samples lie back to back, so contiguity alone would give one chunk. The fixed count
    // cuts them into 10, 10 and 5, and a full chunk is 10 * 300 = 3000 bytes, hence offsets 1000,
    // 4000 and 7000.
    t->samplesPerChunk = 10;
    AddRun(*t, 25, 300, 213333);
    ChunkMap chunks;
    ASSERT_TRUE(BuildChunkMap(*t, chunks));
    EXPECT_EQ(chunks.sampleCounts, (std::vector<std::uint32_t>{10, 10, 5}));
    EXPECT_EQ(chunks.offsets, (std::vector<std::uint64_t>{1000, 4000, 7000}));
    const auto stsc = TwoPass(
        [&](std::uint8_t* o, std::int32_t c) { return WriteStsc(t.get(), o, c, chunks.sampleCounts); });
    // An entry is written only where the count changes: chunk 2 repeats chunk 1 and gets none. Two
    // entries of 12 bytes behind the 16 leading bytes make 40.
    EXPECT_EQ(stsc, Hex({0, 0, 0, 40, 's', 't', 's', 'c', 0, 0, 0, 0, 0, 0, 0, 2,  //
                         0, 0, 0, 1,  0,   0,   0,   10,  0, 0, 0, 1,              // chunks 1.. hold 10
                         0, 0, 0, 3,  0,   0,   0,   5,   0, 0, 0, 1}));           // chunk 3.. holds 5
}

TEST(Pcm, FramesCountedAndNoSyncTable) {
    auto t = MakeTrack(StreamKind::kPcmLittleEndian, 48000);
    t->pcmBlockAlign = 4;
    // One frame at 48 kHz lasts 208.33 units of 100 ns, cut to 208; that is 0.998 of a media unit
    // and still rounds to the delta of 1 expected below.
    t->pcmFrameDuration = 208;
    AddSample(*t, 4096, 0, 213333, 1, 5000);
    AddSample(*t, 4096, 213333, 213333, 1, 9096);
    ChunkMap chunks;
    ASSERT_TRUE(BuildChunkMap(*t, chunks));
    // The tables count PCM frames, not recorded buffers: 4096 / 4 = 1024 frames in each of two
    // adjoining buffers give 2048 in one chunk. The sizes follow suit, with a constant 4 bytes per
    // frame.
    EXPECT_EQ(chunks.sampleCounts, (std::vector<std::uint32_t>{2048}));
    const auto stsz = TwoPass([&](std::uint8_t* o, std::int32_t c) { return WriteStsz(t.get(), o, c); });
    EXPECT_EQ(stsz, Hex({0, 0, 0, 20, 's', 't', 's', 'z', 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0x08, 0x00}));
    EXPECT_EQ(Pairs(Stts(*t)), (Entries{{2048, 1}}));
    const auto boxes = CheckBoxTree(Stbl(*t));
    EXPECT_FALSE(Find(boxes, "stss"));
    ASSERT_TRUE(Find(boxes, "stsd"));
}

TEST(Pcm, ZeroBlockAlignIsRefused) {
    auto t = MakeTrack(StreamKind::kPcmBigEndian, 48000);
    t->pcmBlockAlign = 0;
    AddRun(*t, 3, 4096, 213333);
    // The block align divides bytes into frames, so without it there is no frame count and both
    // the size table and the whole stbl must fail.
    EXPECT_EQ(WriteStbl(t.get(), nullptr, 0x7FFFFFFF, PlanFor(*t)), -1);
    EXPECT_EQ(WriteStsz(t.get(), nullptr, 0x7FFFFFFF), -1);
}

TEST(ChunkOffsets, Co64OnlyPastFourGiB) {
    auto t = MakeTrack(StreamKind::kAac, 48000);
    // This offset still fits 32 bits, so the short stco form is kept.
    AddSample(*t, 100, 0, 213333, 1, 0xFFFFFF00u);
    auto boxes = CheckBoxTree(Stbl(*t));
    EXPECT_TRUE(Find(boxes, "stco"));
    EXPECT_FALSE(Find(boxes, "co64"));

    AddSample(*t, 100, 213333, 213333, 1, 0x100000010ull);  // a second chunk beyond 4 GiB
    const auto stbl = Stbl(*t);
    boxes = CheckBoxTree(stbl);
    EXPECT_FALSE(Find(boxes, "stco"));
    auto co64 = Find(boxes, "co64");
    ASSERT_TRUE(co64);
    // One offset past 32 bits moves the whole table to co64, the small one included: 16 bytes plus
    // two offsets of 8.
    EXPECT_EQ(co64->size, 32u);
    EXPECT_EQ(Be32(stbl.data() + co64->offset + 12), 2u);
    EXPECT_EQ(Be64(stbl.data() + co64->offset + 16), 0xFFFFFF00ull);
    EXPECT_EQ(Be64(stbl.data() + co64->offset + 24), 0x100000010ull);
}

TEST(SyncSamples, AllSyncOmittedExceptIpodAudioOnly) {
    auto t = MakeTrack(StreamKind::kAac, 44100);
    AddRun(*t, 3, 200, 232199);
    // A missing stss means that every sample is a sync sample, so the box can be left out and the
    // writer returns 0.
    EXPECT_EQ(WriteStss(t.get(), nullptr, 0x7FFFFFFF), 0);
    t->ipodAudioOnly = true;
    const auto stss = TwoPass([&](std::uint8_t* o, std::int32_t c) { return WriteStss(t.get(), o, c); });
    EXPECT_EQ(stss, Hex({0, 0, 0, 28, 's', 't', 's', 's', 0, 0, 0, 0, 0, 0,
                         0, 3, 0, 0,  0,   1,   0,   0,   0, 2, 0, 0, 0, 3}));
}

TEST(SyncSamples, ListsKeyFramesOneBased) {
    auto t = MakeTrack(StreamKind::kH264);
    AddSample(*t, 10, 0, 400000, 1, 0);
    AddSample(*t, 10, 400000, 400000, 0, 10);
    AddSample(*t, 10, 800000, 400000, 1, 20);
    const auto stss = TwoPass([&](std::uint8_t* o, std::int32_t c) { return WriteStss(t.get(), o, c); });
    EXPECT_EQ(stss, Hex({0, 0, 0, 24, 's', 't', 's', 's', 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3}));
}

TEST(SampleSizes, ConstantAndVarying) {
    auto t = MakeTrack(StreamKind::kAac, 48000);
    AddRun(*t, 4, 371, 213333);
    auto stsz = TwoPass([&](std::uint8_t* o, std::int32_t c) { return WriteStsz(t.get(), o, c); });
    // Equal sizes are stated once (371 is 0x173) and no table follows, so the box stays at 20
    // bytes.
    EXPECT_EQ(stsz, Hex({0, 0, 0, 20, 's', 't', 's', 'z', 0, 0, 0, 0, 0, 0, 0x01, 0x73, 0, 0, 0, 4}));
    AddSample(*t, 5, 0, 213333, 1, 99999);
    stsz = TwoPass([&](std::uint8_t* o, std::int32_t c) { return WriteStsz(t.get(), o, c); });
    // One different size sets the common size to 0 and brings a table with an entry per sample: 20
    // + 5 * 4 = 40 bytes, the new sample last at byte 36.
    ASSERT_EQ(stsz.size(), 40u);
    EXPECT_EQ(Be32(stsz.data() + 12), 0u);
    EXPECT_EQ(Be32(stsz.data() + 36), 5u);
    std::vector<std::uint8_t> small(39);
    EXPECT_EQ(WriteStsz(t.get(), small.data(), 39), -1);
}

// Composition offsets: every track keeps the shift it was recorded with, so tracks that share the
// engine's baseline stay aligned.
// I P B B in decoding order, presentation 0, 3, 1, 2 frames of 333,667 (1001 units at 30000).
std::unique_ptr<StreamState> ReorderedVideo(std::uint64_t baseline) {
    const std::uint64_t frame = 333667;
    auto video = MakeTrack(StreamKind::kH264, 30000);
    video->compositionBaseline = baseline;
    // Listed in decoding order. Against decoding times 0, 1, 2, 3 the differences are 0, 2, -1 and
    // -1 frames, so a shift of one frame is the least that leaves no offset negative.
    const std::uint64_t pts[] = {0, 3 * frame, frame, 2 * frame};
    for (int i = 0; i < 4; ++i) AddSample(*video, 1000, pts[i], frame, i == 0, 1000u * i);
    return video;
}

// Video offsets per flavour: the engine's shared baseline in PSP files, the least shift the reordering
// needs (here one frame) where the edits follow the tables. Sound never carries offsets.
TEST(CompositionOffsets, VideoShiftByFlavourAndNoneForSound) {
    struct Case {
        std::uint32_t fileType;
        Entries video;
    };
    // Adding one frame to the differences 0, 2002, -1001, -1001 gives 1001, 3003, 0, 0. The PSP
    // row adds the baseline of 2002 instead and gives 2002, 4004, 1001, 1001.
    const Case cases[] = {
        {kFilePsp, {{1, 2002}, {1, 4004}, {2, 1001}}}, {kFileMp4, {{1, 1001}, {1, 3003}, {2, 0}}},
        {kFile3gpp, {{1, 1001}, {1, 3003}, {2, 0}}},   {kFileIpod, {{1, 1001}, {1, 3003}, {2, 0}}},
        {kFile360, {{1, 1001}, {1, 3003}, {2, 0}}},
    };
    auto video = ReorderedVideo(2 * 333667);  // the shared baseline after RaiseBaseline
    auto audio = MakeTrack(StreamKind::kAac, 48000);
    audio->compositionBaseline = 2 * 333667;
    AddRun(*audio, 10, 300, 213333, 50000);
    for (const Case& c : cases) {
        EXPECT_EQ(Pairs(Ctts(*video, c.fileType)), c.video) << c.fileType;
        EXPECT_TRUE(Find(CheckBoxTree(Stbl(*video, c.fileType)), "ctts")) << c.fileType;
        EXPECT_EQ(WriteCtts(audio.get(), nullptr, 0x7FFFFFFF, PlanFor(*audio, c.fileType)), 0) << c.fileType;
        EXPECT_FALSE(Find(CheckBoxTree(Stbl(*audio, c.fileType)), "ctts")) << c.fileType;
    }
}

TEST(CompositionOffsets, FieldCodedVideoIsNotShiftedTwice) {
    // H.264 whose SPS allows fields (frame_mbs_only_flag 0): the engine's doubled baseline is used once.
    auto video = MakeTrack(StreamKind::kH264, 30000);
    video->avc.sps[0].parsed.frame_mbs_only_flag = 0;
    video->compositionBaseline = 667334;
    AddRun(*video, 5, 1000, 333667);
    // The baseline of 667,334 is 2002 units at 30000; a second doubling for field coding would
    // show up as 4004.
    EXPECT_EQ(Pairs(Ctts(*video, kFilePsp)), (Entries{{5, 2002}}));
}

TEST(CompositionOffsets, OmittedOnlyWhenAllZero) {
    // Presentation equals decoding time: no offsets where the shift is what the samples need, even with
    // a baseline; the PSP flavour keeps the engine's baseline.
    auto t = MakeTrack(StreamKind::kH264, 30000);
    t->compositionBaseline = 333667;
    AddRun(*t, 5, 1000, 333667);
    for (std::uint32_t type : {kFileMp4, kFile3gpp, kFileIpod, kFile360}) {
        EXPECT_EQ(WriteCtts(t.get(), nullptr, 0x7FFFFFFF, PlanFor(*t, type)), 0) << type;
        EXPECT_FALSE(Find(CheckBoxTree(Stbl(*t, type)), "ctts")) << type;
    }
    EXPECT_EQ(Pairs(Ctts(*t, kFilePsp)), (Entries{{5, 1001}}));
    // Without a baseline the PSP offsets are all zero too, and then the box is dropped there as
    // well.
    t->compositionBaseline = 0;
    EXPECT_EQ(WriteCtts(t.get(), nullptr, 0x7FFFFFFF, PlanFor(*t, kFilePsp)), 0);
}

TEST(CompositionOffsets, PcmCarriesNone) {
    auto t = MakeTrack(StreamKind::kPcmLittleEndian, 48000);
    t->pcmBlockAlign = 4;
    t->pcmFrameDuration = 208;
    // A baseline that would give offsets to PSP video must have no effect on PCM in any flavour
    // listed below.
    t->compositionBaseline = 400000;
    AddSample(*t, 4096, 0, 213333, 1, 0);
    AddSample(*t, 4096, 213333, 213333, 1, 4096);
    for (std::uint32_t type : {kFile3gpp, kFilePsp, kFileMp4, kFileIpod, kFileXavcs, kFile360})
        EXPECT_EQ(WriteCtts(t.get(), nullptr, 0x7FFFFFFF, PlanFor(*t, type)), 0) << type;
}

TEST(SampleTable, ChildrenInFileOrder) {
    auto t = ReorderedVideo(0);
    const auto boxes = CheckBoxTree(Stbl(*t));
    std::vector<std::string> order;
    // The stbl box itself is at depth 0, so depth 1 selects its direct children and skips what is
    // nested in stsd.
    for (const FoundBox& b : boxes)
        if (b.depth == 1) order.push_back(b.type);
    // The ctts box appears although the baseline is 0, because the reordering alone calls for a
    // shift of one frame.
    EXPECT_EQ(order, (std::vector<std::string>{"stsd", "stts", "ctts", "stsc", "stsz", "stco", "stss"}));
}

}  // namespace
