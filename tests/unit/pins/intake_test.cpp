// The sample intake through the input pin of a running filter: what reaches the track tables for the
// time stamps, flags and codec rules of each sample.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <ostream>
#include <thread>

#include "analysis/ac3_header.h"
#include "pins/intake_rules.h"
#include "pins/stream_classifier.h"
#include "support/mux_rig.h"
#include "support/test_sample.h"
#include "unit/pins/intake_support.h"

namespace {

using namespace intake_test;

CMediaType AacType() {
    return MakeType(MEDIATYPE_Audio, FourccSubtype(0x00FF));
}
CMediaType MpegAudioType() {
    return MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload);
}
CMediaType Ac3Type() {
    return MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3);
}

// A payload of `n` equal bytes, for the tests that judge a sample by its size and times.
// `Bytes(0)` gives an empty sample, which the time stamp test uses as a delivery with nothing to
// store.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t fill = 0x5A) {
    return std::vector<std::uint8_t>(n, fill);
}

// Each test gets a fresh fixture and so a fresh rig: no settings, joins or track tables carry
// over. Settings a run depends on (`fileType`, `continueStream`, a join) are made before
// `StartWith`, because that call connects and starts the filter in one go.
class IntakeTest : public ::testing::Test {
  protected:
    // One input of `type`, the output connected, the filter running.
    CISOMMIPin* StartWith(const CMediaType& type) {
        // EXPECT rather than ASSERT, since a function that returns a value cannot use the fatal
        // macros. After a failed connection the caller gets the null pin back.
        CISOMMIPin* pin = rig.Connect(type);
        EXPECT_NE(pin, nullptr);
        EXPECT_EQ(rig.ConnectOutput(), S_OK);
        EXPECT_EQ(rig.Start(), S_OK);
        return pin;
    }
    // Returns what `Receive` answered instead of checking it, so that tests can expect refusals
    // too. `sync` defaults to true: a P picture has to be passed with an explicit false unless the
    // wrong mark is the point of the test.
    HRESULT Push(CISOMMIPin* pin, std::vector<std::uint8_t> bytes, REFERENCE_TIME start, REFERENCE_TIME stop,
                 bool sync = true) {
        TestSample sample(std::move(bytes), start, stop, sync);
        return pin->Receive(&sample);
    }
    // Ends the only input: the worker has written every sample when this returns.
    void End(CISOMMIPin* pin) { EXPECT_EQ(pin->EndOfStream(), S_OK); }

    MuxRig rig;
};

// Five samples are answered S_OK and three are stored, so S_OK from `Receive` does not by itself
// mean that a sample reached the track.
TEST_F(IntakeTest, TimeStampsDecideWhatIsStored) {
    CISOMMIPin* pin = StartWith(MpegAudioType());
    TestSample untimed(Bytes(100));
    EXPECT_EQ(pin->Receive(&untimed), S_OK);  // no times: stored at 0 with no duration
    TestSample startOnly(Bytes(100));
    REFERENCE_TIME at = 240000;
    startOnly.SetTime(&at, nullptr);
    EXPECT_EQ(pin->Receive(&startOnly), S_OK);  // stop = start + 1
    // The stop time is positive here, so it is the start alone that decides. Storing this sample
    // would make four entries in the table below.
    EXPECT_EQ(Push(pin, Bytes(100), -10000, 230000), S_OK) << "a negative start is ignored, not refused";
    // Has the same times as the sample after it. The single entry at 480000 with a duration of
    // 240000 therefore belongs to the 100-byte sample.
    EXPECT_EQ(Push(pin, Bytes(0), 480000, 720000), S_OK) << "nothing to store";
    EXPECT_EQ(Push(pin, Bytes(100), 480000, 720000), S_OK);
    End(pin);

    const std::vector<Stored> s = StoredSamples(pin);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].pts, 0u);
    EXPECT_EQ(s[0].duration, 0u);
    EXPECT_EQ(s[1].pts, 240000u);
    EXPECT_EQ(s[1].duration, 1u);
    EXPECT_EQ(s[2].pts, 480000u);
    EXPECT_EQ(s[2].duration, 240000u);
}

// The filter is connected but not started. A negative start is answered S_OK while running, yet
// VFW_E_WRONG_STATE here, which shows that the state is checked before the time stamps. The null
// sample gets E_POINTER even though the filter is stopped, so the pointer is checked before the
// state.
TEST_F(IntakeTest, ReceiveAnswersTheBaseChecksFirst) {
    CISOMMIPin* pin = rig.Connect(MpegAudioType());
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    EXPECT_EQ(Push(pin, Bytes(10), 0, 1000), VFW_E_WRONG_STATE) << "stopped";
    EXPECT_EQ(Push(pin, Bytes(10), -1000, 0), VFW_E_WRONG_STATE) << "negative start: the checks' result";
    EXPECT_EQ(pin->Receive(nullptr), E_POINTER);
}

