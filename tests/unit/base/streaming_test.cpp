/*
 * Tests streaming between a source and a sink filter joined by the Chain helper. Samples pushed to
 * the source pin are copied into allocator buffers and delivered by a worker, and the sink pin
 * records what arrives for the tests to compare. The filter state controls the flow: Pause commits
 * the allocator, and Stop decommits it and releases a blocked source. ReceiveChecks leaves out the
 * worker and calls the input pin's Receive directly to test its checks one at a time. Connect has
 * to come before Pause or Run where data is to flow.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_filters.h"

namespace {

using namespace std::chrono_literals;

TEST(Streaming, DeliversSamplesWithTheirTimesAndFlags) {
    Chain chain;
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    FILTER_STATE state{};
    EXPECT_EQ(chain.sink->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);

    const std::vector<ScriptedSample> script = {
        {0, 400000, true, {1, 2, 3}},
        {400000, 800000, false, {4, 5}},
        {800000, -1, false, {6}},  // start only
        {-1, -1, true, {}},        // no time stamps, empty
    };
    chain.source->pin.Push(script);
    // Waiting for the end of stream means that all samples have arrived before the records are
    // read.
    ASSERT_TRUE(chain.sink->pin.WaitForEndOfStream(1));
    const std::vector<HRESULT> results = chain.source->pin.Join();
    // Four samples give five results; the last belongs to the end of stream. In the starved case
    // below, where no end of stream arrives, three samples give three results.
    EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_OK, S_OK, S_OK, S_OK}));

    const std::vector<ReceivedSample> got = chain.sink->pin.Samples();
    ASSERT_EQ(got.size(), script.size());
    // One entry per scripted sample: two with both times, one with a start only, one without
    // times.
    const HRESULT timeResults[] = {S_OK, S_OK, VFW_S_NO_STOP_TIME, VFW_E_SAMPLE_TIME_NOT_SET};
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].checks, S_OK);
        EXPECT_EQ(got[i].timeResult, timeResults[i]);
        if (script[i].start >= 0) {
            EXPECT_EQ(got[i].start, script[i].start);
            // A sample without a stop time reports start + 1, so the third one reads 800000 to
            // 800001. The fourth has no times and is skipped.
            EXPECT_EQ(got[i].stop, script[i].stop >= 0 ? script[i].stop : script[i].start + 1);
        }
        EXPECT_EQ(got[i].sync, script[i].sync);
        EXPECT_EQ(got[i].bytes, script[i].bytes);
    }
}

TEST(Streaming, PauseCommitsAndStopDecommitsTheAllocator) {
    Chain chain;
    ASSERT_EQ(chain.Connect(), S_OK);
    IMediaSample* sample = nullptr;
    // Connecting chooses the allocator but does not commit it, so no buffer can be had before
    // Pause.
    EXPECT_EQ(chain.source->pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    ASSERT_EQ(chain.Pause(), S_OK);
    ASSERT_EQ(chain.source->pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sample->GetSize(), chain.source->pin.bufferSize);
    // The buffer goes back before Stop, so the test holds nothing when the allocator is
    // decommitted.
    sample->Release();
    ASSERT_EQ(chain.Stop(), S_OK);
    EXPECT_EQ(chain.source->pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

TEST(Streaming, UsesTheReceivingPinsAllocator) {
    Chain chain;
    ASSERT_EQ(chain.Connect(), S_OK);
    ComPtr<IMemAllocator> offered;
    ASSERT_EQ(chain.sink->pin.GetAllocator(offered.Out()), S_OK);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(offered->GetProperties(&props), S_OK);
    // The sink's allocator shows the sizes the source asked for, so the negotiation took place on
    // this allocator and not on one of the source's own.
    EXPECT_EQ(props.cBuffers, chain.source->pin.buffers);
    EXPECT_EQ(props.cbBuffer, chain.source->pin.bufferSize);
}

TEST(Streaming, StarvedSourceBlocksUntilStopReleasesIt) {
    Chain chain;
    // Set before streaming starts, so the first sample is already held.
    chain.sink->pin.holdSamples = true;
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    chain.source->pin.Push({{0, 1, true, {1}}, {1, 2, false, {2}}, {2, 3, false, {3}}});
    // Two buffers: the third GetDeliveryBuffer waits for a sample the sink never gives back.
    for (int i = 0; i < 200 && chain.sink->pin.Samples().size() < 2; ++i) {
        // Polls for at most 200 times 5 ms, about one second, so a broken chain fails the check
        // below instead of hanging.
        std::this_thread::sleep_for(5ms);
    }
    // Gives a wrongly delivered third sample time to show up.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(chain.sink->pin.Samples().size(), 2u);
    // Stop has to come before Join: the worker is waiting for a buffer, and only the decommit ends
    // that wait, with VFW_E_NOT_COMMITTED as its result.
    ASSERT_EQ(chain.Stop(), S_OK);
    EXPECT_EQ(chain.source->pin.Join(), (std::vector<HRESULT>{S_OK, S_OK, VFW_E_NOT_COMMITTED}));
    // After the failed buffer request the worker sends no end of stream.
    EXPECT_EQ(chain.sink->pin.EndOfStreamCount(), 0);
}

TEST(Streaming, ReleasingAHeldSampleUnblocksTheSource) {
    Chain chain;
    // Set before Connect, because the buffer count is agreed during the connection.
    chain.source->pin.buffers = 1;
    chain.sink->pin.holdSamples = true;
    ASSERT_EQ(chain.Connect(), S_OK);
    ASSERT_EQ(chain.Run(), S_OK);
    chain.source->pin.Push({{0, 1, true, {1}}, {1, 2, false, {2}}});
    for (int i = 0; i < 200 && chain.sink->pin.Samples().empty(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(chain.sink->pin.Samples().size(), 1u);
    // Holding is switched off first, as the second sample can arrive as soon as the held one is
    // released and would otherwise be held too.
    chain.sink->pin.holdSamples = false;
    chain.sink->pin.ReleaseHeld();
    ASSERT_TRUE(chain.sink->pin.WaitForEndOfStream(1));
    EXPECT_EQ(chain.sink->pin.Samples().size(), 2u);
}

// A sample taken from the connected allocator for driving the sink's Receive directly.
class ReceiveChecks : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(chain.Connect(), S_OK);
        // Pause both commits the allocator and takes the sink out of the stopped state, so a plain
        // Receive succeeds at the start of each test.
        ASSERT_EQ(chain.Pause(), S_OK);
        ASSERT_EQ(chain.source->pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
    }
    // Runs before the chain is destroyed, so the sample returns to an allocator that still exists.
    void TearDown() override {
        if (sample != nullptr) {
            sample->Release();
        }
    }
    // The qualified name skips virtual dispatch, so the answer is that of the base class without
    // the test pin's override.
    HRESULT Receive() { return chain.sink->pin.CBaseInputPin::Receive(sample); }

    Chain chain;
    IMediaSample* sample = nullptr;
};

TEST_F(ReceiveChecks, StoppedOrUnconnectedIsTheWrongState) {
    EXPECT_EQ(Receive(), S_OK);
    ASSERT_EQ(chain.sink->Stop(), S_OK);
    EXPECT_EQ(Receive(), VFW_E_WRONG_STATE);

    SinkFilter* loose = new SinkFilter;
    ComPtr<IBaseFilter> looseRef;
    loose->NonDelegatingQueryInterface(IID_IBaseFilter, looseRef.OutVoid());
    // Paused but not connected, so only the missing connection can explain the wrong state.
    ASSERT_EQ(loose->Pause(), S_OK);
    EXPECT_EQ(loose->pin.CBaseInputPin::Receive(sample), VFW_E_WRONG_STATE);
    // The pointer is checked before the state, as this pin would fail the state check too.
    EXPECT_EQ(loose->pin.CBaseInputPin::Receive(nullptr), E_POINTER);
    loose->Stop();
}

TEST_F(ReceiveChecks, FlushingAnswersFalseUntilEndFlush) {
    ASSERT_EQ(chain.source->pin.DeliverBeginFlush(), S_OK);
    EXPECT_TRUE(chain.sink->pin.IsFlushing());
    EXPECT_EQ(Receive(), S_FALSE);
    ASSERT_EQ(chain.source->pin.DeliverEndFlush(), S_OK);
    EXPECT_EQ(Receive(), S_OK);
    // Flushing is noticed before the state: a stopped pin that is flushing still answers S_FALSE.
    chain.sink->Stop();
    EXPECT_EQ(Receive(), VFW_E_WRONG_STATE);
    chain.sink->pin.BeginFlush();
    EXPECT_EQ(Receive(), S_FALSE);
}

// A sample can carry a new media type. One the sink refuses gives an error to the caller, an end
// of stream on the pin and an abort event to the graph.
TEST_F(ReceiveChecks, RefusedTypeChangeEndsTheStream) {
    CMediaType audio = AudioType();
    ASSERT_EQ(sample->SetMediaType(&audio), S_OK);
    EXPECT_EQ(Receive(), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(chain.sink->pin.EndOfStreamCount(), 1);
    const std::vector<GraphEvent> events = chain.graph.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, EC_ERRORABORT);
    EXPECT_EQ(events[0].param1, static_cast<LONG_PTR>(VFW_E_TYPE_NOT_ACCEPTED));

    // The pin now reports the run-time error until a flush or a new activation clears it.
    ASSERT_EQ(sample->SetMediaType(nullptr), S_OK);
    EXPECT_EQ(Receive(), VFW_E_RUNTIME_ERROR);
    chain.sink->pin.BeginFlush();
    chain.sink->pin.EndFlush();
    EXPECT_EQ(Receive(), S_OK);
}

TEST_F(ReceiveChecks, AcceptedTypeChangeKeepsTheConnectionType) {
    CMediaType other = VideoType(MEDIASUBTYPE_MPEG2_VIDEO);
    ASSERT_EQ(sample->SetMediaType(&other), S_OK);
    EXPECT_EQ(Receive(), S_OK);
    EXPECT_EQ(chain.sink->pin.EndOfStreamCount(), 0);
    EXPECT_TRUE(chain.graph.Events().empty());
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(chain.sink->pin.ConnectionMediaType(&mt), S_OK);
    // The sample carried MPEG-2 but the connection still reports H264: accepting a type on a
    // sample does not rewrite the connection.
    EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_H264);
    // The returned type owns its format block, so the caller frees it.
    FreeMediaType(mt);
}

TEST_F(ReceiveChecks, ReceiveMultipleStopsAtTheFirstRefusal) {
    IMediaSample* second = nullptr;
    // Takes another buffer while the fixture still holds the first, so this needs an allocator
    // with at least two.
    ASSERT_EQ(chain.source->pin.GetDeliveryBuffer(&second, nullptr, nullptr, 0), S_OK);
    CMediaType audio = AudioType();
    second->SetMediaType(&audio);
    IMediaSample* batch[3] = {sample, second, sample};
    LONG processed = -1;
    EXPECT_EQ(chain.sink->pin.ReceiveMultiple(batch, 3, &processed), VFW_E_INVALIDMEDIATYPE);
    // Counts only accepted samples: the first passes, the second is refused and the third is never
    // tried.
    EXPECT_EQ(processed, 1);
    // The test pin also records the refused sample, hence 2 here against 1 processed.
    EXPECT_EQ(chain.sink->pin.Samples().size(), 2u);
    second->Release();
}

TEST(Streaming, ThroughTheGraphEventSink) {
    Chain chain;
    const std::vector<GraphEvent> none = chain.graph.Events();
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(chain.sink->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
    const std::vector<GraphEvent> events = chain.graph.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, EC_COMPLETE);
    // Completion names the filter that completed.
    EXPECT_EQ(events[0].param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(chain.sink)));

    FILTER_INFO info{};
    ASSERT_EQ(chain.sink->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"sink");
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&chain.graph));
    // QueryFilterInfo returns the graph with a reference that belongs to the caller.
    info.pGraph->Release();

    // Leaving the graph takes away both the event sink and the name, so later events have no
    // receiver.
    chain.sink->JoinFilterGraph(nullptr, nullptr);
    EXPECT_EQ(chain.sink->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);
    ASSERT_EQ(chain.sink->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(info.achName[0], 0);
}

TEST(Streaming, EndOfStreamAndSegmentsTravelDownstream) {
    Chain chain;
    EXPECT_EQ(chain.source->pin.DeliverEndOfStream(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(chain.source->pin.DeliverNewSegment(0, 10, 1.0), VFW_E_NOT_CONNECTED);
    IMediaSample* none = nullptr;
    // The connection is checked before the sample, so a null sample gives the same answer here.
    EXPECT_EQ(chain.source->pin.Deliver(none), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(chain.Connect(), S_OK);
    EXPECT_EQ(chain.source->pin.DeliverNewSegment(100, 200, 2.0), S_OK);
    // The segment values are kept by the receiving pin, where later code can read them.
    EXPECT_EQ(chain.sink->pin.CurrentStartTime(), 100);
    EXPECT_EQ(chain.sink->pin.CurrentStopTime(), 200);
    EXPECT_EQ(chain.sink->pin.CurrentRate(), 2.0);
    EXPECT_EQ(chain.source->pin.DeliverEndOfStream(), S_OK);
    EXPECT_EQ(chain.sink->pin.EndOfStreamCount(), 1);
    // Notifications go downstream only.
    EXPECT_EQ(chain.source->pin.EndOfStream(), E_UNEXPECTED);
    EXPECT_EQ(chain.source->pin.BeginFlush(), E_UNEXPECTED);
}

TEST(FilterState, RunFromStoppedPausesFirstAndStopDeactivates) {
    Chain chain;
    ASSERT_EQ(chain.Connect(), S_OK);
    FILTER_STATE state{};
    ASSERT_EQ(chain.source->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    ASSERT_EQ(chain.Pause(), S_OK);
    chain.source->GetState(0, &state);
    EXPECT_EQ(state, State_Paused);
    ASSERT_EQ(chain.Run(), S_OK);
    chain.source->GetState(0, &state);
    EXPECT_EQ(state, State_Running);
    ASSERT_EQ(chain.Stop(), S_OK);
    chain.source->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);

    // Straight from Stopped to Running commits the allocator on the way.
    ASSERT_EQ(chain.sink->Run(5), S_OK);
    ASSERT_EQ(chain.source->Run(5), S_OK);
    IMediaSample* sample = nullptr;
    // Getting a buffer proves that the allocator was committed although the test never called
    // Pause here.
    ASSERT_EQ(chain.source->pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
    sample->Release();
}

TEST(FilterState, NoClockUntilOneIsSetAndTheClassId) {
    Chain chain;
    // Starts as a non-null value that is never dereferenced, so the null below must have been
    // written by GetSyncSource.
    IReferenceClock* clock = reinterpret_cast<IReferenceClock*>(0x1);
    ASSERT_EQ(chain.sink->GetSyncSource(&clock), S_OK);
    EXPECT_EQ(clock, nullptr);
    CLSID clsid{};
    ASSERT_EQ(chain.sink->GetClassID(&clsid), S_OK);
    EXPECT_EQ(chain.sink->QueryVendorInfo(nullptr), E_NOTIMPL);
}

}  // namespace
