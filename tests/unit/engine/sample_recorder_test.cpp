/*
 * Checks how RecordSample fills a stream's sample tables and how the running decode time,
 * composition baseline and track duration follow from them. Times are in units of 100 ns until
 * ToTimescale turns them into media timescale units. RecordSample appends to five parallel lists
 * and updates the bookkeeping; the ComputeDuration functions run after the last sample, and
 * ResetSampleTables clears the tables and bookkeeping. Many expected values depend on rounding, so
 * the inputs are chosen to fall just beside exact multiples.
 */
#include "engine/sample_recorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "iso/timescale.h"

namespace {

struct Sample {
    std::uint64_t presentation;
    std::uint64_t duration;
};

// `kind` is set before any sample is recorded, because the first sample's baseline depends on it.
std::unique_ptr<StreamState> MakeState(StreamKind kind) {
    auto s = std::make_unique<StreamState>();
    s->kind = kind;
    return s;
}

// Samples are 100 bytes each, sync samples, and laid back to back. Offsets start again at 0 on
// each call, so a test that calls this twice on one state gets repeating offsets.
void RecordAll(StreamState* s, const std::vector<Sample>& samples) {
    std::uint64_t offset = 0;
    for (const Sample& x : samples) {
        RecordSample(s, 100, x.presentation, x.duration, 1, offset);
        offset += 100;
    }
}

}  // namespace

TEST(RecordSample, NullStateGivesZero) {
    EXPECT_EQ(RecordSample(nullptr, 1, 0, 1, 1, 0), 0u);
}

TEST(RecordSample, FillsTheFiveListsInStep) {
    auto s = MakeState(StreamKind::kAac);
    // The return value is the number of samples recorded so far, which leaves 0 to mean that there
    // was no state.
    EXPECT_EQ(RecordSample(s.get(), 10, 0, 5, 1, 1000), 1u);
    EXPECT_EQ(RecordSample(s.get(), 20, 5, 5, 0, 1010), 2u);
    EXPECT_EQ(s->sampleSizes.Get(1), 20u);
    EXPECT_EQ(s->samplePresentationTimes.Get(1), 5u);
    EXPECT_EQ(s->sampleDurations.Get(1), 5u);
    EXPECT_EQ(s->syncFlags.Get(1), 0u);
    EXPECT_EQ(s->sampleOffsets.Get(1), 1010u);
    EXPECT_TRUE(s->firstSampleSeen);
}

struct FirstBaselineCase {
    StreamKind kind;
    std::int32_t frameMbsOnly;
    std::uint64_t expected;
};

class FirstBaseline : public testing::TestWithParam<FirstBaselineCase> {};

