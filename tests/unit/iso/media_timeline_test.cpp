#include "iso/media_timeline.h"

#include <gtest/gtest.h>

#include <utility>

#include "iso/file_profile.h"
#include "iso/movie_box.h"
#include "iso/sample_table.h"
#include "iso/track_writer.h"
#include "iso_test_support.h"

namespace {

using Entries = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

const std::uint32_t kAllTypes[] = {kFile3gpp, kFilePsp, kFileMp4, kFileIpod, kFileXavcs, kFile360};
const std::uint32_t kNeededShiftTypes[] = {kFile3gpp, kFileMp4, kFileIpod, kFile360};

// (count, value) pairs of the first box of `type` in a written trak.
Entries Table(const std::vector<std::uint8_t>& trak, const char* type) {
    Entries e;
    const auto box = Find(CheckBoxTree(trak), type);
    if (!box) return e;
    const std::uint8_t* p = trak.data() + box->offset;
    for (std::uint32_t i = 0; i < Be32(p + 12); ++i)
        e.emplace_back(Be32(p + 16 + 8 * i), Be32(p + 20 + 8 * i));
    return e;
}

std::uint64_t Sum(const Entries& e) {
    std::uint64_t s = 0;
    for (const auto& [count, value] : e) s += std::uint64_t{count} * value;
    return s;
}

std::vector<std::uint8_t> Trak(const StreamState& t, std::uint32_t fileType) {
    return TwoPass(
        [&](std::uint8_t* o, std::int32_t c) { return WriteTrak(&t, o, c, PlanFor(t, fileType)); });
}

// mdhd duration (version 0) of a written trak.
std::uint64_t Mdhd(const std::vector<std::uint8_t>& trak) {
    const auto box = Find(CheckBoxTree(trak), "mdhd");
    return box ? Be32(trak.data() + box->offset + 24) : 0;
}

// Sound whose sample times are the source's, each rounded to 100 ns from the frame count: the durations
// alternate by one unit, as a real source's do.
std::unique_ptr<StreamState> Sound(StreamKind kind, std::uint32_t rate, std::uint32_t frame, std::uint32_t n,
                                   std::uint32_t gapAfter = 0, std::uint32_t gapFrames = 0) {
    auto t = MakeTrack(kind, static_cast<std::int32_t>(rate));
    t->sampleRate = rate;
    t->channels = 2;
    auto at = [&](std::uint64_t frames) { return (frames * frame * 10000000 + rate / 2) / rate; };
    std::uint64_t frames = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (gapFrames && i == gapAfter) frames += gapFrames;
        AddSample(*t, 100, at(frames), at(frames + 1) - at(frames), 1, 1000 + 100 * i);
        ++frames;
    }
    return t;
}

TEST(FixedFrameAudio, OneRunOfTheFrameLengthAndMdhdIsTheSum) {
    struct Case {
        StreamKind kind;
        std::uint32_t rate, frame;
    };
    const Case cases[] = {
        {StreamKind::kAac, 48000, 1024},       {StreamKind::kAac, 44100, 1024},
        {StreamKind::kAc3, 48000, 1536},       {StreamKind::kMpeg1Audio, 44100, 1152},
        {StreamKind::kMpeg2Audio, 22050, 576}, {StreamKind::kAmrNb, 8000, 160},
    };
    for (const Case& c : cases) {
        auto t = Sound(c.kind, c.rate, c.frame, 470);
        EXPECT_EQ(AudioFrameUnits(*t, PlanFor(*t)), c.frame) << c.kind;
        for (std::uint32_t type : kAllTypes) {
            const auto trak = Trak(*t, type);
            const Entries stts = Table(trak, "stts");
            EXPECT_EQ(stts, (Entries{{470, c.frame}})) << c.kind << " in " << type;
            EXPECT_EQ(Mdhd(trak), Sum(stts)) << c.kind << " in " << type;
            EXPECT_FALSE(Find(CheckBoxTree(trak), "ctts")) << c.kind << " in " << type;
        }
    }
}