// A flush neither refuses samples nor discards those taken during it. The two sizes differ so that
// the first entry can be told to be the sample delivered between `BeginFlush` and `EndFlush`.
TEST_F(IntakeTest, FlushingSamplesAreStillStored) {
    CISOMMIPin* pin = StartWith(MpegAudioType());
    ASSERT_EQ(pin->BeginFlush(), S_OK);
    EXPECT_EQ(Push(pin, Bytes(50), 0, 240000), S_OK);
    ASSERT_EQ(pin->EndFlush(), S_OK);
    EXPECT_EQ(Push(pin, Bytes(60), 240000, 480000), S_OK);
    End(pin);
    const std::vector<Stored> s = StoredSamples(pin);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].size, 50u);
}

// The first two samples are both unmarked, and only the first is stored as a sync sample. The
// third shows that a later mark still counts.
TEST_F(IntakeTest, FirstSampleIsAlwaysASyncSample) {
    CISOMMIPin* pin = StartWith(MpegAudioType());
    EXPECT_EQ(Push(pin, Bytes(10), 1000000, 1240000, false), S_OK);
    EXPECT_EQ(Push(pin, Bytes(10), 1240000, 1480000, false), S_OK);
    EXPECT_EQ(Push(pin, Bytes(10), 1480000, 1720000, true), S_OK);
    End(pin);
    const std::vector<Stored> s = StoredSamples(pin);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].sync, 1u);
    EXPECT_EQ(s[1].sync, 0u);
    EXPECT_EQ(s[2].sync, 1u);
    EXPECT_EQ(pin->Stream().firstStartTime, 1000000) << "the stream's origin is its first sample";
    EXPECT_EQ(s[0].pts, 0u);
    // Measured from the stream's origin to the end of the last sample: 1720000 - 1000000 = 720000.
    EXPECT_EQ(pin->StreamTime(), 720000);
    EXPECT_EQ(rig.filter->RunState().streamLocked.earliestStartTime, 1000000);
}

// The last video sync time, which the application polls while the streams run: the latest sample the
// upstream filter marks as a sync point, and 0 again when the filter next pauses.
TEST_F(IntakeTest, LastSyncTimeFollowsTheMarkedVideoSamples) {
    CISOMMIPin* pin = StartWith(VideoType("H264"));
    // Starts at -1 so that the 0 expected next must have been written by `GetInfo`.
    std::int64_t time = -1;
    ASSERT_EQ(rig.filter->GetInfo(M4MuxInfoLastSyncTime, &time), S_OK);
    EXPECT_EQ(time, 0);
    // Starts at `kFrame` rather than 0, because a sync point at 0 could not be told from the
    // initial value. The time reported is the start as delivered, not one counted from the
    // stream's first sample.
    EXPECT_EQ(Push(pin, Idr(), kFrame, 2 * kFrame), S_OK);
    EXPECT_EQ(Push(pin, PFrame(), 2 * kFrame, 3 * kFrame, false), S_OK);
    ASSERT_EQ(rig.filter->GetInfo(M4MuxInfoLastSyncTime, &time), S_OK);
    EXPECT_EQ(time, kFrame) << "an unmarked sample leaves it";
    EXPECT_EQ(Push(pin, Idr(), 3 * kFrame, 4 * kFrame), S_OK);
    // Read straight after `Receive`, with no wait for the worker: the value has to be current by
    // the time `Receive` returns.
    ASSERT_EQ(rig.filter->GetInfo(M4MuxInfoLastSyncTime, &time), S_OK);
    EXPECT_EQ(time, 3 * kFrame);
    End(pin);
    ASSERT_EQ(rig.Stop(), S_OK);
    ASSERT_EQ(rig.filter->GetInfo(M4MuxInfoLastSyncTime, &time), S_OK);
    EXPECT_EQ(time, 3 * kFrame) << "kept while stopped";
    // The reset belongs to the start of the next run, not to the stop, so an application can still
    // read the last value after stopping.
    ASSERT_EQ(rig.Start(), S_OK);
    ASSERT_EQ(rig.filter->GetInfo(M4MuxInfoLastSyncTime, &time), S_OK);
    EXPECT_EQ(time, 0);
}

// Where a stored video sample's sync flag comes from: the NAL unit types of an H.264 stream, the upstream
// filter's mark for a codec without NAL units.
struct SyncSourceCase {
    // Four characters and the terminator, the exact array size that `VideoType` takes.
    char fourcc[5];
    // The expected sync flags of the three samples the test pushes, in order.
    std::uint32_t stored[3];
};
std::ostream& operator<<(std::ostream& os, const SyncSourceCase& c) {
    return os << c.fourcc;
}

