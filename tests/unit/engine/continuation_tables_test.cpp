/*
 * Checks that stream states are rebuilt correctly from stored data, and that unsuitable or damaged
 * data is refused. Small helpers write moov boxes from a Layout, ParseBox turns the bytes into a
 * tree, and RebuildFromMovieTables fills a video and an audio StreamState whose tables are then
 * compared with hand-computed values. The built movies hold no media data: their tables only
 * describe samples, and the file length passed in bounds them. Side-file records take a second
 * path, encoded, decoded and appended to a state, and the last test reads damaged files from the
 * fixtures folder.
 */
#include "engine/continuation_tables.h"

#include "engine/sample_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>

#include "engine/stored_movie.h"
#include "support/box_builder.h"
#include "support/stored_bytes_reader.h"

namespace {

// The handler type follows one zero field; 12 reserved bytes and an empty, zero-terminated name
// come after it.
Bytes Hdlr(const char* handler) {
    return FullBox("hdlr", 0, 0, Bytes().u32(0).str(handler).zeros(12).u8(0));
}
// Version 0 layout with 32-bit fields: both dates and the duration stay zero, only the timescale
// is set.
Bytes Mdhd(std::uint32_t timescale) {
    return FullBox("mdhd", 0, 0, Bytes().u32(0).u32(0).u32(timescale).u32(0).u32(0));
}
// A sample entry of `type` with `children` behind its fields.
Bytes Entry(const char* type, const Bytes& children = {}) {
    // The 78 zero bytes stand for the fixed fields of a video sample entry, so children begin
    // where a reader of such an entry looks for them. Sound entries get the same filler.
    return FullBox("stsd", 0, 0, Concat({Bytes().u32(1), Box(type, Concat({Bytes().zeros(78), children}))}));
}

// One track of equally sized samples in equally long chunks. Chunk c, counted from zero, starts at
// firstOffset + c * chunkStride, so the stride must leave room for the other track's chunk when
// the two interleave. Entries of sync count samples from 1, and ctts holds pairs of sample count
// and offset in timescale ticks.
struct Layout {
    std::uint32_t samples;
    std::uint32_t perChunk;
    std::uint32_t size;
    std::uint64_t firstOffset;
    std::uint64_t chunkStride;
    std::uint32_t delta;
    std::vector<std::uint32_t> sync;  // empty: every sample is a sync sample
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ctts;
};

// `entryChildren` go into the sample entry, `trailer` behind the track's boxes.
Bytes Track(const char* handler, const char* entry, std::uint32_t timescale, const Layout& l,
            const Bytes& entryChildren = {}, const Bytes& trailer = {}) {
    // Whole chunks only: samples must be a multiple of perChunk, or the remainder would be counted
    // in stsz without a chunk to lie in. Zero samples give an empty chunk table.
    const std::uint32_t chunks = l.samples / l.perChunk;
    Bytes stco;
    stco.u32(chunks);
    for (std::uint32_t c = 0; c < chunks; ++c) stco.u32(l.firstOffset + c * l.chunkStride);
    Bytes stss;
    stss.u32(static_cast<std::uint32_t>(l.sync.size()));
    for (auto s : l.sync) stss.u32(s);
    Bytes ctts;
    ctts.u32(static_cast<std::uint32_t>(l.ctts.size()));
    for (auto [count, offset] : l.ctts) ctts.u32(count).u32(offset);
    // One run is enough for each table: every sample has the same duration, every chunk from the
    // first on holds perChunk samples, and a non-zero common size in stsz means no size list
    // follows.
    Bytes stbl =
        Concat({Entry(entry, entryChildren), FullBox("stts", 0, 0, Bytes().u32(1).u32(l.samples).u32(l.delta)),
                FullBox("stsc", 0, 0, Bytes().u32(1).u32(1).u32(l.perChunk).u32(1)),
                FullBox("stsz", 0, 0, Bytes().u32(l.size).u32(l.samples)), FullBox("stco", 0, 0, stco)});
    // Left out rather than written empty: without an stss every sample is a sync sample, while an
    // empty one would say that none is.
    if (!l.sync.empty()) stbl.raw(FullBox("stss", 0, 0, stss));
    if (!l.ctts.empty()) stbl.raw(FullBox("ctts", 0, 0, ctts));
    return Box(
        "trak",
        Concat({Box("tkhd", Bytes().zeros(84)),
                Box("mdia", Concat({Mdhd(timescale), Hdlr(handler), Box("minf", Box("stbl", stbl))})), trailer}));
}

// 300 video samples at 30000 (sync every 30, chunks of 30), and 43 AAC frames per chunk behind each.
Bytes FinishedMovie(const Bytes& trailer = {}) {
    // A video chunk takes 30 * 1000 = 30000 bytes and an audio chunk 43 * 300 = 12900, so the
    // stride is 42900. Both tracks have ten chunks, and the last audio sample ends at 48 + 10 *
    // 42900 = 429048, well inside kFileLength.
    Layout v{300, 30, 1000, 48, 30000 + 43 * 300, 1001, {}, {}};
    for (std::uint32_t s = 1; s <= 271; s += 30) v.sync.push_back(s);
    Layout a{430, 43, 300, 48 + 30000, 30000 + 43 * 300, 1024, {}, {}};
    return Box("moov", Concat({Box("mvhd", Bytes().zeros(100)), Track("vide", "avc1", 30000, v),
                               Track("soun", "mp4a", 48000, a), trailer}));
}

// Long enough for every sample the movies below describe.
constexpr std::uint64_t kFileLength = 1 << 20;

// Made anew for each rebuild, so the counts checked belong to that rebuild alone.
struct States {
    std::unique_ptr<StreamState> video = std::make_unique<StreamState>();
    std::unique_ptr<StreamState> audio = std::make_unique<StreamState>();
};

TEST(ContinuationTables, FinishedFileKeepsEverySample) {
    Bytes movie = FinishedMovie();
    BoxTree moov = ParseBox(movie.data(), movie.size());
    States s;
    MovieRebuild r;
    ASSERT_TRUE(RebuildFromMovieTables(moov.get(), kFileLength, s.video.get(), s.audio.get(), &r));
    EXPECT_EQ(s.video->sampleSizes.Count(), 300u);
    EXPECT_EQ(s.audio->sampleSizes.Count(), 430u);
    const std::uint64_t stride = 30000 + 43 * 300;
    // Sample 30, counted from zero, opens the second chunk: 48 + 42900 = 42948.
    EXPECT_EQ(s.video->sampleOffsets.Get(30), 48 + stride);
    EXPECT_EQ(s.video->sampleOffsets.Get(31), 48 + stride + 1000);
    EXPECT_EQ(s.video->sampleOffsets.Get(299), 48 + 9 * stride + 29 * 1000);
    // Sample 429 is the last of the tenth chunk: 30048 + 9 * 42900 + 42 * 300 = 428748.
    EXPECT_EQ(s.audio->sampleOffsets.Get(429), 48 + 30000 + 9 * stride + 42 * 300);
    EXPECT_EQ(s.video->syncFlags.Get(0), 1u);
    EXPECT_EQ(s.video->syncFlags.Get(1), 0u);
    // Flags count from zero but stss from 1, so its entry 241 shows up at index 240.
    EXPECT_EQ(s.video->syncFlags.Get(240), 1u);
    // The last listed sync sample is kept as one.
    EXPECT_EQ(s.video->syncFlags.Get(270), 1u);
    EXPECT_EQ(s.video->syncFlags.Get(299), 0u);
    EXPECT_EQ(s.video->syncFlags.Count(), 300u);
    EXPECT_EQ(s.video->sampleDurations.Get(0), 333667u);  // 1001 at 30000, rounded
    EXPECT_EQ(s.video->samplePresentationTimes.Get(299), FromTimescaleRounded(299 * 1001, 30000));
    EXPECT_EQ(r.lastVideoTime, static_cast<std::int64_t>(FromTimescaleRounded(299 * 1001, 30000)));
    // The decode time adds up rounded durations, 299 * 333667 = 99766433, while the presentation
    // time above rounds the tick total once and gives 99766333. The two must not be derived from
    // each other.
    EXPECT_EQ(s.video->lastDecodeTime, 299u * 333667u);
    EXPECT_EQ(s.audio->syncFlags.Get(429), 1u);
    EXPECT_EQ(s.audio->sampleDurations.Get(429), FromTimescaleRounded(1024, 48000));
}

TEST(ContinuationTables, CompositionOffsetsGiveTheSharedBaseline) {
    // Decode times are 0, 1001 and 2002 ticks, so with their offsets the first three samples are
    // shown at 2002, 5005 and 3003. The first sample's offset, not the smallest one, becomes the
    // baseline.
    Layout v{60, 30, 500, 48, 20000, 1001, {1, 31}, {{1, 2002}, {1, 4004}, {1, 1001}, {57, 2002}}};
    Layout a{86, 43, 100, 15048, 20000, 1024, {}, {}};
    Bytes movie = Box("moov", Concat({Track("vide", "avc1", 30000, v), Track("soun", "mp4a", 48000, a)}));
    BoxTree moov = ParseBox(movie.data(), movie.size());
    States s;
    MovieRebuild r;
    ASSERT_TRUE(RebuildFromMovieTables(moov.get(), kFileLength, s.video.get(), s.audio.get(), &r));
    const std::uint64_t b = FromTimescaleRounded(2002, 30000);
    EXPECT_EQ(s.video->compositionBaseline, b);
    // The audio track has no ctts but takes the video's baseline, which keeps both tracks on one
    // time axis.
    EXPECT_EQ(s.audio->compositionBaseline, b);
    EXPECT_EQ(s.video->samplePresentationTimes.Get(0), 0u);
    // With the baseline of 2002 taken off, 5005 becomes 3003 ticks, and the next sample's 3003
    // becomes 1001.
    EXPECT_EQ(s.video->samplePresentationTimes.Get(1), FromTimescaleRounded(1001 + 2002, 30000));
    EXPECT_EQ(s.video->samplePresentationTimes.Get(2), FromTimescaleRounded(2002 - 1001, 30000));
    EXPECT_TRUE(s.video->firstSampleSeen);
}

// Each movie parses but must be refused. In the last one the first audio chunk starts 100 bytes
// before the file's end: ten samples of 10 bytes still fit, the eleventh does not.
TEST(ContinuationTables, MoviesThatCannotBeContinued) {
    struct Case {
        const char* name;
        Bytes movie;
    } cases[] = {
        {"trailing metadata uuid", FinishedMovie(Box("uuid", Bytes().zeros(20)))},
        {"video only", Box("moov", Track("vide", "avc1", 30000, {60, 30, 10, 48, 400, 1001, {1, 31}, {}}))},
        {"other video codec",
         Box("moov", Concat({Track("vide", "hvc1", 30000, {60, 30, 10, 48, 400, 1001, {1, 31}, {}}),
                             Track("soun", "mp4a", 48000, {86, 43, 10, 348, 400, 1024, {}, {}})}))},
        {"no audio sample",
         Box("moov", Concat({Track("vide", "avc1", 30000, {60, 30, 10, 48, 400, 1001, {1}, {}}),
                             Track("soun", "mp4a", 48000, {0, 43, 10, 348, 400, 1024, {}, {}})}))},
        {"a sample behind the file's end",
         Box("moov", Concat({Track("vide", "avc1", 30000, {60, 30, 10, 48, 400, 1001, {1, 31}, {}}),
                             Track("soun", "mp4a", 48000, {86, 43, 10, kFileLength - 100, 400, 1024, {}, {}})}))},
    };
    for (const auto& c : cases) {
        BoxTree moov = ParseBox(c.movie.data(), c.movie.size());
        // A tree must exist, so that the refusal below comes from the rebuild and not from a
        // failed parse.
        ASSERT_NE(moov, nullptr) << c.name;
        States s;
        MovieRebuild r;
        EXPECT_FALSE(RebuildFromMovieTables(moov.get(), kFileLength, s.video.get(), s.audio.get(), &r)) << c.name;
    }
}

// The uuid boxes that tell flavours with the same leading boxes apart, found in the video track only.
TEST(ContinuationTables, FlavourMarksOfTheVideoTrack) {
    const Bytes uuid = Box("uuid", Bytes().zeros(20));
    const Layout v{60, 30, 10, 48, 400, 1001, {1, 31}, {}};
    const Layout a{86, 43, 10, 348, 400, 1024, {}, {}};
    const struct {
        const char* what;
        bool inEntry, inTrack, inAudio;
    } cases[] = {
        {"none", false, false, false},
        {"in the sample entry", true, false, false},
        {"in the track", false, true, false},
        {"both", true, true, false},
        {"in the audio track only", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes none;
        // The audio case places the box in both spots, so a search that strayed into the sound
        // track would set both marks.
        const Bytes movie = Box(
            "moov", Concat({Track("vide", "avc1", 30000, v, c.inEntry ? uuid : none, c.inTrack ? uuid : none),
                            Track("soun", "mp4a", 48000, a, c.inAudio ? uuid : none, c.inAudio ? uuid : none)}));
        const BoxTree moov = ParseBox(movie.data(), movie.size());
        ASSERT_NE(moov, nullptr);
        const StoredFlavourMarks marks = FlavourMarksOf(moov.get());
        EXPECT_EQ(marks.entryUuid, c.inEntry);
        EXPECT_EQ(marks.trackUuid, c.inTrack);
    }
}

TEST(ContinuationTables, SideFileRecordsAppendWithTheirFlags) {
    // Four bytes of file header, skipped again when the record is decoded.
    std::vector<std::uint8_t> file = {'R', 'M', 'F', 0x01};
    std::vector<std::uint32_t> sizes(4, 700), sync = {1, 0, 0, 0};
    std::vector<std::uint64_t> durations(4, 400000), times = {0, 400000, 800000, 1200000},
                                                     offsets = {48, 748, 1448, 2148};
    SideFileRecordDesc d;
    d.n = 4;
    // Only sizes and durations are declared equal; times, sync flags and offsets differ from
    // sample to sample.
    d.flags = kSideSizesEqual | kSideDurationsEqual;
    d.lastDecodeTime = 1200000;
    d.lastCompositionTime = 2000000;
    d.compositionBaseline = 800000;
    d.sizes = sizes.data();
    d.durations = durations.data();
    d.presentationTimes = times.data();
    d.syncFlags = sync.data();
    d.offsets = offsets.data();
    auto h = EncodeSideFileRecordHeader(d);
    auto body = EncodeSideFileArrays(d);
    file.insert(file.end(), h.begin(), h.end());
    file.insert(file.end(), body.begin(), body.end());
    StoredSideFileRecord rec;
    ASSERT_TRUE(DecodeSideFileRecord(file.data() + 4, file.size() - 4, &rec));
    auto state = std::make_unique<StreamState>();
    ASSERT_TRUE(ApplySideFileRecord(rec, state.get()));
    // The same record again, to show that samples are appended: index 4 is the second copy's first
    // sample and index 7 its last. The baseline and last decode time are taken from the record,
    // not added up, so they stay as they were.
    ASSERT_TRUE(ApplySideFileRecord(rec, state.get()));
    EXPECT_EQ(state->sampleSizes.Count(), 8u);
    EXPECT_EQ(state->sampleSizes.AllEqual(), 1u);
    EXPECT_EQ(state->sampleOffsets.AllEqual(), 0u);
    EXPECT_EQ(state->sampleOffsets.Get(7), 2148u);
    EXPECT_EQ(state->syncFlags.Get(4), 1u);
    EXPECT_EQ(state->compositionBaseline, 800000u);
    EXPECT_EQ(state->lastDecodeTime, 1200000u);
}

// Returns the whole file, or nothing when it cannot be opened. Callers check the length first,
// since a missing fixture could otherwise pass for a refusal.
std::vector<std::uint8_t> Corrupt(const char* name) {
    std::ifstream in(std::string(QVM_FIXTURES) + "/corrupt/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Stored counts that once made billions of appends, a 2 GiB allocation or a read past a table out of a
// few bytes: each ends at once, with nothing taken over.
TEST(ContinuationTables, CorruptStoredCountsEndAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    // A file of ours whose video stsz says 0xFFFFFFF0 samples of one size, stss and stsc agreeing; one
    // whose stsc describes more chunks than its chunk offsets hold.
    for (const char* name : {"continue_stsz_count_fffffff0.mp4", "continue_stsc_past_chunk_offsets.mp4"}) {
        SCOPED_TRACE(name);
        StoredBytesReader file(Corrupt(name));
        ASSERT_GT(file.Length(), 0u);
        StoredMovie movie;
        // Reading the movie has to succeed, so that it is the rebuild that meets the damaged
        // counts.
        ASSERT_EQ(ReadStoredMovie(file, file.Length(), &movie), S_OK);
        BoxTree moov = ParseBox(movie.bytes.get(), movie.size);
        ASSERT_NE(moov, nullptr);
        States s;
        MovieRebuild r;
        EXPECT_FALSE(RebuildFromMovieTables(moov.get(), file.Length(), s.video.get(), s.audio.get(), &r));
        EXPECT_EQ(s.video->sampleSizes.Count(), 0u) << "no sample lies outside the file";
    }
    {
        // A side file whose records store every array as one value and say 0xFFFFFFFF samples.
        const std::vector<std::uint8_t> side = Corrupt("continue_side_record_all_equal_n_ffffffff.side");
        ASSERT_GT(side.size(), 80u);
        const SideFileScan scan = ScanSideFile(side.data(), side.size(), ~0ull);
        EXPECT_TRUE(scan.video.empty());
        EXPECT_EQ(scan.status, SideFileScan::Status::ForeignRecord);
    }
    // The limit covers all the files above, their reading included.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