TEST(FixedFrameAudio, AGapInTheSourceLengthensTheSampleBeforeIt) {
    // Three frames missing after frame 100; less than half a frame of jitter is no gap.
    auto t = Sound(StreamKind::kAac, 48000, 1024, 200, 100, 3);
    for (std::uint32_t type : kAllTypes) {
        const auto trak = Trak(*t, type);
        EXPECT_EQ(Table(trak, "stts"), (Entries{{99, 1024}, {1, 4096}, {100, 1024}})) << type;
        EXPECT_EQ(Mdhd(trak), 203u * 1024) << type;
    }
    auto jitter = Sound(StreamKind::kAac, 48000, 1024, 10);
    jitter->samplePresentationTimes.Set(5, jitter->samplePresentationTimes.Get(5) + 100000);  // 10 ms late
    EXPECT_EQ(Table(Trak(*jitter, kFileMp4), "stts"), (Entries{{10, 1024}}));
}

TEST(FixedFrameAudio, OtherDurationsKeepTheRoundedTable) {
    // 1000 units at 48 kHz is no AAC frame: the durations are rounded with error feedback as before.
    auto t = MakeTrack(StreamKind::kAac, 48000);
    AddRun(*t, 3, 100, 208333);
    EXPECT_EQ(AudioFrameUnits(*t, PlanFor(*t)), 0u);
    EXPECT_EQ(Table(Trak(*t, kFileMp4), "stts"), (Entries{{3, 1000}}));
    auto pcm = MakeTrack(StreamKind::kPcmLittleEndian, 48000);
    AddRun(*pcm, 2, 4096, 213333);
    EXPECT_EQ(AudioFrameUnits(*pcm, PlanFor(*pcm)), 0u);
}

// Video of n frames of 1001 units in decoding order with the given presentation order (in frames).
std::unique_ptr<StreamState> Pictures(const std::vector<std::uint64_t>& order) {
    const std::uint64_t frame = 333667;
    auto t = MakeTrack(StreamKind::kH264, 30000);
    t->width = 320;
    t->height = 240;
    t->avc.sps[0].parsed.frame_mbs_only_flag = 1;
    for (std::size_t i = 0; i < order.size(); ++i)
        AddSample(*t, 100, order[i] * frame, frame, i == 0, 1000 + 100 * i);
    return t;
}

// In the flavours that write only the shift a track needs, the edit skips exactly it: the first picture
// shows at 0, the edit lasts the pictures, and the media header, like the edit, the sum of their durations.
TEST(NeededShift, EditSkipsTheReorderingDepth) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> order;
        std::uint32_t shift;  // units at 30000
        bool ctts;
    };
    const Case cases[] = {
        {"no reordering", {0, 1, 2, 3, 4, 5}, 0, false},
        {"I P B B", {0, 3, 1, 2, 6, 4, 5}, 1001, true},
        {"B-pyramid", {0, 4, 2, 1, 3, 8, 6, 5, 7}, 2002, true},
    };
    for (const Case& c : cases) {
        auto t = Pictures(c.order);
        const std::uint64_t n = c.order.size();
        for (std::uint32_t type : kNeededShiftTypes) {
            const auto trak = Trak(*t, type);
            const auto boxes = CheckBoxTree(trak);
            EXPECT_EQ(Find(boxes, "ctts").has_value(), c.ctts) << c.name << " in " << type;
            EXPECT_EQ(Mdhd(trak), n * 1001) << c.name << " in " << type;
            const auto elst = Find(boxes, "elst");
            ASSERT_EQ(elst.has_value(), c.shift != 0) << c.name << " in " << type;
            if (!elst) continue;
            const std::uint8_t* e = trak.data() + elst->offset;
            EXPECT_EQ(Be32(e + 12), 1u);
            EXPECT_EQ(Be32(e + 16), n * 3003) << "segment, movie units";
            EXPECT_EQ(Be32(e + 20), c.shift) << "media_time";
            // Every composition offset is at least 0 and the smallest is 0: no more shift than needed.
            const Entries ctts = Table(trak, "ctts");
            std::uint32_t least = ~0u;
            for (const auto& [count, offset] : ctts) least = std::min(least, offset);
            EXPECT_EQ(least, 0u) << c.name;
        }
    }
}