// `IntakeTest` already derives from `::testing::Test`, so the parameter comes from
// `WithParamInterface`. `TestWithParam` would bring in a second `Test` base.
class SyncSourceTest : public IntakeTest, public ::testing::WithParamInterface<SyncSourceCase> {};

// The marks contradict the pictures on purpose: the P picture is marked as sync and the second IDR
// picture is not. Reading the NAL units gives 1, 0, 1, while following the marks gives 1, 1, 0, so
// the last two samples tell the two sources apart.
TEST_P(SyncSourceTest, IdrMarkedAsNotSyncAndPMarkedAsSync) {
    const SyncSourceCase& c = GetParam();
    CISOMMIPin* pin = StartWith(VideoType(c.fourcc));
    EXPECT_EQ(Push(pin, Idr(), 0, kFrame), S_OK);
    EXPECT_EQ(Push(pin, PFrame(), kFrame, 2 * kFrame, true), S_OK);
    EXPECT_EQ(Push(pin, Idr(), 2 * kFrame, 3 * kFrame, false), S_OK);
    End(pin);
    const std::vector<Stored> s = StoredSamples(pin);
    ASSERT_EQ(s.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(s[i].sync, c.stored[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Codecs, SyncSourceTest,
                         ::testing::Values(SyncSourceCase{"H264", {1, 0, 1}},
                                           SyncSourceCase{"DX50", {1, 1, 0}}));

// With `continueStream` set the origin stays at 0 instead of moving to the first sample. The first
// time stamp is then 50000000 instead of 0, and the stream time is the last stop, 50800000, with
// nothing subtracted.
TEST_F(IntakeTest, ContinueStreamKeepsAbsoluteTimes) {
    rig.filter->Settings().continueStream = 1;
    CISOMMIPin* pin = StartWith(VideoType("H264"));
    EXPECT_EQ(Push(pin, Idr(), 50000000, 50400000), S_OK);
    EXPECT_EQ(Push(pin, PFrame(), 50400000, 50800000, false), S_OK);
    End(pin);
    EXPECT_EQ(pin->Stream().firstStartTime, 0);
    const std::vector<Stored> s = StoredSamples(pin);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].pts, 50000000u) << "the 5-s offset stays";
    EXPECT_EQ(pin->StreamTime(), 50800000);
}

// The HEVC fixture (2 s at 25 fps, 50 pictures), each unit stamped with a start time only.
struct HevcCase {
    // Copied to the filter's `frameParserEnabled` setting before the start; nonzero sends the
    // units through the parser.
    std::uint32_t frameParser;
    bool splitUnits;  // each unit delivered in two samples with the same time
};

class HevcIntakeTest : public IntakeTest, public ::testing::WithParamInterface<HevcCase> {};

// Both parameter sets must give the same table: 50 pictures, 400000 apart, whether the units
// arrive whole or are put together by the parser.
TEST_P(HevcIntakeTest, EveryAccessUnitIsStoredWithAFrameDuration) {
    rig.filter->Settings().frameParserEnabled = GetParam().frameParser;
    CISOMMIPin* pin = StartWith(VideoType("HEVC"));
    const std::vector<std::vector<std::uint8_t>> units =
        HevcAccessUnits(ReadFixtureFile("streams/hevc_main_bframes.265"));
    ASSERT_EQ(units.size(), 50u);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::vector<std::uint8_t>& u = units[i];
        // Without splitting, `half` is the whole size, so the second range below is empty and is
        // skipped. With splitting, both pieces carry the same start time and have to come out as
        // one picture.
        const std::size_t half = GetParam().splitUnits ? u.size() / 2 : u.size();
        for (const auto& [from, to] : {std::pair{std::size_t{0}, half}, std::pair{half, u.size()}}) {
            if (from == to) continue;
            TestSample piece(std::vector<std::uint8_t>(u.begin() + static_cast<std::ptrdiff_t>(from),
                                                       u.begin() + static_cast<std::ptrdiff_t>(to)));
            REFERENCE_TIME start = static_cast<REFERENCE_TIME>(i) * kFrame;
            piece.SetTime(&start, nullptr);
            piece.sync = i % 25 == 0;
            ASSERT_EQ(pin->Receive(&piece), S_OK);
        }
        // The parser hands a unit on once the next one begins. Even after both halves of the first
        // unit its VPS has therefore not reached the stream state. This is checked at the first
        // unit only, since the second one releases it.
        if (i == 0 && GetParam().frameParser != 0) {
            EXPECT_EQ(pin->Stream().hevc.vpsCount, 0u) << "the parser still holds the first unit";
        }
    }
    End(pin);
    const std::vector<Stored> s = StoredSamples(pin);
    // With the parser, the fiftieth unit has no successor to push it out; `EndOfStream` has to
    // release it, or 49 would be stored.
    ASSERT_EQ(s.size(), units.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].pts, i * kFrame) << i;
        // The audio test expects a duration of 1 for a sample without a stop time. For this video
        // the duration is one frame, 400000.
        EXPECT_EQ(s[i].duration, static_cast<std::uint64_t>(kFrame))
            << "a start without a stop lasts a frame";
    }
    EXPECT_EQ(s[0].sync, 1u);
    EXPECT_EQ(s[25].sync, 1u);
    EXPECT_EQ(s[1].sync, 0u);
    EXPECT_EQ(pin->Stream().hevc.vpsCount, 1u);
}

