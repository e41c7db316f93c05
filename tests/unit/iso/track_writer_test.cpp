/*
 * Checks the track box and the headers inside it: tkhd, edit lists, media headers,
 * flavour-specific uuid boxes and the small fixed boxes. A plan from PlanFor or PlanTrack settles
 * flavour, timescales and durations, and WriteTkhd or WriteTrak turns state and plan into bytes.
 * Nested boxes are found through CheckBoxTree and Find, and their fields are then read relative to
 * the offset found. Stream times count 100 ns ticks, 10,000,000 to the second, while the boxes use
 * the movie or media timescale, so most expected numbers are conversions between the two.
 */
#include "iso/track_writer.h"

#include <gtest/gtest.h>

#include "iso/box_reader.h"
#include "iso/file_profile.h"
#include "iso/fixed_boxes.h"
#include "iso_test_support.h"

namespace {

std::vector<std::uint8_t> Tkhd(const StreamState& t, const TrackPlan& plan) {
    return TwoPass([&](std::uint8_t* o, std::int32_t c) { return WriteTkhd(&t, o, c, plan); });
}
std::vector<std::uint8_t> Tkhd(const StreamState& t, std::uint32_t fileType = kFileMp4) {
    return Tkhd(t, PlanFor(t, fileType));
}
std::vector<std::uint8_t> Trak(const StreamState& t, const TrackPlan& plan) {
    return TwoPass([&](std::uint8_t* o, std::int32_t c) { return WriteTrak(&t, o, c, plan); });
}
std::vector<std::uint8_t> Trak(const StreamState& t, std::uint32_t fileType = kFileMp4,
                               const TrackSettings& settings = {}) {
    return Trak(t, PlanFor(t, fileType, settings));
}

// Three frames of 333667 ticks, which at the 30000 timescale is 1001 units each. The duration is
// kept in step with the samples, and tests that want the two to differ overwrite it.
std::unique_ptr<StreamState> Video(std::uint32_t width = 1920, std::uint32_t height = 1080) {
    auto t = MakeTrack(StreamKind::kH264, 30000);
    t->width = width;
    t->height = height;
    t->trackId = 1;
    AddRun(*t, 3, 1000, 333667);
    t->duration = 3 * 333667;
    return t;
}

std::unique_ptr<StreamState> Audio() {
    return AacTrack(3, 300, 90000);
}

// PSP files state the duration the track recorded, so a long one needs no long sample table.
TEST(Tkhd, VersionFollowsTheDuration) {
    auto t = Video();
    const MovieChoices movie{.fileType = kFilePsp, .movieTimescale = 1000, .creationTime = 0x123456789ull};
    // One unit at 1000 per second is 10000 ticks, so this is the largest duration a 32-bit field
    // can state. One more unit forces version 1, whose two times and duration grow by 4 bytes
    // each: 92 + 12 = 104.
    t->duration = 0xFFFFFFFFull * 10000;  // exactly 0xFFFFFFFF units at 1000 per second
    auto v0 = Tkhd(*t, PlanTrack(*t, movie, {}));
    ASSERT_EQ(v0.size(), 92u);
    EXPECT_EQ(Slice(v0, 8, 4), Hex({0, 0, 0, 7}));
    EXPECT_EQ(Be32(v0.data() + 12), 0x23456789u);  // low 32 bits of the creation time
    EXPECT_EQ(Be32(v0.data() + 28), 0xFFFFFFFFu);
    t->duration += 10000;  // one unit more
    auto v1 = Tkhd(*t, PlanTrack(*t, movie, {}));
    ASSERT_EQ(v1.size(), 104u);
    EXPECT_EQ(Slice(v1, 8, 4), Hex({1, 0, 0, 7}));
    EXPECT_EQ(Be64(v1.data() + 12), 0x123456789ull);
    EXPECT_EQ(Be64(v1.data() + 20), 0x123456789ull);
    EXPECT_EQ(Be32(v1.data() + 28), 1u);  // track_ID
    EXPECT_EQ(Be64(v1.data() + 36), 0x100000000ull);
    EXPECT_EQ(Be32(v1.data() + 96), 1920u << 16);
    std::vector<std::uint8_t> small(103);
    // A buffer one byte short must fail as a whole rather than yield a cut-off header.
    EXPECT_EQ(WriteTkhd(t.get(), small.data(), 103, PlanTrack(*t, movie, {})), -1);
}

TEST(Tkhd, RotationMatrices) {
    struct Case {
        std::uint32_t rotation;
        std::uint32_t fileType;
        std::uint32_t a, b, c, d;
    };
    // Entries are 16.16 fixed point, so 0x10000 is 1 and 0xFFFF0000 is -1. Four quarter turns come
    // back to the identity, which covers a rotation beyond 3.
    const Case cases[] = {
        {0, kFileMp4, 0x10000, 0, 0, 0x10000},
        {1, kFileMp4, 0, 0x10000, 0xFFFF0000, 0},
        {2, kFileMp4, 0xFFFF0000, 0, 0, 0xFFFF0000},
        {3, kFileMp4, 0, 0xFFFF0000, 0x10000, 0},
        {4, kFileMp4, 0x10000, 0, 0, 0x10000},
        {1, kFileXavcs, 0x10000, 0, 0, 0x10000},  // XAVC S keeps the identity
    };
    for (const Case& c : cases) {
        auto t = Video();
        TrackSettings settings;
        settings.rotation = c.rotation;
        const auto tkhd = Tkhd(*t, PlanFor(*t, c.fileType, settings));
        // The matrix starts at 48 in a version-0 header. It is stored as a, b, 0, c, d, 0, x, y,
        // w, with no translation written and w as 2.30 fixed point, which makes 1 the value
        // 0x40000000.
        const std::uint8_t* m = tkhd.data() + 48;
        EXPECT_EQ((std::vector<std::uint32_t>{Be32(m), Be32(m + 4), Be32(m + 8), Be32(m + 12), Be32(m + 16),
                                              Be32(m + 20), Be32(m + 24), Be32(m + 28), Be32(m + 32)}),
                  (std::vector<std::uint32_t>{c.a, c.b, 0, c.c, c.d, 0, 0, 0, 0x40000000}))
            << "rotation " << c.rotation;
        // Read back, the matrix gives the quarter turns it was written for.
        const BoxTree box = ParseBox(tkhd.data(), tkhd.size());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(std::vector<std::uint32_t>(std::begin(box->matrix), std::end(box->matrix)),
                  (std::vector<std::uint32_t>{c.a, c.b, 0, c.c, c.d, 0, 0, 0, 0x40000000}));
        // The reader must undo the writer, so the turns are taken modulo 4, and the XAVC S row
        // reads as 0 because no rotation was written.
        EXPECT_EQ(QuarterTurnsOf(box->matrix[0], box->matrix[1], box->matrix[3], box->matrix[4]),
                  c.fileType == kFileXavcs ? 0 : c.rotation % 4)
            << "rotation " << c.rotation;
    }
    auto t = Video();
    TrackSettings quarterTurn;
    quarterTurn.rotation = 1;
    EXPECT_EQ(Slice(Tkhd(*t, PlanFor(*t, kFileMp4, quarterTurn)), 48, 20),
              Hex({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
}

TEST(Tkhd, DisplayWidthFromSampleAspectRatio) {
    struct Case {
        StreamKind kind;
        std::int32_t idc, sarW, sarH;
        std::uint32_t width;
    };
    // 1440 coded pixels at 4:3 display as 1440 * 4 / 3 = 1920. A ratio that is unknown or 0:0 must
    // leave the width alone instead of giving zero or dividing by it.
    const Case cases[] = {
        {StreamKind::kH264, 14, 0, 0, 1920},   // 4:3
        {StreamKind::kH264, 255, 0, 0, 1440},  // sar 0:0 leaves the width
        {StreamKind::kH264, 255, 4, 3, 1920}, {StreamKind::kH264, 17, 0, 0, 1440},  // not in the table
        {StreamKind::kHevc, 14, 0, 0, 1920},
    };
    for (const Case& c : cases) {
        auto t = Video(1440, 1080);
        t->kind = c.kind;
        if (c.kind == StreamKind::kH264) {
            ParsedSps& s = t->avc.sps[0].parsed;
            s.vui_parameters_present_flag = 1;
            s.aspect_ratio_info_present_flag = 1;
            s.aspect_ratio_idc = c.idc;
            s.sar_width = c.sarW;
            s.sar_height = c.sarH;
        } else {
            HevcParsedParamSet& s = t->hevc.sps[0].parsed;
            s.aspect_ratio_info_present_flag = 1;
            s.aspect_ratio_idc = c.idc;
        }
        EXPECT_EQ(DisplayWidth(*t), c.width) << c.idc;
        const auto tkhd = Tkhd(*t);
        EXPECT_EQ(Be32(tkhd.data() + 84), c.width << 16);
        // Only the width is stretched; the height stays as coded.
        EXPECT_EQ(Be32(tkhd.data() + 88), 1080u << 16);
    }
    auto noVui = Video(1440, 1080);
    noVui->avc.sps[0].parsed.aspect_ratio_info_present_flag = 1;
    noVui->avc.sps[0].parsed.aspect_ratio_idc = 14;
    EXPECT_EQ(DisplayWidth(*noVui), 1440u) << "aspect ratio needs the VUI";
}

TEST(Trak, EditListsByFlavourAndStart) {
    auto t = MakeTrack(StreamKind::kH264, 30000);
    t->width = 1920;
    t->height = 1080;
    t->trackId = 1;
    AddRun(*t, 60, 1000, 333333);  // 60 frames of 1000 units: 2 s
    t->duration = 20000000;
    // The track is captured by reference, so the start time set further down takes effect in later
    // calls. The movie timescale is fixed at 1000, which makes the expected durations
    // milliseconds.
    auto trak = [&](std::uint32_t fileType) {
        return Trak(*t, PlanTrack(*t, {.fileType = fileType, .movieTimescale = 1000}, {}));
    };
    EXPECT_FALSE(Find(CheckBoxTree(trak(kFileMp4)), "edts"));

    const auto psp = trak(kFilePsp);
    auto edts = Find(CheckBoxTree(psp), "edts");
    ASSERT_TRUE(edts);
    // A PSP track gets an edit list even when it starts at 0: one version-0 entry of 2000 units
    // (0x07D0) from media time 0 at rate 1. The same track in an MP4 has none.
    EXPECT_EQ(Slice(psp, edts->offset, 36),
              Hex({0, 0, 0, 0x24, 'e', 'd', 't', 's', 0,    0,    0, 0x1C, 'e', 'l', 's', 't', 0, 0,
                   0, 0, 0, 0,    0,   1,   0,   0,   0x07, 0xD0, 0, 0,    0,   0,   0,   1,   0, 0}));

    t->firstStartTime = 10000000;  // one second into the movie
    const auto delayed = trak(kFileMp4);
    edts = Find(CheckBoxTree(delayed), "edts");
    ASSERT_TRUE(edts);
    // The first entry is an empty edit: 1000 units with media time -1, which holds the track back
    // by a second. The second plays the 2000 units of media from 0.
    EXPECT_EQ(
        Slice(delayed, edts->offset, 48),
        Hex({0, 0, 0,    0x30, 'e', 'd', 't', 's', 0,    0,    0,    0x28, 'e',  'l',  's', 't', 0, 0,
             0, 0, 0,    0,    0,   2,   0,   0,   0x03, 0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0,   1,   0, 0,  //
             0, 0, 0x07, 0xD0, 0,   0,   0,   0,   0,    1,    0,    0}));
    // The header lasts as its edits do: the second of delay, then the two of media.
    const auto tkhd = Find(CheckBoxTree(delayed), "tkhd");
    ASSERT_TRUE(tkhd);
    EXPECT_EQ(Be32(delayed.data() + tkhd->offset + 28), 3000u);
    EXPECT_EQ(Be32(psp.data() + Find(CheckBoxTree(psp), "tkhd")->offset + 28), 2000u) << "no delay";
}

// In a PSP file, whose header durations are the recorded ones.
TEST(Trak, WideEditListAndMediaHeader) {
    auto t = MakeTrack(StreamKind::kH264);
    t->trackId = 1;
    AddRun(*t, 3, 1000, 83416);         // 120 frames a second: the 120 kHz media timescale
    t->duration = 50000ull * 10000000;  // 50,000 s: 4.5e9 units at 90 kHz, 6e9 at 120 kHz
    t->firstStartTime = 10000000;
    const auto trak = Trak(*t, kFilePsp);
    const auto boxes = CheckBoxTree(trak);
    auto edts = Find(boxes, "edts");
    ASSERT_TRUE(edts);
    // 4.5e9 exceeds 32 bits, so the whole list turns to version 1: 8 for edts, 16 for the elst
    // header and count, and two entries of 20 bytes.
    ASSERT_EQ(edts->size, 64u);
    const std::uint8_t* elst = trak.data() + edts->offset + 8;
    EXPECT_EQ(elst[8], 1);
    EXPECT_EQ(Be64(elst + 16), 90000u);
    // The empty edit's media time of -1 has to fill all 64 bits in this version.
    EXPECT_EQ(Be64(elst + 24), ~0ull);
    EXPECT_EQ(Be64(elst + 36), 4500000000ull);
    EXPECT_EQ(Be64(elst + 44), 0u);
    EXPECT_EQ(Find(boxes, "tkhd")->size, 104u);
    auto mdhd = Find(boxes, "mdhd");
    ASSERT_EQ(mdhd->size, 44u);
    EXPECT_EQ(Be32(trak.data() + mdhd->offset + 28), 120000u);
    EXPECT_EQ(Be64(trak.data() + mdhd->offset + 32), 6000000000ull);
    // The language is packed as three 5-bit letters, and 0x15C7 is "eng".
    EXPECT_EQ(Slice(trak, mdhd->offset + 40, 4), Hex({0x15, 0xC7, 0, 0}));
}

TEST(Trak, BoxOrderAndMediaHeaders) {
    auto v = Video();
    const auto vb = CheckBoxTree(Trak(*v));
    std::vector<std::string> types;
    // The cut at depth 3 keeps the sample tables under stbl out of the comparison, so only the
    // order of the headers and containers is tested.
    for (const FoundBox& b : vb)
        if (b.depth <= 3) types.push_back(b.type);
    EXPECT_EQ(types, (std::vector<std::string>{"trak", "tkhd", "mdia", "mdhd", "hdlr", "minf", "vmhd", "dinf",
                                               "stbl"}));
    // The offsets in vb came from a separate call, so these reads rely on the writer giving
    // identical bytes for the same state and plan.
    const auto vtrak = Trak(*v);
    EXPECT_EQ(Be16(vtrak.data() + Find(vb, "tkhd")->offset + 44), 0u);  // volume 0 for video
    EXPECT_EQ(Slice(vtrak, Find(vb, "vmhd")->offset + 8, 4), Hex({0, 0, 0, 1}));
    EXPECT_EQ(Slice(vtrak, Find(vb, "hdlr")->offset + 16, 4), Hex({'v', 'i', 'd', 'e'}));

    auto a = Audio();
    const auto atrak = Trak(*a);
    const auto ab = CheckBoxTree(atrak);
    EXPECT_EQ(Be16(atrak.data() + Find(ab, "tkhd")->offset + 44), 0x0100u);
    EXPECT_TRUE(Find(ab, "smhd"));
    EXPECT_FALSE(Find(ab, "vmhd"));
    EXPECT_EQ(Slice(atrak, Find(ab, "hdlr")->offset + 16, 4), Hex({'s', 'o', 'u', 'n'}));
}

TEST(Trak, TrackUuidByFlavour) {
    auto a = Audio();
    auto v = Video();
    EXPECT_FALSE(Find(CheckBoxTree(Trak(*a, kFile360)), "uuid"));
    // Readers take an empty box of the spherical identifier for broken spherical metadata.
    EXPECT_FALSE(Find(CheckBoxTree(Trak(*v, kFile360)), "uuid")) << "no payload, no payload box";

    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    TrackSettings settings;
    settings.payload = bytes;
    settings.payloadSize = sizeof bytes;
    const auto withPayload = Trak(*v, kFile360, settings);
    auto payload = Find(CheckBoxTree(withPayload), "uuid");
    ASSERT_TRUE(payload);
    // Header 8, identifier 16 and the five payload bytes.
    EXPECT_EQ(payload->size, 29u);
    EXPECT_EQ(Slice(withPayload, payload->offset + 8, 4), Hex({0xFF, 0xCC, 0x82, 0x63}));
    EXPECT_EQ(Slice(withPayload, payload->offset + 24, 5), Hex({1, 2, 3, 4, 5}));

    for (std::uint32_t type : {kFilePsp, kFileXavcs}) {
        const auto trak = Trak(*a, type);
        auto meta = Find(CheckBoxTree(trak), "uuid");
        ASSERT_TRUE(meta) << type;
        // 52 bytes: 8 of header, 16 of identifier and a 28-byte (0x1C) MTDT block inside.
        EXPECT_EQ(Slice(trak, meta->offset, 52),
                  Hex({0,    0,    0,    0x34, 'u',  'u',  'i',  'd',  0x55, 0x53, 0x4D, 0x54, 0x21,
                       0xD2, 0x4F, 0xCE, 0xBB, 0x88, 0x69, 0x5C, 0xFA, 0xC9, 0xC7, 0x40, 0,    0,
                       0,    0x1C, 'M',  'T',  'D',  'T',  0,    1,    0,    0x12, 0,    0,    0,
                       0x0A, 0x55, 0xC4, 0,    0,    0,    0,    0,    1,    0,    0,    0,    0}));
    }
    EXPECT_FALSE(Find(CheckBoxTree(Trak(*a, kFileMp4)), "uuid"));
}

TEST(Trak, TracksThatCannotBeDescribedFail) {
    auto priv = Video();
    priv->kind = StreamKind::kPrivateVideo;
    // WriteStsd answers 0 for this kind, yet a track without a sample description is useless, so
    // the whole trak must fail. A track with no samples and a null track do the same, even when
    // only the size is asked for.
    EXPECT_EQ(WriteTrak(priv.get(), nullptr, 0x7FFFFFFF, PlanFor(*priv)), -1);
    auto empty = MakeTrack(StreamKind::kAac, 48000);
    EXPECT_EQ(WriteTrak(empty.get(), nullptr, 0x7FFFFFFF, PlanFor(*empty)), -1);
    EXPECT_EQ(WriteTrak(nullptr, nullptr, 0x7FFFFFFF, TrackPlan{}), -1);
    auto v = Video();
    std::vector<std::uint8_t> small(7);
    EXPECT_EQ(WriteTrak(v.get(), small.data(), 7, PlanFor(*v)), -1);
}

TEST(Trak, XavcVideoEditSkipsTheLeadingShift) {
    auto t = MakeTrack(StreamKind::kH264, 30000);
    t->xavcMode = true;
    const std::uint64_t f = 333667;
    // I P B B: the earliest leading composition time is p(0) + d0 = one frame.
    const std::uint64_t pts[] = {0, 3 * f, f, 2 * f};
    // Samples go in by decode order, so they decode at 0, 1, 2 and 3 frames but display at 0, 3, 1
    // and 2. The two B frames would need an offset of -1 frame. Shifting everything by one frame
    // gives offsets 1, 3, 0 and 0, and the edit then starts one frame, 1001 units, into the media.
    for (int i = 0; i < 4; ++i) AddSample(*t, 100, pts[i], f, i == 0, 100u * i);
    t->xavcMediaDuration = 4004;
    const auto trak = Trak(*t, kFileXavcs);
    auto edts = Find(CheckBoxTree(trak), "edts");
    ASSERT_TRUE(edts);
    EXPECT_EQ(Be32(trak.data() + edts->offset + 24), 12012u);  // 4004 units at 30000 in the movie's 90000
    EXPECT_EQ(Be32(trak.data() + edts->offset + 28), 1001u);   // media_time
}

// The shift the composition offsets carry: edits in PSP files skip the engine's baseline (so the edit, as
// long as the track, reaches its last sample). A generic file's video without reordering needs no shift,
// so its delayed edit starts at media time 0 and lasts as the written tables do. Sound carries no offsets.
struct ShiftCase {
    std::uint32_t fileType;
    std::int64_t start;
    bool video;
    std::uint64_t mediaTime;  // media-timescale units
    std::uint64_t segment;    // movie-timescale units (90000)
    bool ctts;
};

// Each row runs as a test of its own, so one wrong flavour does not hide the others.
class EditShift : public testing::TestWithParam<ShiftCase> {};

TEST_P(EditShift, MediaTimeAndSegment) {
    const ShiftCase& c = GetParam();
    auto t = c.video ? Video() : Audio();
    t->compositionBaseline = 400000;  // 40 ms
    // Longer than the three samples on purpose: this way the segment shows whether a flavour uses
    // the recorded duration or the written tables.
    t->duration = 20000000;           // 2 s
    t->firstStartTime = c.start;
    const auto trak = Trak(*t, c.fileType);
    auto elst = Find(CheckBoxTree(trak), "elst");
    ASSERT_TRUE(elst);
    const std::uint8_t* body = trak.data() + elst->offset;
    const std::uint32_t entries = Be32(body + 12);
    // Entries are 12 bytes in version 0 and start 16 bytes into the box. Taking the last one skips
    // the empty edit that a delayed start puts in front, so rows with one entry and with two share
    // the checks.
    const std::uint8_t* media = body + 16 + 12 * (entries - 1);
    EXPECT_EQ(Be32(media), c.segment);
    EXPECT_EQ(Be32(media + 4), c.mediaTime);
    EXPECT_EQ(Find(CheckBoxTree(trak), "ctts").has_value(), c.ctts);
}

// In PSP rows the segment is the recorded 2 s, 2 * 90000 = 180000, whatever the start. In MP4 rows
// it comes from the samples: 3 * 1001 units at 30000 are 9009 at 90000, and three sound frames of
// 1920 are 5760. The 40 ms baseline shows up only in PSP video, as 0.04 * 30000 = 1200 and as a
// ctts box.
INSTANTIATE_TEST_SUITE_P(
    Table, EditShift,
    testing::Values(ShiftCase{kFilePsp, 0, true, 1200, 180000, true},        // 40 ms at 30000
                    ShiftCase{kFilePsp, 5000000, true, 1200, 180000, true},  // delayed too
                    ShiftCase{kFilePsp, 5000000, false, 0, 180000, false},   // sound: no shift
                    ShiftCase{kFileMp4, 5000000, true, 0, 9009, false},      // 3 frames of 1001
                    ShiftCase{kFileMp4, 5000000, false, 0, 5760, false}));   // 3 AAC frames

TEST(FixedBoxes, OneByteShortWritesNothing) {
    auto t = Video();
    struct Case {
        const char* name;
        std::int32_t size;
        std::int32_t (*fn)(const StreamState*, std::uint8_t*, std::int32_t);
    };
    // These writers need no plan and share one signature, so a table of function pointers can
    // drive them. The name is also the expected box type.
    const Case cases[] = {{"vmhd", 20, WriteVmhd},
                          {"smhd", 16, WriteSmhd},
                          {"dref", 28, WriteDref},
                          {"hdlr", 52, WriteHdlr},
                          {"dinf", 36, WriteDinf}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buf(64, 0xEE);
        EXPECT_EQ(c.fn(t.get(), buf.data(), c.size - 1), -1) << c.name;
        // dinf wraps dref (8 + 28 = 36), so for it only the -1 is required. The others must leave
        // the 0xEE filling untouched when they fail.
        if (std::string(c.name) != "dinf") {
            EXPECT_EQ(buf, std::vector<std::uint8_t>(64, 0xEE)) << c.name;
        }
        EXPECT_EQ(c.fn(t.get(), buf.data(), c.size), c.size) << c.name;
        EXPECT_EQ(Be32(buf.data()), static_cast<std::uint32_t>(c.size));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data() + 4), 4), c.name);
        // A null track fails even though 64 bytes would be room enough for each of these boxes.
        EXPECT_EQ(c.fn(nullptr, buf.data(), 64), -1);
    }
}

}  // namespace