// The baseline starts at the first sample's duration, 333667, or at twice that, 667334, to leave
// room for reordered pictures. H.264 gets the single duration when `avcFrameMbsOnly` is 1; HEVC
// starts with the single one here and is raised later if a sample needs it.
TEST_P(FirstBaseline, DoubledForStreamsThatMayReorder) {
    const FirstBaselineCase& c = GetParam();
    auto s = MakeState(c.kind);
    s->avcFrameMbsOnly = c.frameMbsOnly;
    RecordSample(s.get(), 1, 0, 333667, 1, 0);
    EXPECT_EQ(s->compositionBaseline, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FirstBaseline,
                         testing::Values(FirstBaselineCase{StreamKind::kH264, 0, 667334},
                                         FirstBaselineCase{StreamKind::kH264, 1, 333667},
                                         FirstBaselineCase{StreamKind::kMpeg4Visual, 1, 667334},
                                         FirstBaselineCase{StreamKind::kPrivateVideo, 0, 667334},
                                         FirstBaselineCase{StreamKind::kHevc, 0, 333667},
                                         FirstBaselineCase{StreamKind::kAac, 0, 333667}));

TEST(RecordSample, ReorderedHevcRaisesTheBaselineToTheDecodeTime) {
    auto s = MakeState(StreamKind::kHevc);
    RecordAll(s.get(), {{0, 333333}, {1000000, 333333}});
    EXPECT_EQ(s->compositionBaseline, 333333u);
    // This sample decodes at 333333 + 333333 = 666666 but is presented at 100000. The baseline
    // must cover the difference, 566666, or the sample would be shown before it is decoded.
    RecordAll(s.get(), {{100000, 333333}});
    EXPECT_EQ(s->lastDecodeTime, 666666u);
    EXPECT_EQ(s->compositionBaseline, 566666u);
    // The expected time adds 333333, not the baseline of 566666 that this sample brings about.
    EXPECT_EQ(s->lastCompositionTime, 100000u + 333333u);
}

TEST(RecordSample, IpodAudioOnlyForcesTheDurationOf1024Samples) {
    auto s = MakeState(StreamKind::kAac);
    s->ipodAudioOnly = true;
    s->sampleRate = 44100;
    // 1024 samples at 44100 Hz last 232199.5 units, cut to 232199. The uneven durations passed in
    // are replaced, including that of the first sample.
    RecordAll(s.get(), {{0, 230000}, {230000, 240000}, {470000, 232199}});
    EXPECT_EQ(s->fixedSampleDuration, 232199u);
    for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(s->sampleDurations.Get(i), 232199u) << i;
    // With a fixed duration in force the running decode time is not advanced.
    EXPECT_EQ(s->lastDecodeTime, 0u);
}

// Frames of other lengths keep their own durations in iPod audio-only files.
struct IpodKeepsCase {
    StreamKind kind;
    std::uint32_t sampleRate;
    std::uint64_t frame;  // 100 ns
};

class IpodAudioOnlyOtherCodec : public testing::TestWithParam<IpodKeepsCase> {};

// The same iPod setting leaves these codecs alone: no fixed duration is set, the decode time
// advances by whole frames, and the track ends after three of them.
TEST_P(IpodAudioOnlyOtherCodec, KeepsTheFrameDurations) {
    const IpodKeepsCase& c = GetParam();
    auto s = MakeState(c.kind);
    s->ipodAudioOnly = true;
    s->sampleRate = c.sampleRate;
    RecordAll(s.get(), {{0, c.frame}, {c.frame, c.frame}, {2 * c.frame, c.frame}});
    EXPECT_EQ(s->fixedSampleDuration, 0u);
    for (std::uint64_t i = 0; i < 3; ++i) EXPECT_EQ(s->sampleDurations.Get(i), c.frame) << i;
    EXPECT_EQ(s->lastDecodeTime, 2 * c.frame);
    ComputeDurationByEnd(s.get());
    EXPECT_EQ(s->duration, 3 * c.frame);
}

// The PCM buffer lasts 213333, just what 1024 samples take at 48000 Hz, and still keeps its own
// duration. So the codec decides, not the length.
INSTANTIATE_TEST_SUITE_P(Table, IpodAudioOnlyOtherCodec,
                         testing::Values(IpodKeepsCase{StreamKind::kAmrNb, 8000, 200000},        // 160 samples
                                         IpodKeepsCase{StreamKind::kAc3, 48000, 320000},         // 1536 samples
                                         IpodKeepsCase{StreamKind::kMpeg1Audio, 44100, 261224},  // 1152 samples
                                         IpodKeepsCase{StreamKind::kPcmLittleEndian, 48000, 213333}));  // a buffer

TEST(RecordSample, XavcMediaDurationSumsAllButTheNewestSample) {
    auto s = MakeState(StreamKind::kH264);
    s->xavcMode = true;
    s->mediaTimescale = 30000;
    RecordAll(s.get(), {{0, 333667}, {333667, 333667}, {667334, 333667}});
    // Each 333667 converts to 1001 units at 30000 per second. The newest sample is left out until
    // ComputeDurationBySum closes the track, hence 2 * 1001.
    EXPECT_EQ(s->xavcMediaDuration, 2002u);
}

TEST(RaiseBaseline, OnlyRaises) {
    auto s = MakeState(StreamKind::kAac);
    s->compositionBaseline = 50;
    RaiseBaseline(s.get(), 40);
    EXPECT_EQ(s->compositionBaseline, 50u);
    RaiseBaseline(s.get(), 60);
    EXPECT_EQ(s->compositionBaseline, 60u);
    // A null state is accepted and ignored.
    RaiseBaseline(nullptr, 70);
}

TEST(ResetSampleTables, EmptiesListsAndBookkeeping) {
    auto s = MakeState(StreamKind::kHevc);
    // The third sample is reordered, so the decode time, composition time and baseline are all
    // nonzero before the reset.
    RecordAll(s.get(), {{0, 333333}, {1000000, 333333}, {100000, 333333}});
    ResetSampleTables(s.get());
    EXPECT_EQ(s->sampleSizes.Count(), 0u);
    // The list must give back its memory, not just set its count to zero.
    EXPECT_EQ(s->sampleOffsets.BytesHeld(), 0u);
    EXPECT_EQ(s->lastDecodeTime, 0u);
    EXPECT_EQ(s->lastCompositionTime, 0u);
    EXPECT_EQ(s->compositionBaseline, 0u);
}

TEST(ComputeDurationByEnd, TakesTheLatestEnd) {
    auto s = MakeState(StreamKind::kHevc);
    // A stream without samples gets duration 0.
    ComputeDurationByEnd(s.get());
    EXPECT_EQ(s->duration, 0u);
    // The ends are 10, 520 and 130. The latest belongs to the middle sample, so taking the last
    // one recorded would give 130.
    RecordAll(s.get(), {{0, 10}, {500, 20}, {100, 30}});
    ComputeDurationByEnd(s.get());
    EXPECT_EQ(s->duration, 520u);
}

TEST(ComputeDurationBySum, RoundsLikeTheTimeToSampleBox) {
    auto s = MakeState(StreamKind::kH264);
    s->mediaTimescale = 30000;
    RecordAll(s.get(), {{0, 333667}, {333667, 333667}, {667334, 333667}});
    ComputeDurationBySum(s.get());
    // Each duration is rounded to 1001 units before adding; 3003 units make 1001000. Adding the
    // raw durations would give 1001001.
    EXPECT_EQ(s->duration, 1001000u);
}

TEST(ComputeDurationBySum, XavcAddsTheNominalDurationOfTheLastSample) {
    auto s = MakeState(StreamKind::kH264);
    s->xavcMode = true;
    s->mediaTimescale = 30000;
    s->nominalSampleDuration = 1001;
    RecordAll(s.get(), {{0, 333667}, {333667, 333667}, {667334, 333667}});
    ComputeDurationBySum(s.get());
    // 2002 units came from the first two samples, and the nominal 1001 stands for the last one.
    EXPECT_EQ(s->xavcMediaDuration, 3003u);
    EXPECT_EQ(s->duration, 1001000u);
}

struct ConversionCase {
    std::uint64_t (*convert)(std::uint64_t, std::uint64_t);
    std::uint64_t value;
    std::uint64_t timescale;
    std::uint64_t expected;
};

class TimeConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(TimeConversion, MatchesTheRoundingRule) {
    const ConversionCase& c = GetParam();
    EXPECT_EQ(c.convert(c.value, c.timescale), c.expected);
}

// ToTimescale rounds to the nearest unit with halves going up: 0.5 gives 1, and 0.4999999 gives 0.
// FromTimescale cuts the fraction, so 333666.67 gives 333666, while FromTimescaleRounded goes up
// even from a third: 3333333.33 gives 3333334. That way 1001 units come back as the 333667 they
// were made from. A timescale of 0 gives 0 instead of a division by zero.
INSTANTIATE_TEST_SUITE_P(Table, TimeConversion,
                         testing::Values(ConversionCase{ToTimescale, 10000000, 90000, 90000},
                                         ConversionCase{ToTimescale, 333667, 30000, 1001},
                                         ConversionCase{ToTimescale, 5000000, 1, 1},
                                         ConversionCase{ToTimescale, 4999999, 1, 0},
                                         ConversionCase{FromTimescale, 1001, 30000, 333666},
                                         ConversionCase{FromTimescale, 90000, 90000, 10000000},
                                         ConversionCase{FromTimescale, 5, 0, 0},
                                         ConversionCase{FromTimescaleRounded, 1001, 30000, 333667},
                                         ConversionCase{FromTimescaleRounded, 1, 3, 3333334},
                                         ConversionCase{FromTimescaleRounded, 2, 3, 6666667},
                                         ConversionCase{FromTimescaleRounded, 7, 0, 0}));