INSTANTIATE_TEST_SUITE_P(Parser, HevcIntakeTest,
                         ::testing::Values(HevcCase{1, true},  // the last unit comes out at the end
                                           HevcCase{0, false}));

// The join is 3 s in 100-ns units. The first unit starts at 0, so after the shift the stream's
// origin is 0 + 30000000, the join itself.
TEST_F(IntakeTest, HevcParserUnitsJoinAContinuedFileLikeAnyOtherSample) {
    constexpr REFERENCE_TIME kJoin = 30000000;
    rig.filter->SetJoin({.active = true, .time = kJoin});
    CISOMMIPin* pin = StartWith(VideoType("HEVC"));
    const std::vector<std::vector<std::uint8_t>> units =
        HevcAccessUnits(ReadFixtureFile("streams/hevc_main_bframes.265"));
    ASSERT_GE(units.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const REFERENCE_TIME t = static_cast<REFERENCE_TIME>(i) * kFrame;
        EXPECT_EQ(Push(pin, units[i], t, t + kFrame), S_OK);
    }
    End(pin);
    ASSERT_EQ(StoredSamples(pin).size(), 3u);
    EXPECT_EQ(pin->Stream().firstStartTime, kJoin) << "shifted behind the stored media";
}

// One base view cannot tell whether the stream consists of view pairs, so the first unit waits for
// the second. Here that is another base view, and each picture is stored on its own, with the held
// one still first and at its own time.
TEST_F(IntakeTest, H264FirstSampleIsHeldUntilTheSecond) {
    CISOMMIPin* pin = StartWith(VideoType("H264"));
    EXPECT_EQ(Push(pin, Idr(), 0, kFrame), S_OK);
    EXPECT_EQ(Push(pin, PFrame(), kFrame, 2 * kFrame, false), S_OK);
    EXPECT_EQ(Push(pin, PFrame(), 2 * kFrame, 3 * kFrame, false), S_OK);
    End(pin);
    const std::vector<Stored> s = StoredSamples(pin);
    ASSERT_EQ(s.size(), 3u);
    for (std::size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].pts, i * kFrame) << i;
    EXPECT_EQ(s[0].sync, 1u);
    EXPECT_EQ(s[1].sync, 0u);
    // 17 bytes: a 4-byte length and the 13-byte NAL unit. The Annex B start code is not part of
    // what is stored.
    EXPECT_EQ(s[0].size, kIdrPayload);
}

// No second unit comes to settle the mode, so `EndOfStream` has to store the held one, or the
// track would be empty.
TEST_F(IntakeTest, H264StreamOfOneSampleIsStoredAtTheEnd) {
    CISOMMIPin* pin = StartWith(VideoType("H264"));
    EXPECT_EQ(Push(pin, Idr(), 0, kFrame), S_OK);
    End(pin);
    ASSERT_EQ(StoredSamples(pin).size(), 1u);
}

// Five samples go in and two come out. Each non-base view is appended to the base view held before
// it, and the pair keeps the base view's times and sync flag. In this mode a base view still
// waiting when the stream ends adds no entry, unlike the single picture of a stream whose mode was
// never settled.
TEST_F(IntakeTest, H264ViewPairsBecomeOneSample) {
    CISOMMIPin* pin = StartWith(VideoType("H264"));
    for (int i = 0; i < 2; ++i) {
        const REFERENCE_TIME t = i * kFrame;
        EXPECT_EQ(Push(pin, i == 0 ? Idr() : PFrame(), t, t + kFrame, i == 0), S_OK);
        EXPECT_EQ(Push(pin, NonBaseView(), t + 1000, t + 2000, true), S_OK);  // its times are not used
    }
    EXPECT_EQ(Push(pin, PFrame(), 2 * kFrame, 3 * kFrame, false), S_OK);  // never gets its partner
    End(pin);
    const std::vector<Stored> s = StoredSamples(pin);
    ASSERT_EQ(s.size(), 2u);
    // 17 bytes for the base view and 25 for the other: 42 in one sample.
    EXPECT_EQ(s[0].size, kIdrPayload + kNonBasePayload);
    EXPECT_EQ(s[1].pts, static_cast<std::uint64_t>(kFrame));
    EXPECT_EQ(s[1].duration, static_cast<std::uint64_t>(kFrame));
    // Its non-base half was marked as a sync point, so a flag taken from the second half would be
    // 1 here.
    EXPECT_EQ(s[1].sync, 0u) << "the base view's flag";
    EXPECT_TRUE(pin->Stream().mvcPresent);
}

