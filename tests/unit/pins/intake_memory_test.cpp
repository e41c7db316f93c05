// The intake when memory runs short: buffers that cannot be had are asked for again or end the
// stream with EC_ERRORABORT; queues or output buffers that cannot be had keep the filter stopped.
#include <gtest/gtest.h>

#include "analysis/hevc_frame_cutter.h"
#include "support/mux_rig.h"
#include "support/test_sample.h"
#include "unit/pins/failing_array_new.h"
#include "unit/pins/intake_support.h"

namespace {

using namespace intake_test;

// A frame parser buffer that cannot be allocated is asked for again with the next sample; when it
// cannot be had, the stream ends with EC_ERRORABORT and refuses what follows, rather than dropping
// every unit in silence.
TEST(HevcIntakeMemory, ParserBufferFailureIsRetriedOrEndsTheStream) {
    struct Case {
        const char* name;
        std::uint32_t skip;   // large allocations that succeed first
        std::uint32_t count;  // then fail
        std::size_t stored;
        bool aborted;
    };
    const std::vector<Case> cases = {
        {"the cutter's buffer, once: the next sample has it", 0, 1, 50, false},
        {"the cutter's buffer, every time", 0, 1000, 0, true},
        {"the output sample's buffer, every time", 1, 1000, 0, true},
    };
    const std::vector<std::vector<std::uint8_t>> units =
        HevcAccessUnits(ReadFixtureFile("streams/hevc_main_bframes.265"));
    ASSERT_EQ(units.size(), 50u);
    for (const Case& c : cases) {
        MuxRig rig;
        rig.filter->Settings().frameParserEnabled = 1;
        CISOMMIPin* pin = rig.Connect(VideoType("HEVC"));
        ASSERT_NE(pin, nullptr) << c.name;
        ASSERT_EQ(rig.ConnectOutput(), S_OK) << c.name;
        ASSERT_EQ(rig.Start(), S_OK) << c.name;
        failing_new::FailLargeArrays(HevcFrameCutter::kGrowStep, c.skip, c.count);
        HRESULT failure = S_OK;
        for (std::size_t i = 0; i < units.size() && failure == S_OK; ++i) {
            TestSample sample(units[i], static_cast<REFERENCE_TIME>(i) * kFrame,
                              static_cast<REFERENCE_TIME>(i + 1) * kFrame, i % 25 == 0);
            failure = pin->Receive(&sample);
        }
        const std::uint32_t failed = failing_new::Failed();
        failing_new::FailLargeArrays(0, 0, 0);
        EXPECT_GT(failed, 0u) << c.name;
        std::vector<GraphEvent> aborts;
        for (const GraphEvent& e : rig.graph.Events())
            if (e.code == EC_ERRORABORT) aborts.push_back(e);
        if (c.aborted) {
            EXPECT_EQ(failure, E_OUTOFMEMORY) << c.name;
            ASSERT_EQ(aborts.size(), 1u) << c.name;
            EXPECT_EQ(aborts[0].param1, E_OUTOFMEMORY) << c.name;
            TestSample later(units[0], 0, kFrame, true);
            EXPECT_EQ(pin->Receive(&later), VFW_E_RUNTIME_ERROR) << c.name << ": later samples are refused";
        } else {
            EXPECT_EQ(failure, S_OK) << c.name;
            EXPECT_TRUE(aborts.empty()) << c.name;
            EXPECT_EQ(pin->EndOfStream(), S_OK) << c.name;
        }
        EXPECT_EQ(StoredSamples(pin).size(), c.stored) << c.name;
    }
}

// A picture larger than the cutter's first buffer makes it grow. When it cannot, nothing pending is
// dropped in silence: the pictures before it are stored and the stream ends with EC_ERRORABORT.
TEST(HevcIntakeMemory, CutterThatCannotGrowEndsTheStream) {
    const std::vector<std::vector<std::uint8_t>> units =
        HevcAccessUnits(ReadFixtureFile("streams/hevc_main_bframes.265"));
    ASSERT_EQ(units.size(), 50u);
    // The eleventh picture carries filler data that takes it past the cutter's first buffer.
    std::vector<std::uint8_t> big = units[10];
    const std::uint8_t filler[] = {0, 0, 0, 1, 38 << 1, 1};
    big.insert(big.end(), std::begin(filler), std::end(filler));
    big.insert(big.end(), HevcFrameCutter::kGrowStep, 0xFF);
    big.push_back(0x80);
    struct Case {
        const char* name;
        bool memory;
        std::size_t stored;
    };
    const std::vector<Case> cases = {
        {"the cutter grows", true, 11},
        {"the cutter cannot grow", false, 10},
    };
    std::vector<Stored> whole;  // the first ten pictures as stored with memory
    for (const Case& c : cases) {
        MuxRig rig;
        rig.filter->Settings().frameParserEnabled = 1;
        rig.filter->Settings().bitrates.dwVideoAvgBitrate = 64000000;  // a queue that holds the big picture
        CISOMMIPin* pin = rig.Connect(VideoType("HEVC"));
        ASSERT_NE(pin, nullptr) << c.name;
        ASSERT_EQ(rig.ConnectOutput(), S_OK) << c.name;
        ASSERT_EQ(rig.Start(), S_OK) << c.name;
        for (std::size_t i = 0; i < 10; ++i) {
            TestSample sample(units[i], static_cast<REFERENCE_TIME>(i) * kFrame,
                              static_cast<REFERENCE_TIME>(i + 1) * kFrame, i == 0);
            ASSERT_EQ(pin->Receive(&sample), S_OK) << c.name;
        }
        if (!c.memory) failing_new::FailLargeArrays(HevcFrameCutter::kGrowStep, 0, 1000);
        TestSample last(big, 10 * kFrame, 11 * kFrame, false);
        const HRESULT received = pin->Receive(&last);
        const std::uint32_t failed = failing_new::Failed();
        failing_new::FailLargeArrays(0, 0, 0);
        std::vector<GraphEvent> aborts;
        for (const GraphEvent& e : rig.graph.Events())
            if (e.code == EC_ERRORABORT) aborts.push_back(e);
        if (c.memory) {
            EXPECT_EQ(received, S_OK) << c.name;
            EXPECT_TRUE(aborts.empty()) << c.name;
            EXPECT_EQ(pin->EndOfStream(), S_OK) << c.name;
        } else {
            EXPECT_EQ(failed, 1u) << c.name << ": only the grown buffer is asked for";
            EXPECT_EQ(received, E_OUTOFMEMORY) << c.name;
            ASSERT_EQ(aborts.size(), 1u) << c.name;
            EXPECT_EQ(aborts[0].param1, E_OUTOFMEMORY) << c.name;
        }
        const std::vector<Stored> stored = StoredSamples(pin);
        ASSERT_EQ(stored.size(), c.stored) << c.name;
        if (c.memory) {
            EXPECT_GT(stored.back().size, HevcFrameCutter::kGrowStep) << c.name;
            whole.assign(stored.begin(), stored.begin() + 10);
        }
        for (std::size_t i = 0; i < whole.size(); ++i)
            EXPECT_EQ(stored[i].size, whole[i].size) << c.name << ": picture " << i << " as with memory";
    }
}

// The sample queues are sized by the announced bit rates; when either cannot be allocated the filter
// does not start: Pause fails with E_OUTOFMEMORY, the filter stays stopped and refuses samples.
TEST(QueueMemory, PauseFailsWhenAQueueCannotBeAllocated) {
    constexpr std::uint32_t kAudioRate = 6000000;  // a ring of that many bytes; the video's is larger
    for (std::uint32_t skip : {0u, 1u}) {          // the first queue's ring, or the second's
        MuxRig rig;
        rig.filter->Settings().bitrates.dwVideoAvgBitrate = 8000000;
        rig.filter->Settings().bitrates.dwAudioAvgBitrate = kAudioRate;
        CISOMMIPin* pin = rig.Connect(VideoType("H264"));
        ASSERT_NE(pin, nullptr);
        ASSERT_EQ(rig.ConnectOutput(), S_OK);
        failing_new::FailLargeArrays(kAudioRate, skip, 1);  // the rings, nothing smaller
        EXPECT_EQ(rig.filter->Pause(), E_OUTOFMEMORY) << skip;
        EXPECT_EQ(failing_new::Failed(), 1u) << skip;
        failing_new::FailLargeArrays(0, 0, 0);
        FILTER_STATE state = State_Running;
        EXPECT_EQ(rig.filter->GetState(0, &state), S_OK) << skip;
        EXPECT_EQ(state, State_Stopped) << skip;
        TestSample sample(Idr(), 0, kFrame, true);
        EXPECT_EQ(pin->Receive(&sample), VFW_E_WRONG_STATE) << skip;
        EXPECT_EQ(rig.filter->Pause(), S_OK) << skip << ": with memory the filter starts";
    }
}

// The output pin's buffers are committed last, after the inputs have become active. When they cannot
// be had, Pause fails and leaves the filter as it found it: stopped, with no worker taking samples and
// nothing written; the next Pause, directly or after a Stop, records a whole file.
TEST(OutputMemory, FailedPauseLeavesTheFilterStopped) {
    constexpr std::size_t kPool =
        static_cast<std::size_t>(CISOMMOPin::kBufferSize) * CISOMMOPin::kBufferCount;
    for (const bool stopBetween : {false, true}) {
        const char* name = stopBetween ? "Stop, then Pause" : "Pause again";
        MuxRig rig;
        CISOMMIPin* pin = rig.Connect(VideoType("H264"));
        ASSERT_NE(pin, nullptr) << name;
        ASSERT_EQ(rig.ConnectOutput(), S_OK) << name;
        failing_new::FailLargeArrays(kPool, 0, 1000);
        EXPECT_EQ(rig.Start(), E_OUTOFMEMORY) << name;
        EXPECT_GT(failing_new::Failed(), 0u) << name;
        failing_new::FailLargeArrays(0, 0, 0);
        FILTER_STATE state = State_Running;
        EXPECT_EQ(rig.filter->GetState(0, &state), S_OK) << name;
        EXPECT_EQ(state, State_Stopped) << name;
        const std::vector<std::uint8_t> unit = Idr();
        EXPECT_EQ(rig.filter->Engine().SubmitSample({.trackId = 1,
                                                     .kind = pin->Stream().kind,
                                                     .syncPoint = 1,
                                                     .stopTime = kFrame,
                                                     .bytes = unit.data(),
                                                     .size = static_cast<std::uint32_t>(unit.size())}),
                  E_FAIL)
            << name << ": no worker takes samples";
        if (stopBetween) {
            EXPECT_EQ(rig.Stop(), S_OK) << name;
        }
        EXPECT_EQ(rig.File().Size(), 0u) << name;

        ASSERT_EQ(rig.Start(), S_OK) << name;
        for (REFERENCE_TIME i = 0; i < 5; ++i) {
            TestSample sample(i == 0 ? Idr() : PFrame(), i * kFrame, (i + 1) * kFrame, i == 0);
            EXPECT_EQ(pin->Receive(&sample), S_OK) << name;
        }
        EXPECT_EQ(pin->EndOfStream(), S_OK) << name;
        EXPECT_EQ(rig.Stop(), S_OK) << name;
        EXPECT_EQ(StoredSamples(pin).size(), 5u) << name;
        const std::vector<std::uint8_t> file = rig.File().Bytes();
        std::vector<std::string> top;
        for (const BoxSpan& box : Boxes(file)) top.push_back(box.type);
        EXPECT_NE(std::find(top.begin(), top.end(), "moov"), top.end()) << name;
        EXPECT_NE(std::find(top.begin(), top.end(), "mdat"), top.end()) << name;
    }
}

}  // namespace
