/*
 * Runs the filter graph manager through its COM interfaces, with small source, pass-through and
 * sink filters in place of real ones. The fixture creates the graph; tests add filters, connect
 * their pins, change state through the control interface and read results from the event
 * interface. The filters write their state changes to one shared log, which shows the order in
 * which the graph called them. Filters and connections can be changed only while the graph is
 * stopped, and samples and completion events arrive from running sources, so those tests wait with
 * a timeout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_test_filters.h"
#include "platform/dshow.h"

namespace {

// A graph made as an application makes one, with its control and event interfaces.
class GraphTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.OutVoid()),
                  S_OK);
        ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.OutVoid()), S_OK);
        ASSERT_EQ(graph->QueryInterface(IID_IMediaEventEx, events.OutVoid()), S_OK);
    }
    void TearDown() override {
        // control is null if SetUp failed early. Stopping comes first so that no source is still
        // pushing when the filters are released, and the interfaces must be gone before
        // CoUninitialize.
        if (control.get() != nullptr) control->Stop();
        events.Reset();
        control.Reset();
        graph.Reset();
        CoUninitialize();
    }

    // Adds a filter the graph then owns (the test keeps a plain pointer).
    template <typename F>
    F* Add(F* filter, const char16_t* name) {
        // The temporary reference ends with this function and leaves the graph's as the only one.
        // The returned plain pointer is therefore good only while the filter stays in the graph. A
        // duplicate name also counts as success here.
        ComPtr<IBaseFilter> base(AsBaseFilter(filter));
        EXPECT_TRUE(SUCCEEDED(graph->AddFilter(base.get(), name)));
        return filter;
    }

    HRESULT Connect(CBasePin* out, CBasePin* in, const AM_MEDIA_TYPE* pmt = nullptr) {
        return graph->ConnectDirect(out, in, pmt);
    }

    // Filters hold a pointer to the log. Members are destroyed in reverse order, so being declared
    // first makes it outlive the graph and the filters in it.
    StateLog log;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
};

TEST_F(GraphTest, InterfacesShareOneIdentity) {
    ComPtr<IUnknown> a, b, c;
    ASSERT_EQ(graph->QueryInterface(IID_IUnknown, a.OutVoid()), S_OK);
    ASSERT_EQ(events->QueryInterface(IID_IUnknown, b.OutVoid()), S_OK);
    ASSERT_EQ(control->QueryInterface(IID_IUnknown, c.OutVoid()), S_OK);
    // COM requires every interface of an object to return the same IUnknown pointer; comparing
    // those pointers is the way to tell whether two interfaces belong to one object.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.get(), c.get());
    ComPtr<IMediaEventSink> sink;
    ComPtr<IMediaFilter> filter;
    EXPECT_EQ(control->QueryInterface(IID_IMediaEventSink, sink.OutVoid()), S_OK);
    EXPECT_EQ(events->QueryInterface(IID_IMediaFilter, filter.OutVoid()), S_OK);
    EXPECT_EQ(filter->SetSyncSource(nullptr), S_OK);
    ComPtr<IStream> none;
    EXPECT_EQ(graph->QueryInterface(IID_IStream, none.OutVoid()), E_NOINTERFACE);
    // A failed QueryInterface must also clear the output pointer.
    EXPECT_EQ(none.get(), nullptr);
    ComPtr<IUnknown> aggregated;
    ComPtr<IUnknown> outer;
    graph->QueryInterface(IID_IUnknown, outer.OutVoid());
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, outer.get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               aggregated.OutVoid()),
              CLASS_E_NOAGGREGATION);
}

TEST_F(GraphTest, AddFilterJoinsTheGraphUnderAUniqueName) {
    CollectSink* first = Add(new CollectSink("sink", &log), u"Writer");
    auto* second = new CollectSink("sink2", &log);
    ComPtr<IBaseFilter> secondBase(AsBaseFilter(second));
    // This is a success code: the filter has joined, but under a changed name, which is read back
    // further down.
    EXPECT_EQ(graph->AddFilter(secondBase.get(), u"Writer"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(graph->AddFilter(secondBase.get(), u"Again"), E_INVALIDARG);  // already in the graph

    FILTER_INFO info{};
    ASSERT_EQ(first->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"Writer");
    // The filter may hold a different interface of the graph, so the two are compared by their
    // IUnknown and not directly.
    ComPtr<IUnknown> graphIdentity, joinedIdentity;
    graph->QueryInterface(IID_IUnknown, graphIdentity.OutVoid());
    ASSERT_NE(info.pGraph, nullptr);
    info.pGraph->QueryInterface(IID_IUnknown, joinedIdentity.OutVoid());
    // QueryFilterInfo adds a reference to pGraph, so each successful call is paired with a
    // release.
    info.pGraph->Release();
    EXPECT_EQ(graphIdentity.get(), joinedIdentity.get());

    ASSERT_EQ(second->QueryFilterInfo(&info), S_OK);
    const std::u16string renamed(info.achName);
    info.pGraph->Release();
    EXPECT_NE(renamed, u"Writer");

    ComPtr<IBaseFilter> found;
    ASSERT_EQ(graph->FindFilterByName(renamed.c_str(), found.Out()), S_OK);
    EXPECT_EQ(found.get(), secondBase.get());
    EXPECT_EQ(graph->FindFilterByName(u"Nobody", found.Out()), VFW_E_NOT_FOUND);
    // The earlier match must not remain in the output after a failed search.
    EXPECT_EQ(found.get(), nullptr);
    EXPECT_EQ(graph->AddFilter(nullptr, u"x"), E_POINTER);
}

TEST_F(GraphTest, EnumFiltersListsEveryFilterOnce) {
    Add(new PushSource("src", &log, 0), u"Source");
    Add(new CollectSink("sink", &log), u"Sink");
    Add(new PassFilter("pass", &log), nullptr);
    ComPtr<IEnumFilters> filters;
    ASSERT_EQ(graph->EnumFilters(filters.Out()), S_OK);
    std::vector<std::u16string> names;
    IBaseFilter* batch[2] = {};
    ULONG fetched = 0;
    HRESULT hr = S_OK;
    do {
        // Three filters in batches of two: the first call returns two and S_OK, the second returns
        // one and S_FALSE. The short batch still holds a filter, which is why hr is tested only
        // after the loop body has handled it.
        hr = filters->Next(2, batch, &fetched);
        for (ULONG i = 0; i < fetched; ++i) {
            FILTER_INFO info{};
            batch[i]->QueryFilterInfo(&info);
            if (info.pGraph != nullptr) info.pGraph->Release();
            names.emplace_back(info.achName);
            batch[i]->Release();
        }
    } while (hr == S_OK);
    EXPECT_EQ(hr, S_FALSE);
    // Filters are listed in the order they were added, and the one added without a name was given
    // "Filter".
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Source", u"Sink", u"Filter"}));
    EXPECT_EQ(filters->Reset(), S_OK);
    // Skipping exactly to the end succeeds; only a step beyond it gives S_FALSE.
    EXPECT_EQ(filters->Skip(3), S_OK);
    EXPECT_EQ(filters->Skip(1), S_FALSE);
    ComPtr<IEnumFilters> clone;
    filters->Reset();
    filters->Skip(1);
    // A clone takes over the current position. After one skip its next filter is the second,
    // "Sink".
    ASSERT_EQ(filters->Clone(clone.Out()), S_OK);
    IBaseFilter* next = nullptr;
    // The count may be omitted only when a single item is requested.
    ASSERT_EQ(clone->Next(1, &next, nullptr), S_OK);
    FILTER_INFO info{};
    next->QueryFilterInfo(&info);
    info.pGraph->Release();
    next->Release();
    EXPECT_EQ(std::u16string(info.achName), u"Sink");
}

TEST_F(GraphTest, RemoveFilterDisconnectsAndLeavesTheGraph) {
    auto* source = Add(new PushSource("src", &log, 0), u"Source");
    auto* sink = Add(new CollectSink("sink", &log), u"Sink");
    ASSERT_EQ(Connect(&source->pin, &sink->pin), S_OK);
    // Keeps the sink alive after its removal so that it can still be examined.
    ComPtr<IBaseFilter> sinkBase(AsBaseFilter(sink));
    ASSERT_EQ(graph->RemoveFilter(sinkBase.get()), S_OK);
    // The one reference left is sinkBase, so both the graph and the other pin have let go.
    EXPECT_EQ(RefCount(sinkBase.get()), 1u);
    EXPECT_FALSE(source->pin.IsConnected());
    EXPECT_FALSE(sink->pin.IsConnected());
    FILTER_INFO info{};
    sink->QueryFilterInfo(&info);
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(graph->RemoveFilter(sinkBase.get()), VFW_E_NOT_FOUND);
}

TEST_F(GraphTest, ReleasingTheGraphReleasesItsFilters) {
    auto* sink = new CollectSink("sink", &log);
    ComPtr<IBaseFilter> sinkBase(AsBaseFilter(sink));
    ASSERT_EQ(graph->AddFilter(sinkBase.get(), u"Sink"), S_OK);
    // One reference is held by sinkBase and one by the graph.
    EXPECT_EQ(RefCount(sinkBase.get()), 2u);
    // All three interfaces belong to one object, which is destroyed only when the last of them is
    // released. The sink is then left with a single reference and no graph.
    events.Reset();
    control.Reset();
    graph.Reset();
    EXPECT_EQ(RefCount(sinkBase.get()), 1u);
    FILTER_INFO info{};
    sink->QueryFilterInfo(&info);
    EXPECT_EQ(info.pGraph, nullptr);
}

TEST_F(GraphTest, ConnectDirectNegotiatesThroughThePins) {
    auto* source = Add(new PushSource("src", &log, 0), u"Source");
    auto* sink = Add(new CollectSink("sink", &log), u"Sink");
    auto* audioSink = Add(new CollectSink("audio", &log), u"AudioSink");
    // The source offers video, so this sink refuses whatever is proposed, and the failed attempt
    // must leave the source free for the next one.
    audioSink->pin.acceptedMajor = MEDIATYPE_Audio;

    EXPECT_TRUE(FAILED(Connect(&source->pin, &audioSink->pin)));
    EXPECT_FALSE(source->pin.IsConnected());
    const CMediaType audio = AudioType();
    EXPECT_TRUE(FAILED(Connect(&source->pin, &sink->pin, &audio)));  // the source cannot produce it

    ASSERT_EQ(graph->Connect(&source->pin, &sink->pin), S_OK);
    AM_MEDIA_TYPE agreed{};
    ASSERT_EQ(sink->pin.ConnectionMediaType(&agreed), S_OK);
    EXPECT_TRUE(agreed.majortype == MEDIATYPE_Video);
    EXPECT_TRUE(agreed.subtype == MEDIASUBTYPE_H264);
    // ConnectionMediaType hands out a copy whose format block belongs to the caller.
    FreeMediaType(agreed);
    EXPECT_EQ(Connect(&source->pin, &sink->pin), VFW_E_ALREADY_CONNECTED);

    // Disconnect touches the one pin it is given, as the real manager does.
    EXPECT_EQ(graph->Disconnect(&source->pin), S_OK);
    EXPECT_FALSE(source->pin.IsConnected());
    EXPECT_TRUE(sink->pin.IsConnected());
    EXPECT_EQ(graph->Disconnect(&sink->pin), S_OK);
}

TEST_F(GraphTest, ConnectDirectChecksDirectionsAndMembership) {
    auto* source = Add(new PushSource("src", &log, 0), u"Source");
    auto* sink = Add(new CollectSink("sink", &log), u"Sink");
    auto* stranger = new CollectSink("stranger", &log);
    // The graph never owns this filter, so this reference is what keeps it alive and later frees
    // it.
    ComPtr<IBaseFilter> strangerRef(AsBaseFilter(stranger));
    EXPECT_EQ(Connect(&sink->pin, &source->pin), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(Connect(&source->pin, &stranger->pin), VFW_E_NOT_IN_GRAPH);
    EXPECT_EQ(Connect(nullptr, &sink->pin), E_POINTER);
    EXPECT_FALSE(source->pin.IsConnected());
}

TEST_F(GraphTest, ReconnectKeepsTheConnection) {
    auto* source = Add(new PushSource("src", &log, 0), u"Source");
    auto* sink = Add(new CollectSink("sink", &log), u"Sink");
    // Reconnect accepts either pin of a connection, here the input, but needs an existing
    // connection to work on.
    EXPECT_EQ(graph->Reconnect(&sink->pin), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(Connect(&source->pin, &sink->pin), S_OK);
    EXPECT_EQ(graph->Reconnect(&sink->pin), S_OK);
    EXPECT_TRUE(source->pin.IsConnected());
    EXPECT_TRUE(sink->pin.IsConnected());
}

TEST_F(GraphTest, StateChangesRunFromDownstreamUpstream) {
    // Added upstream first, so the order cannot come from the list alone.
    auto* source = Add(new PushSource("src", &log, 0), u"Source");
    auto* pass = Add(new PassFilter("pass", &log), u"Pass");
    auto* sink = Add(new CollectSink("sink", &log), u"Sink");
    ASSERT_EQ(Connect(&source->pin, &pass->in), S_OK);
    ASSERT_EQ(Connect(&pass->out, &sink->pin), S_OK);

    ASSERT_EQ(control->Run(), S_OK);
    // From stopped, the graph first pauses every filter and only then runs them. Within each pass
    // the sink comes first, so that it is ready to receive before the source begins to push.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"sink:Pause", "pass:Pause", "src:Pause", "sink:Run",
                                                    "pass:Run", "src:Run"}));
    // -1 is no valid state, so a GetState that writes nothing is noticed.
    OAFilterState state = -1;
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_EQ(control->Pause(), S_OK);
    // Going from running to paused takes a single pass. Take empties the log, so each list holds
    // only the calls since the previous one.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"sink:Pause", "pass:Pause", "src:Pause"}));
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"sink:Stop", "pass:Stop", "src:Stop"}));
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

TEST_F(GraphTest, StructureCannotChangeWhileActive) {
    auto* source = Add(new PushSource("src", &log, 0), u"Source");
    auto* sink = Add(new CollectSink("sink", &log), u"Sink");
    // Pausing is enough to lock the structure; the graph need not be running.
    ASSERT_EQ(control->Pause(), S_OK);
    EXPECT_EQ(Connect(&source->pin, &sink->pin), VFW_E_NOT_STOPPED);
    ComPtr<IBaseFilter> sinkBase(AsBaseFilter(sink));
    EXPECT_EQ(graph->RemoveFilter(sinkBase.get()), VFW_E_NOT_STOPPED);
    auto* late = new CollectSink("late", &log);
    ComPtr<IBaseFilter> lateBase(AsBaseFilter(late));
    EXPECT_EQ(graph->AddFilter(lateBase.get(), u"Late"), VFW_E_NOT_STOPPED);
}

TEST_F(GraphTest, SamplesFlowWithoutAClockAndCompletionIsReported) {
    constexpr int kSamples = 50;
    auto* source = Add(new PushSource("src", &log, kSamples), u"Source");
    auto* pass = Add(new PassFilter("pass", &log), u"Pass");
    auto* sink = Add(new CollectSink("sink", &log), u"Sink");
    ASSERT_EQ(Connect(&source->pin, &pass->in), S_OK);
    ASSERT_EQ(Connect(&pass->out, &sink->pin), S_OK);

    LONG code = 0;
    // Waiting makes sense only in a running graph and is refused before Run, even with a zero
    // timeout.
    EXPECT_EQ(events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    const std::vector<REFERENCE_TIME> starts = sink->pin.Starts();
    ASSERT_EQ(starts.size(), static_cast<size_t>(kSamples));
    // The stamps are in units of 100 ns, so samples are 40 ms apart and the last starts at 1.96 s.
    // The sink gets all of them in order through the pass filter.
    for (int i = 0; i < kSamples; ++i) EXPECT_EQ(starts[i], i * 400000LL);

    LONG_PTR p1 = 0, p2 = 0;
    // WaitForCompletion does not take the event out of the queue, so the application can still
    // fetch it once. The next call finds the queue empty and gives up after 10 ms.
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(p1, S_OK);
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 10), E_ABORT);
}

TEST_F(GraphTest, CompletionWaitsForEverySink) {
    auto* videoSource = Add(new PushSource("vsrc", &log, 3), u"Video");
    auto* videoSink = Add(new CollectSink("vsink", &log), u"VideoSink");
    auto* audioSource = Add(new PushSource("asrc", &log, 3), u"Audio");
    auto* audioSink = Add(new CollectSink("asink", &log), u"AudioSink");
    Add(new CollectSink("idle", &log), u"Unconnected");  // no input connected: not a sink
    // This sink receives its stream but stays silent at the end, which lets the test decide when
    // the second report is made.
    audioSink->pin.reportsCompletion = false;
    ASSERT_EQ(Connect(&videoSource->pin, &videoSink->pin), S_OK);
    ASSERT_EQ(Connect(&audioSource->pin, &audioSink->pin), S_OK);

    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    // The video sink has had time to report, but one of two connected sinks is not enough. The
    // timeout gives E_ABORT and a zero code.
    EXPECT_EQ(events->WaitForCompletion(200, &code), E_ABORT);
    EXPECT_EQ(code, 0);
    // A second report from the same sink does not stand in for the missing one.
    videoSink->Send(EC_COMPLETE, S_OK, 0);
    EXPECT_EQ(events->WaitForCompletion(50, &code), E_ABORT);
    audioSink->Send(EC_COMPLETE, S_OK, 0);
    ASSERT_EQ(events->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    LONG_PTR p1 = 0, p2 = 0;
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // Both sinks' reports were merged into the one event fetched above.
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);  // exactly one for the application

    // A new run counts again from the start.
    ASSERT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    // The audio sink is silent again. If its report from the first run still counted, this wait
    // would complete instead of timing out.
    EXPECT_EQ(events->WaitForCompletion(200, &code), E_ABORT);
}

TEST_F(GraphTest, OtherEventsArriveInOrderAndAbortEndsTheWait) {
    auto* source = Add(new PushSource("src", &log, 0), u"Source");
    auto* sink = Add(new CollectSink("sink", &log), u"Sink");
    sink->pin.reportsCompletion = false;
    ASSERT_EQ(Connect(&source->pin, &sink->pin), S_OK);
    OAEVENT handle = 0;
    ASSERT_EQ(events->GetEventHandle(&handle), S_OK);
    // The handle belongs to the graph, so the test only waits on it and does not close it. A
    // timeout of 0 polls its state.
    const HANDLE signal = reinterpret_cast<HANDLE>(handle);
    EXPECT_EQ(WaitForSingleObject(signal, 0), WAIT_TIMEOUT);

    ASSERT_EQ(control->Run(), S_OK);
    sink->Send(0x91A0, 112, 0);
    sink->Send(EC_ERRORABORT, E_FAIL, 0);
    EXPECT_EQ(WaitForSingleObject(signal, 0), WAIT_OBJECT_0);
    LONG code = 0;
    // The abort ends the wait although another event was queued before it. Neither is removed, so
    // the loop below finds both in the order they were sent.
    ASSERT_EQ(events->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);

    struct Expected {
        LONG code;
        LONG_PTR param1;
    };
    for (const Expected& e : {Expected{0x91A0, 112}, Expected{EC_ERRORABORT, E_FAIL}}) {
        LONG_PTR p1 = 0, p2 = 0;
        ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
        EXPECT_EQ(code, e.code);
        EXPECT_EQ(p1, e.param1);
        // Event parameters may own memory, so each fetched event is given back, even though these
        // hold plain numbers.
        EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
    }
    // The signal follows the queue: set while events are pending, cleared once the last has been
    // fetched.
    EXPECT_EQ(WaitForSingleObject(signal, 0), WAIT_TIMEOUT);
}

TEST_F(GraphTest, WithDefaultHandlingCancelledEveryCompletionPassesThrough) {
    auto* a = Add(new CollectSink("a", &log), u"A");
    auto* b = Add(new CollectSink("b", &log), u"B");
    EXPECT_EQ(events->CancelDefaultHandling(EC_COMPLETE), S_OK);
    // Only events that the graph handles itself can be cancelled, and an abort is not one of them.
    EXPECT_EQ(events->CancelDefaultHandling(EC_ERRORABORT), E_INVALIDARG);
    a->Send(EC_COMPLETE, S_OK, 0);
    b->Send(EC_COMPLETE, S_OK, 0);
    ComPtr<IBaseFilter> aBase(AsBaseFilter(a)), bBase(AsBaseFilter(b));
    for (IBaseFilter* expected : {aBase.get(), bBase.get()}) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        // With no merging there is one event for each sink, and the second parameter names the
        // filter that sent it.
        EXPECT_EQ(p2, reinterpret_cast<LONG_PTR>(expected));
    }
    EXPECT_EQ(events->RestoreDefaultHandling(EC_COMPLETE), S_OK);
}

TEST_F(GraphTest, StopWhileSourcesAreStillPushing) {
    // Far more samples than can be delivered in 20 ms, so Stop is sure to interrupt the source in
    // the middle of its stream.
    auto* source = Add(new PushSource("src", &log, 1000000), u"Source");
    auto* sink = Add(new CollectSink("sink", &log), u"Sink");
    ASSERT_EQ(Connect(&source->pin, &sink->pin), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    Sleep(20);
    ASSERT_EQ(control->Stop(), S_OK);
    // Counted right after Stop returns. The second pause gives a late sample time to show up, so
    // an equal count means that Stop waited for the streaming to end.
    const size_t received = sink->pin.Starts().size();
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, 1000000u);
    Sleep(20);
    EXPECT_EQ(sink->pin.Starts().size(), received);  // nothing arrives once stopped
}

}  // namespace

// Declared outside the unnamed namespace, since inside it the name would have internal linkage and
// could not refer to a definition elsewhere.
extern const CLSID kCollectSinkClsid;

namespace {

TEST_F(GraphTest, FilterCreatedByClassIdJoinsAndConnects) {
    // Registration must come first, because CoCreateInstance can create only a class it is able to
    // find by its id.
    ASSERT_EQ(RegisterModuleClassesInProcess(), S_OK);
    ComPtr<IBaseFilter> sink;
    ASSERT_EQ(
        CoCreateInstance(kCollectSinkClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, sink.OutVoid()),
        S_OK);
    ASSERT_EQ(graph->AddFilter(sink.get(), u"Created"), S_OK);
    auto* source = Add(new PushSource("src", &log, 4), u"Source");
    ComPtr<IPin> input;
    // The test knows this sink only as an IBaseFilter, so it looks up the input pin by its id
    // instead of using a member.
    ASSERT_EQ(sink->FindPin(u"In", input.Out()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(&source->pin, input.get(), nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    // Completion shows that the created sink took part in the run: it received the end of the
    // stream and reported it.
    ASSERT_EQ(events->WaitForCompletion(5000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
}

}  // namespace