// A non-base view has nothing to belong to at the start of a stream. The refusal leaves no trace:
// the IDR picture with the same time is accepted afterwards and is the one sample stored.
TEST_F(IntakeTest, H264RefusesANonBaseViewFirst) {
    CISOMMIPin* pin = StartWith(VideoType("H264"));
    EXPECT_EQ(Push(pin, NonBaseView(), 0, kFrame), E_UNEXPECTED);
    EXPECT_EQ(Push(pin, Idr(), 0, kFrame), S_OK) << "the mode is still undecided";
    End(pin);
    EXPECT_EQ(StoredSamples(pin).size(), 1u);
}

// Once a whole pair has settled the mode, a non-base view without a held base view is no longer
// refused. It is stored alone, 25 bytes, and its own start time counts because there is no base
// view to take one from.
TEST_F(IntakeTest, H264LoneNonBaseViewKeepsItsOwnTimes) {
    CISOMMIPin* pin = StartWith(VideoType("H264"));
    const auto both = Concat({Idr(), NonBaseView()});
    EXPECT_EQ(Push(pin, both, 0, kFrame), S_OK);                    // complete pair: view pairs from now on
    EXPECT_EQ(Push(pin, NonBaseView(), kFrame, 2 * kFrame), S_OK);  // nothing held to pair it with
    End(pin);
    const std::vector<Stored> s = StoredSamples(pin);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[1].pts, static_cast<std::uint64_t>(kFrame));
    EXPECT_EQ(s[1].size, kNonBasePayload);
}

// A base view held for a partner that does not come (the next unit is a base view or a whole pair) is
// stored alone, in order, with its own times; the first unit of the stream included.
TEST_F(IntakeTest, H264HeldBaseViewWithoutPartnerIsStoredAlone) {
    // Pairs are 42 bytes and single base views 17, so the stored sizes alone show which units were
    // joined.
    const auto both = Concat({Idr(), NonBaseView()});
    const std::uint32_t kPair = kIdrPayload + kNonBasePayload;
    const std::uint32_t kBase = kIdrPayload;  // a P picture is as long as the IDR picture
    struct Unit {
        std::vector<std::uint8_t> bytes;
        REFERENCE_TIME start;
    };
    struct Case {
        const char* name;
        std::vector<Unit> units;
        std::vector<std::uint32_t> sizes;  // stored, at 0, kFrame, 2 kFrame ...
    };
    // In the third case four units give three samples. The P picture at 400000 is stored alone
    // when the next base view arrives. The one at 800000 takes the partner stamped 801000 and
    // keeps 800000 as its time.
    const std::vector<Case> cases = {
        {"first unit a base view, then pairs",
         {{Idr(), 0}, {both, kFrame}, {both, 2 * kFrame}},
         {kBase, kPair, kPair}},
        {"a base view between pairs",
         {{both, 0}, {PFrame(), kFrame}, {both, 2 * kFrame}},
         {kPair, kBase, kPair}},
        {"two base views, the second paired",
         {{both, 0}, {PFrame(), kFrame}, {PFrame(), 2 * kFrame}, {NonBaseView(), 2 * kFrame + 1000}},
         {kPair, kBase, kPair}},
    };
    for (const Case& c : cases) {
        // Each case needs a stream whose mode is still undecided, so it runs on its own rig.
        // `Push` and `End` use only the pin they are given and work with it unchanged.
        MuxRig local;
        CISOMMIPin* pin = local.Connect(VideoType("H264"));
        ASSERT_NE(pin, nullptr) << c.name;
        ASSERT_EQ(local.ConnectOutput(), S_OK) << c.name;
        ASSERT_EQ(local.Start(), S_OK) << c.name;
        for (const Unit& u : c.units)
            EXPECT_EQ(Push(pin, u.bytes, u.start, u.start + kFrame), S_OK) << c.name;
        End(pin);
        const std::vector<Stored> s = StoredSamples(pin);
        ASSERT_EQ(s.size(), c.sizes.size()) << c.name;
        for (std::size_t i = 0; i < s.size(); ++i) {
            EXPECT_EQ(s[i].size, c.sizes[i]) << c.name << " " << i;
            EXPECT_EQ(s[i].pts, i * kFrame) << c.name << " " << i;
        }
        EXPECT_EQ(s[0].sync, 1u) << c.name;
    }
}

