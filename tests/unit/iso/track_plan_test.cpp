/*
 * Checks how a track's record is turned into the plan its boxes are written from. PlanTracks takes
 * the movie and its tracks and places each start relative to the earliest one; PlanTrack and
 * PlanFor plan a single track and choose its timescale, time line and the settings that suit its
 * kind. The record is input only: choices go into the plan, so the source's start time and
 * timescale stay as recorded. The last test relies on this by building whole movies repeatedly
 * from the same records.
 */
#include "iso/track_plan.h"

#include <gtest/gtest.h>

#include "iso/file_profile.h"
#include "iso/movie_box.h"
#include "iso_test_support.h"

namespace {

constexpr std::uint64_t kFrame60 = 166833;  // 100 ns: one frame at 59.94 per second

// I P B B at 59.94 frames a second, from `start`.
std::unique_ptr<StreamState> Pictures(std::int64_t start) {
    auto t = MakeTrack(StreamKind::kH264, 30000);
    t->width = 320;
    t->height = 240;
    t->trackId = 1;
    // Presentation positions in decoding order; the B frames make the plan's time line need a
    // shift.
    const std::uint64_t order[] = {0, 3, 1, 2};
    for (std::uint32_t i = 0; i < 4; ++i)
        AddSample(*t, 100, order[i] * kFrame60, kFrame60, i == 0, 1000 + 100 * i);
    t->duration = 4 * kFrame60;
    t->firstStartTime = start;
    return t;
}

// Ten AAC frames at 48 kHz, from `start`.
std::unique_ptr<StreamState> Sound(std::int64_t start) {
    auto t = AacTrack(10, 50, 5000);
    t->firstStartTime = start;
    return t;
}

TEST(PlanTrack, StartsBehindTheMoviesEarliestTrack) {
    struct Case {
        std::int64_t video, audio;  // first start times
        std::int64_t videoStart, audioStart;
    };
    // The smallest start is subtracted from both tracks. In the last case it is negative, so the
    // sound starts at 1,000,000 + 3,000,000 = 4,000,000 and no start falls below 0.
    const Case cases[] = {
        {0, 4000000, 0, 4000000},
        {7000000, 5000000, 2000000, 0},
        {-3000000, 1000000, 0, 4000000},  // a source clock before 0
    };
    for (const Case& c : cases) {
        auto v = Pictures(c.video);
        auto a = Sound(c.audio);
        const std::vector<TrackPlan> plans = PlanTracks(MovieInfo{}, {v.get(), a.get()});
        ASSERT_EQ(plans.size(), 2u);
        EXPECT_EQ(plans[0].startTime, c.videoStart) << c.video;
        EXPECT_EQ(plans[1].startTime, c.audioStart) << c.video;
        EXPECT_EQ(v->firstStartTime, c.video) << "the record keeps the source's time";
    }
    EXPECT_EQ(EarliestStart({}), 0);
}

TEST(PlanTrack, VideoMediaTimescaleFromTheFrameRate) {
    struct Case {
        std::uint64_t duration;
        std::int32_t timescale;
    };
    // 166,833 is 1001 units at 60000, 333,667 is 1001 at 30000 and 83,416 is 1001 at 120000. A
    // duration of 0 gives no frame rate, so the recorded 1234 is kept.
    for (const Case& c : {Case{166833, 60000}, Case{333667, 30000}, Case{83416, 120000}, Case{0, 1234}}) {
        auto t = MakeTrack(StreamKind::kH264, 1234);
        AddRun(*t, 5, 10, c.duration);
        AddSample(*t, 10, 0, 400000, 0, 0);  // one odd duration does not decide
        const TrackPlan plan =
            PlanTrack(*t, {.fileType = kFileMp4, .movieTimescale = 600, .creationTime = 42}, {});
        EXPECT_EQ(plan.mediaTimescale, c.timescale) << c.duration;
        EXPECT_EQ(plan.movieTimescale, 600u);
        EXPECT_EQ(plan.creationTime, 42u);
        EXPECT_EQ(t->mediaTimescale, 1234) << "the record keeps the timescale it was recorded at";
    }
    auto xavc = MakeTrack(StreamKind::kH264, 1234);
    AddRun(*xavc, 5, 10, 166833);
    EXPECT_EQ(PlanFor(*xavc, kFileXavcs).mediaTimescale, 1234) << "XAVC S keeps its own timescale";
    auto sound = Sound(0);
    EXPECT_EQ(PlanFor(*sound, kFileMp4).mediaTimescale, 48000) << "sound keeps its sample rate";
}

// The time line is walked at the timescale the plan chose, not the one the track was recorded at.
TEST(PlanTrack, TimelineAtThePlannedTimescale) {
    auto v = Pictures(0);
    const TrackPlan plan = PlanFor(*v, kFileMp4);
    ASSERT_EQ(plan.mediaTimescale, 60000);
    // Frames are 1001 units at 60000. The reordering needs one frame of shift, so the first
    // picture, and with it the edit, starts at 1001. Four decoding steps end at 4004, and the last
    // picture shown starts at 3003 + 1001 and ends at 5005.
    EXPECT_EQ(plan.timeline.shift, 1001u);
    EXPECT_EQ(plan.timeline.editStart, 1001u);
    EXPECT_EQ(plan.timeline.decodeEnd, 4004u);
    EXPECT_EQ(plan.timeline.end, 5005u);
}

TEST(PlanTrack, SettingsThatApplyToTheTracksKind) {
    SphericalVideoInfo spherical;
    SpatialAudioInfo spatial;
    const std::uint8_t payload[3] = {};
    TrackSettings settings;
    settings.spherical = &spherical;
    settings.spatialAudio = &spatial;
    settings.payload = payload;
    settings.payloadSize = 3;
    settings.rotation = 2;
    settings.standardMpegAudio = true;
    auto v = Pictures(0);
    TrackPlan plan = PlanFor(*v, kFile360, settings);
    // The plan holds the caller's own pointers, not copies, so the settings' objects must outlive
    // the plan.
    EXPECT_EQ(plan.side.spherical, &spherical);
    EXPECT_EQ(plan.side.payload, nullptr) << "the spherical record takes the payload's place";
    EXPECT_EQ(plan.side.spatialAudio, nullptr);
    EXPECT_FALSE(plan.side.standardMpegAudio);
    EXPECT_EQ(plan.rotation, 2u);
    // With the spherical record gone, the payload set earlier takes effect.
    settings.spherical = nullptr;
    plan = PlanFor(*v, kFile360, settings);
    EXPECT_EQ(plan.side.payload, payload);
    EXPECT_EQ(plan.side.payloadSize, 3u);

    auto a = Sound(0);
    plan = PlanFor(*a, kFile360, settings);
    EXPECT_EQ(plan.side.spatialAudio, &spatial);
    EXPECT_TRUE(plan.side.standardMpegAudio);
    // The payload is still set in the settings here, but it belongs to video tracks only.
    EXPECT_EQ(plan.side.payload, nullptr);
    EXPECT_EQ(plan.rotation, 0u) << "sound is not turned";
}

// Finalising reads the records and writes none of them: a movie built again after its records were
// finalised for another flavour or another set of tracks has the bytes it had the first time.
TEST(Finalisation, TheSameRecordsGiveTheSameBytesAgain) {
    struct Movie {
        std::uint32_t fileType;
        bool withSound;
    };
    struct Case {
        const char* name;
        Movie between, movie;
    };
    // The build in between picks other values for the same tracks: 60000 instead of the recorded
    // 30000, or a video start of 0 instead of 2,000,000 behind the sound. If one of them were
    // stored in a record, the last build would differ from the first.
    const Case cases[] = {
        {"the same movie", {kFileMp4, true}, {kFileMp4, true}},
        {"a timescale chosen from the frame rate, then one kept", {kFileMp4, true}, {kFileXavcs, true}},
        {"the picture alone, then behind the earlier sound", {kFileMp4, false}, {kFileMp4, true}},
    };
    for (const Case& c : cases) {
        auto v = Pictures(3000000);
        auto a = Sound(1000000);
        auto build = [&](const Movie& m) {
            MovieInfo info;
            info.fileType = m.fileType;
            info.connectedPins = 2;
            // A fixed time keeps the clock out of the comparison.
            info.now = {2026, 1, 2, 3, 4, 5};
            std::vector<const StreamState*> tracks{v.get()};
            if (m.withSound) tracks.push_back(a.get());
            return Moov(info, tracks);
        };
        const std::vector<std::uint8_t> first = build(c.movie);
        // Without this check two failed, empty builds would compare equal and pass.
        ASSERT_FALSE(first.empty()) << c.name;
        build(c.between);
        EXPECT_EQ(build(c.movie), first) << c.name;
    }
}

}  // namespace