// XAVC S keeps one frame of shift where it suffices and takes what deeper reordering needs, so that no
// offset is negative: each composition time less the edit's start is the sample's presentation time.
TEST(NeededShift, XavcTakesDeeperReorderingWhenOneFrameIsNotEnough) {
    struct Case {
        std::vector<std::uint64_t> order;
        std::uint32_t editStart;
    };
    const Case cases[] = {
        {{0, 3, 1, 2, 6, 4, 5}, 1001},
        {{0, 4, 2, 1, 3, 8, 6, 5, 7}, 2002},
    };
    for (const Case& c : cases) {
        auto t = Pictures(c.order);
        t->xavcMode = true;
        t->xavcMediaDuration = 1001 * c.order.size();
        const auto trak = Trak(*t, kFileXavcs);
        const auto elst = Find(CheckBoxTree(trak), "elst");
        ASSERT_TRUE(elst);
        EXPECT_EQ(Be32(trak.data() + elst->offset + 20), c.editStart);
        std::vector<std::uint32_t> offsets;
        for (const auto& [count, offset] : Table(trak, "ctts"))
            for (std::uint32_t k = 0; k < count; ++k) offsets.push_back(offset);
        ASSERT_EQ(offsets.size(), c.order.size());
        for (std::size_t i = 0; i < offsets.size(); ++i)
            EXPECT_EQ(1001 * i + offsets[i] - c.editStart, 1001 * c.order[i]) << "sample " << i;
    }
}

// Two tracks that start together at source time 10 s make a movie as long as the longer one (1.003 s of
// sound) in every flavour, not 10 s longer.
TEST(MovieDuration, CountedAfterTheStartDelays) {
    for (std::uint32_t type : kAllTypes) {
        auto v = Pictures({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        auto a = Sound(StreamKind::kAac, 48000, 1024, 47);
        for (StreamState* t : {v.get(), a.get()}) {
            t->firstStartTime = 100000000;
            t->xavcMode = type == kFileXavcs;
        }
        v->xavcMediaDuration = 10010;
        a->xavcMediaDuration = 47 * 1024;
        MovieInfo info;
        info.fileType = type;
        info.movieTimescale = 90000;
        info.connectedPins = 2;
        info.now = {2026, 1, 2, 3, 4, 5};
        v->duration = 3336670;
        a->duration = 47 * 213333;
        const auto moov = Moov(info, {v.get(), a.get()});
        const auto mvhd = Find(CheckBoxTree(moov), "mvhd");
        ASSERT_TRUE(mvhd);
        const std::uint32_t d = Be32(moov.data() + mvhd->offset + 24);
        EXPECT_EQ(d, 90240u) << type;  // 47 AAC frames: 48128 units at 48 kHz, rounded up at 90 kHz
        EXPECT_EQ(PlanTracks(info, {v.get(), a.get()})[0].startTime, 0) << type;
        EXPECT_EQ(v->firstStartTime, 100000000) << "the record keeps the source's time";
    }
}

// Sound that starts half a second after reordered pictures keeps that offset: its edit waits 0.5 s, the
// pictures' edit skips their shift, and the movie lasts to the later end.
TEST(MovieDuration, StartDelayAndShiftTogether) {
    for (std::uint32_t type : kNeededShiftTypes) {
        auto v = Pictures({0, 4, 2, 1, 3, 8, 6, 5, 7});
        auto a = Sound(StreamKind::kAac, 48000, 1024, 47);
        v->firstStartTime = 20000000;
        a->firstStartTime = 25000000;
        MovieInfo info;
        info.fileType = type;
        info.movieTimescale = 90000;
        info.connectedPins = 2;
        info.now = {2026, 1, 2, 3, 4, 5};
        const auto moov = Moov(info, {v.get(), a.get()});
        const auto boxes = CheckBoxTree(moov);
        std::vector<std::vector<std::uint32_t>> edits;
        for (const FoundBox& b : boxes) {
            if (b.type != "elst") continue;
            const std::uint8_t* e = moov.data() + b.offset;
            std::vector<std::uint32_t> fields;
            for (std::uint32_t i = 0; i < Be32(e + 12); ++i)
                for (std::uint32_t k = 0; k < 2; ++k) fields.push_back(Be32(e + 16 + 12 * i + 4 * k));
            edits.push_back(fields);
        }
        ASSERT_EQ(edits.size(), 2u) << type;
        EXPECT_EQ(edits[0], (std::vector<std::uint32_t>{9 * 3003, 2002})) << type;  // 9 frames, skip 2
        EXPECT_EQ(edits[1], (std::vector<std::uint32_t>{45000, 0xFFFFFFFF, 90240, 0})) << type;
        const auto mvhd = Find(boxes, "mvhd");
        EXPECT_EQ(Be32(moov.data() + mvhd->offset + 24), 45000u + 90240u) << type;
    }
}

}  // namespace