// The first sample's duration in 100-ns units and the timing it must lead to. `mediaTimescale` /
// `sampleDuration` is the frame rate: 417084 is 23.976 frames a second, as is 24000 / 1001. A
// duration of 250000, 40 a second, is given 30000 / 1001. The movie timescale leaves 90000 only in
// the 24000 row.
struct XavcVideoCase {
    REFERENCE_TIME duration;
    std::int32_t mediaTimescale;
    std::uint32_t sampleDuration;
    std::uint32_t movieTimescale;
};

class XavcVideoTest : public IntakeTest, public ::testing::WithParamInterface<XavcVideoCase> {};

// The timing is read after a single `Receive` and before the stream ends, although H.264 holds its
// first sample back: the duration has to be evaluated on arrival, not when the sample is stored.
TEST_P(XavcVideoTest, FirstDurationChoosesTheTiming) {
    rig.filter->Settings().fileType = kFileXavcs;
    CISOMMIPin* pin = StartWith(VideoType("H264"));
    EXPECT_EQ(Push(pin, Idr(), 0, GetParam().duration), S_OK);
    const StreamState& s = pin->Stream();
    EXPECT_EQ(s.mediaTimescale, GetParam().mediaTimescale);
    EXPECT_EQ(s.nominalSampleDuration, GetParam().sampleDuration);
    // For a duration of 400000 the limit is (5000000 - 400000) * 2 = 9200000.
    EXPECT_EQ(s.xavcVideoRunLimit, (5000000 - GetParam().duration) * 2);
    EXPECT_EQ(rig.filter->RunState().streamLocked.movieTimescale, GetParam().movieTimescale);
    End(pin);
}

INSTANTIATE_TEST_SUITE_P(
    Durations, XavcVideoTest,
    ::testing::Values(XavcVideoCase{400000, 25000, 1000, 90000}, XavcVideoCase{417084, 24000, 1001, 24000},
                      XavcVideoCase{333666, 30000, 1001, 90000}, XavcVideoCase{200000, 50000, 1000, 90000},
                      XavcVideoCase{166833, 60000, 1001, 90000}, XavcVideoCase{250000, 30000, 1001, 90000}));

// The switch to 24000 belongs to the run of the 23.976 fps stream; the next run starts at 90000.
TEST_F(IntakeTest, NextRunStartsAtTheDefaultMovieTimescale) {
    rig.filter->Settings().fileType = kFileXavcs;
    CISOMMIPin* pin = StartWith(VideoType("H264"));
    EXPECT_EQ(Push(pin, Idr(), 0, 417084), S_OK);
    End(pin);
    ASSERT_EQ(rig.filter->RunState().streamLocked.movieTimescale, 24000u);
    EXPECT_EQ(rig.Stop(), S_OK);
    // The second run uses another file type, so its own samples do not choose a timescale. A 24000
    // seen below could only be left over from the first run.
    rig.filter->Settings().fileType = kFileMp4;
    EXPECT_EQ(rig.Start(), S_OK);
    // Checked before any sample arrives, which pins the reset to the start itself.
    EXPECT_EQ(rig.filter->RunState().streamLocked.movieTimescale, 90000u);
    EXPECT_EQ(Push(pin, Idr(), 0, 400000), S_OK);
    End(pin);
    EXPECT_EQ(rig.filter->RunState().streamLocked.movieTimescale, 90000u);
}

TEST_F(IntakeTest, XavcAacFrameSetsTheAudioRunLimit) {
    rig.filter->Settings().fileType = kFileXavcs;
    CISOMMIPin* pin = StartWith(AacType());
    // 213333 units of 100 ns at 48 kHz are 1023.998 samples, so the expected 1024 needs rounding;
    // cutting off the fraction would give 1023.
    EXPECT_EQ(Push(pin, Bytes(200), 0, 213333), S_OK);  // 1024 samples at 48 kHz
    EXPECT_EQ(pin->Stream().nominalSampleDuration, 1024u);
    // 48000 / 1024 is 46.9 frames a second, and the limit is the next whole number.
    EXPECT_EQ(pin->Stream().xavcAudioRunLimit, 47u);
    End(pin);
}

// Calls the rule directly on a bare stream state. Zero and negative durations give no frame
// length, and INT64_MAX times the timescale does not fit in 64 bits. Each ends at 1001 samples,
// with a limit of 48 because 48000 / 1001 is 47.95.
TEST(XavcTiming, AudioDurationsWithoutUnitsFallBack) {
    StreamState s;
    s.kind = StreamKind::kAac;
    s.mediaTimescale = 48000;
    for (std::int64_t d : {std::int64_t{0}, std::int64_t{-5}, std::int64_t{INT64_MAX}}) {
        ApplyXavcTiming(s, d);
        EXPECT_EQ(s.nominalSampleDuration, 1001u) << d;
        EXPECT_EQ(s.xavcAudioRunLimit, 48u) << d;
    }
}

TEST_F(IntakeTest, Ac3FirstFrameFillsTheConfiguration) {
    CISOMMIPin* pin = StartWith(Ac3Type());
    // fscod 1, bsid 8, bsmod 3, acmod 2 (2/0: a dsurmod field comes first), lfeon at bit 2.
    std::vector<std::uint8_t> frame = {0x0B, 0x77, 0x12, 0x34, 0x40, 0x43, 0x44, 0x00, 0x99};
    EXPECT_EQ(Push(pin, frame, 0, 320000), S_OK);
    // Differs from the first frame in its header bytes: the top two bits of 0xC0 would make
    // `ac3Fscod` 3. The 1 expected below shows that the configuration was not read again.
    std::vector<std::uint8_t> second = {0x0B, 0x77, 0x12, 0x34, 0xC0, 0xFF, 0xFF, 0x00};
    EXPECT_EQ(Push(pin, second, 320000, 640000), S_OK);  // only the first frame counts
    End(pin);
    const StreamState& s = pin->Stream();
    EXPECT_EQ(s.ac3Fscod, 1u);
    EXPECT_EQ(s.ac3Bsid, 8u);
    EXPECT_EQ(s.ac3Bsmod, 3u);
    EXPECT_EQ(s.ac3Acmod, 2u);
    EXPECT_EQ(s.ac3Lfeon, 1u);
}

// The LFE bit follows the three `acmod` bits at the top of byte 6, after up to two optional 2-bit
// fields that depend on the mode. With none it is bit 4 (modes 0 and 1), with one bit 2 (modes 2,
// 3, 4 and 6), with both bit 0 (modes 5 and 7).
TEST(Ac3Header, LfeBitFollowsTheChannelMode) {
    struct Case {
        std::uint8_t acmod;
        int lfeBit;
    };
    for (const Case c :
         {Case{0, 4}, Case{1, 4}, Case{2, 2}, Case{3, 2}, Case{4, 2}, Case{5, 0}, Case{6, 2}, Case{7, 0}}) {
        std::uint8_t frame[8] = {0x0B, 0x77, 0, 0, 0, 0, static_cast<std::uint8_t>(c.acmod << 5), 0};
        Ac3Header h;
        // Read once with the bit clear and once with nothing but that bit set, so a reader that
        // looks at another position fails one of the two checks.
        ASSERT_TRUE(ReadAc3Header(frame, sizeof frame, h));
        EXPECT_EQ(h.lfeon, 0u) << int{c.acmod};
        frame[6] = static_cast<std::uint8_t>(frame[6] | (1 << c.lfeBit));
        ASSERT_TRUE(ReadAc3Header(frame, sizeof frame, h));
        EXPECT_EQ(h.acmod, c.acmod);
        EXPECT_EQ(h.lfeon, 1u) << int{c.acmod};
    }
    // One byte short of the eight the reader needs; the sync word is right, so only the length can
    // be the cause.
    const std::uint8_t shortFrame[7] = {0x0B, 0x77, 0, 0, 0, 0, 0};
    Ac3Header h;
    EXPECT_FALSE(ReadAc3Header(shortFrame, sizeof shortFrame, h));
    // Long enough, but with the two sync bytes swapped.
    const std::uint8_t noSync[8] = {0x77, 0x0B, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(ReadAc3Header(noSync, sizeof noSync, h));
}

TEST_F(IntakeTest, JoinedVideoKeepsItsFirstSyncSampleAndShiftsEverySample) {
    constexpr REFERENCE_TIME kJoin = 100000000;  // the stored media end at 10 s
    // Set before `StartWith`, so that the first sample already meets an active join.
    rig.filter->SetJoin({.active = true, .time = kJoin});
    CISOMMIPin* pin = StartWith(VideoType("H264"));
    // Just before 0: snapped onto the join rather than lost as a negative time.
    EXPECT_EQ(Push(pin, Idr(), -1000, kFrame - 1000), S_OK);
    EXPECT_EQ(Push(pin, PFrame(), kFrame, 2 * kFrame, false), S_OK);
    EXPECT_EQ(Push(pin, PFrame(), 2 * kFrame, 3 * kFrame, false), S_OK);
    End(pin);
    const std::vector<Stored> s = StoredSamples(pin);
    ASSERT_EQ(s.size(), 3u);
    // The IDR picture's start of -1000 becomes 0 and then 100000000. Without the snap it would be
    // ignored like other negative starts, and the P pictures after it would lack the picture they
    // depend on.
    EXPECT_EQ(pin->Stream().firstStartTime, kJoin);
    EXPECT_EQ(s[0].sync, 1u) << "the group's sync sample is stored";
    EXPECT_EQ(s[0].pts, 0u);
    EXPECT_EQ(s[1].pts, static_cast<std::uint64_t>(kFrame));
    EXPECT_EQ(s[2].pts, static_cast<std::uint64_t>(2 * kFrame));
}

TEST(JoinRules, VideoNearZeroSnapsOntoTheJoinAndEverySampleShifts) {
    JoinPoint join = {.active = true, .time = 5000000};
    // `shifted` is the start expected after both rules. Half a frame is taken from the case's own
    // duration: with 400000 it is 200000, so a start of 150000 snaps to 0 and one of 300000 does
    // not.
    struct Case {
        StreamKind kind;
        REFERENCE_TIME start, stop, shifted;
        // At 0, audio shifts by the join time like video: -1000 + 5000000 = 4999000. Otherwise it
        // shifts by this value: 320000 + 4626667 = 4946667.
        std::int64_t audioTime = 0;  // where the kept audio ends
    } cases[] = {
        {StreamKind::kH264, -1000, 399000, 5000000},   // within half a frame of 0
        {StreamKind::kH264, 150000, 550000, 5000000},  // likewise, later
        {StreamKind::kH264, 300000, 700000, 5300000},  // more than half a frame from 0: kept as it is
        {StreamKind::kAac, -1000, 212333, 4999000},    // audio is only shifted
        // Audio follows the kept audio where that ends before the join; video still starts at the join.
        {StreamKind::kAac, 0, 213333, 4626667, 4626667},
        {StreamKind::kAc3, 320000, 640000, 4946667, 4626667},
        {StreamKind::kH264, 0, 400000, 5000000, 4626667},
    };
    for (const auto& c : cases) {
        join.audioTime = c.audioTime;
        // Both rules change the times in place, so they work on copies and the case keeps the
        // originals to compare with.
        REFERENCE_TIME start = c.start, stop = c.stop;
        // Snapping measures the distance from 0 and therefore has to come before the shift, which
        // moves the times away from 0.
        SnapToJoin(join, c.kind, start, stop);
        ShiftByJoin(join, c.kind, start, stop);
        EXPECT_EQ(start, c.shifted) << c.start;
        // The stop moves with the start, in the snap as well, so a snapped sample keeps its
        // duration.
        EXPECT_EQ(stop - start, c.stop - c.start) << c.start;
    }
    // The join time stays set and the start is one that would snap, so `active` alone has to
    // switch both rules off.
    join.active = false;
    REFERENCE_TIME start = -1000, stop = 399000;
    SnapToJoin(join, StreamKind::kH264, start, stop);
    ShiftByJoin(join, StreamKind::kH264, start, stop);
    EXPECT_EQ(start, -1000) << "nothing moves outside a continuation";
}

TEST_F(IntakeTest, SingleDownstreamEndOfStreamWithTwoInputs) {
    CISOMMIPin* video = rig.Connect(VideoType("H264"));
    CISOMMIPin* audio = rig.Connect(MpegAudioType());
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ASSERT_EQ(rig.Start(), S_OK);

    // Shared by the two input threads, hence atomic. Each input has its own thread because
    // `EndOfStream` on the first one to finish blocks until the other has ended; from a single
    // thread the second call would never be reached.
    std::atomic<bool> audioEnded{false};
    std::atomic<bool> videoReturnedEarly{false};
    std::thread videoThread([&] {
        for (int i = 0; i < 25; ++i) {
            const REFERENCE_TIME t = i * kFrame;
            Push(video, i % 25 == 0 ? Idr() : PFrame(), t, t + kFrame, i % 25 == 0);
        }
        EXPECT_EQ(video->EndOfStream(), S_OK);
        if (!audioEnded.load()) videoReturnedEarly = true;
    });
    std::thread audioThread([&] {
        for (int i = 0; i < 40; ++i) {
            const REFERENCE_TIME t = i * 240000;
            Push(audio, Bytes(100), t, t + 240000);
            // These pauses and the 50 ms after the loop let the video finish first, so that its
            // `EndOfStream` really has something to wait for.
            if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Set before the audio's own `EndOfStream`. That call may release the video thread at
        // once, and a flag set after it could still read false there although the wait was
        // correct.
        audioEnded = true;
        EXPECT_EQ(audio->EndOfStream(), S_OK);
    });
    videoThread.join();
    audioThread.join();
    EXPECT_FALSE(videoReturnedEarly.load()) << "the first input to end waits for the other";
    // Two inputs ended, but downstream must see one end of stream for the single output. The
    // counts below then show that neither input lost a sample, which the threads themselves do not
    // check.
    EXPECT_EQ(rig.sink->pin.endOfStreams.load(), 1);
    EXPECT_EQ(StoredSamples(video).size(), 25u);
    EXPECT_EQ(StoredSamples(audio).size(), 40u);
}

}  // namespace
