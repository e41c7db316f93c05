#include "filter/isommf.h"

#include <gtest/gtest.h>

#include <string>

#include "pins/stream_classifier.h"
#include "support/memory_file_sink.h"
#include "support/muxer_test.h"
#include "support/peer_filters.h"

namespace {

// Adds pin helpers to MuxerTest, which provides the filter under test, Keep and MakeType.
class FilterTest : public MuxerTest {
  protected:
    std::u16string PinName(int n) {
        CBasePin* pin = filter->GetPin(n);
        // A missing pin becomes a readable text, so the comparison fails with a message instead of
        // crashing on a null pointer.
        if (pin == nullptr) return u"<null>";
        return std::u16string(pin->Name().begin(), pin->Name().end());
    }

    // Connects an upstream source of `major` to input pin `n`.
    HRESULT ConnectInput(PeerSource*& source, int n, const GUID& major, const GUID& subtype) {
        // The source is handed back through the reference even if the connection fails, and the
        // caller passes it to Keep. The media type offered is the source pin's own.
        source = new PeerSource(MakeType(major, subtype));
        return source->pin.Connect(filter->GetPin(n), &source->pin.type);
    }
};

TEST_F(FilterTest, NewFilterShowsInputThenOutput) {
    EXPECT_EQ(filter->GetPinCount(), 2);
    EXPECT_EQ(PinName(0), u"Input");
    EXPECT_EQ(PinName(1), u"Output");
    // The output comes after the shown inputs, so its index moves as inputs appear; callers cannot
    // rely on a fixed number.
    EXPECT_EQ(filter->GetPin(1), static_cast<CBasePin*>(&filter->OutputPin()));
    EXPECT_FALSE(filter->GetPin(0)->IsConnected());
    EXPECT_EQ(filter->GetPin(2), nullptr);
}

TEST_F(FilterTest, PinCountsFollowConnectionsAndDisconnections) {
    PeerSource* video = nullptr;
    PeerSource* audio = nullptr;
    ASSERT_EQ(ConnectInput(video, 0, MEDIATYPE_Video, MEDIASUBTYPE_QVM4_H264), S_OK);
    Keep(video);
    // One connected input, one free input and the output make three.
    EXPECT_EQ(filter->GetPinCount(), 3);
    EXPECT_EQ(PinName(1), u"Input");
    EXPECT_FALSE(filter->GetPin(1)->IsConnected());
    EXPECT_EQ(PinName(2), u"Output");

    ASSERT_EQ(ConnectInput(audio, 1, MEDIATYPE_Audio, MEDIASUBTYPE_PCM), S_OK);
    Keep(audio);
    // Still three: the free input became the second connected one, and no further input follows
    // it.
    EXPECT_EQ(filter->GetPinCount(), 3);
    EXPECT_EQ(PinName(2), u"Output");
    EXPECT_EQ(filter->FindInputPin(true, 1), filter->InputPinAt(1));

    // Disconnecting the first input: it keeps its place and no further pin appears.
    CISOMMIPin* first = filter->InputPinAt(0);
    // Disconnect releases only the side it is called on, so a full disconnection takes a call on
    // each pin.
    ASSERT_EQ(video->pin.Disconnect(), S_OK);
    ASSERT_EQ(first->Disconnect(), S_OK);
    EXPECT_EQ(filter->GetPinCount(), 3);
    EXPECT_EQ(filter->GetPin(0), static_cast<CBasePin*>(first));
    EXPECT_FALSE(first->IsConnected());
    // The same pin is now found as the first unconnected one, without having changed its place in
    // the list.
    EXPECT_EQ(filter->FindInputPin(false, 0), first);
    EXPECT_EQ(filter->InputPinAt(3), nullptr);
    EXPECT_EQ(filter->GetPin(2), static_cast<CBasePin*>(&filter->OutputPin()));
}

TEST_F(FilterTest, FindInputPinCountsOnlyPinsInTheAskedState) {
    PeerSource* video = nullptr;
    ASSERT_EQ(ConnectInput(video, 0, MEDIATYPE_Video, MEDIASUBTYPE_QVM4_H264), S_OK);
    Keep(video);
    // The count is dropped; the call is made for its effect, and the lookups below expect a free
    // second input.
    filter->GetPinCount();
    EXPECT_EQ(filter->FindInputPin(true, 0), filter->InputPinAt(0));
    EXPECT_EQ(filter->FindInputPin(true, 1), nullptr);
    // The index counts within the asked state only: the second pin overall is number 0 among the
    // unconnected ones.
    EXPECT_EQ(filter->FindInputPin(false, 0), filter->InputPinAt(1));
    EXPECT_EQ(filter->FindInputPin(false, 1), nullptr);
}

TEST_F(FilterTest, AddInputPinAppendsAndMovesThePinVersion) {
    const int version = filter->GetPinVersion();
    CISOMMIPin* pin = nullptr;
    ASSERT_EQ(filter->AddInputPin(&pin), S_OK);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(filter->InputPinAt(1), pin);
    // Pin enumerators compare this version to notice that their list is out of date, so adding a
    // pin has to raise it.
    EXPECT_GT(filter->GetPinVersion(), version);
    EXPECT_EQ(filter->GetPinCount(), 2) << "two unconnected inputs still show as one";
}

TEST_F(FilterTest, SecondVideoConnectionIsRefusedAndTheFirstKeepsItsFlag) {
    PeerSource* first = nullptr;
    PeerSource* second = nullptr;
    ASSERT_EQ(ConnectInput(first, 0, MEDIATYPE_Video, MEDIASUBTYPE_QVM4_H264), S_OK);
    Keep(first);
    filter->GetPinCount();
    // The result is kept rather than asserted at once, so that the second source reaches Keep
    // before a check can leave the test.
    const HRESULT hr = ConnectInput(second, 1, MEDIATYPE_Video, FourccSubtype(Fourcc("HEVC")));
    Keep(second);
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_FALSE(filter->InputPinAt(1)->IsConnected());
    EXPECT_FALSE(second->pin.IsConnected());
    // The refused connection must not clear the flag that the first one set, or a third video
    // source could get in.
    EXPECT_TRUE(filter->RunState().filterLocked.videoPinConnected);
    EXPECT_EQ(filter->GetPinCount(), 3);

    // After the first goes, a new video connection is accepted.
    ASSERT_EQ(first->pin.Disconnect(), S_OK);
    // The flag falls once the filter's own input has been disconnected.
    ASSERT_EQ(filter->InputPinAt(0)->Disconnect(), S_OK);
    EXPECT_FALSE(filter->RunState().filterLocked.videoPinConnected);
    // Uses the source that was refused before, which shows that the failed attempt left both pins
    // usable.
    EXPECT_EQ(second->pin.Connect(filter->InputPinAt(1), &second->pin.type), S_OK);
    EXPECT_TRUE(filter->RunState().filterLocked.videoPinConnected);
}

TEST_F(FilterTest, QueryInterfaceOrderAndOnePassThroughObject) {
    void* p = nullptr;
    EXPECT_EQ(filter->NonDelegatingQueryInterface(IID_IQVM4MUXER, nullptr), E_POINTER);

    ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_IQVM4MUXER, &p), S_OK);
    // The interfaces are different base subobjects, so each pointer is compared with the matching
    // cast. Every successful query adds a reference, which is released before the pointer is
    // reused.
    EXPECT_EQ(p, static_cast<IQVM4MUXER*>(filter));
    static_cast<IUnknown*>(p)->Release();
    ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_IQVM4MuxInfo, &p), S_OK);
    EXPECT_EQ(p, static_cast<IQVM4MuxInfo*>(filter));
    static_cast<IUnknown*>(p)->Release();
    ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_ISpecifyPropertyPages, &p), S_OK);
    EXPECT_EQ(p, static_cast<ISpecifyPropertyPages*>(filter));
    static_cast<IUnknown*>(p)->Release();
    ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_IBaseFilter, &p), S_OK);
    EXPECT_EQ(p, static_cast<IBaseFilter*>(filter));
    static_cast<IUnknown*>(p)->Release();

    IMediaSeeking* seeking1 = nullptr;
    IMediaSeeking* seeking2 = nullptr;
    IMediaPosition* position = nullptr;
    ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking1)),
              S_OK);
    ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking2)),
              S_OK);
    EXPECT_EQ(seeking1, seeking2) << "the pass-through object is made once";
    ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position)),
              S_OK);

    // Aggregated by the filter: the seeking interface answers for the filter's identity.
    IUnknown* identity = nullptr;
    // COM requires a query for IUnknown to give the same pointer from any interface of an object.
    // The pass-through object must therefore forward the query to the filter instead of answering
    // with itself.
    ASSERT_EQ(seeking1->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    IUnknown* filterIdentity = nullptr;
    ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&filterIdentity)),
              S_OK);
    EXPECT_EQ(identity, filterIdentity);
    IQVM4MUXER* control = nullptr;
    // The way back: from the seeking interface a caller can reach the filter's control interface.
    EXPECT_EQ(seeking1->QueryInterface(IID_IQVM4MUXER, reinterpret_cast<void**>(&control)), S_OK);
    if (control != nullptr) control->Release();
    identity->Release();
    filterIdentity->Release();
    position->Release();
    seeking2->Release();
    seeking1->Release();
}

TEST_F(FilterTest, GetPagesWithoutTheSwitchOffersNothing) {
    EXPECT_EQ(filter->GetPages(nullptr), E_POINTER);
    CAUUID pages{5, reinterpret_cast<GUID*>(0x1)};
    EXPECT_EQ(filter->GetPages(&pages), S_OK) << "an empty list, as property-frame callers expect";
    EXPECT_EQ(pages.cElems, 0u);
    EXPECT_EQ(pages.pElems, nullptr);

    filter->Settings().showPropertyPage = 1;
    ASSERT_EQ(filter->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(IsEqualGUID(pages.pElems[0], CLSID_QVM4MuxerPropertyPage));
    CoTaskMemFree(pages.pElems);
}

TEST_F(FilterTest, RunReleasesTheIntakeGateOnlyWithTheRunGate) {
    // Sets the hold by hand, so that any change of the gate must come from Run.
    filter->Engine().SetIntakeGate(MuxManager::kGateHold);
    EXPECT_EQ(filter->Run(0), S_OK);
    EXPECT_EQ(filter->Engine().IntakeGate(), MuxManager::kGateHold) << "runGate 0 leaves the gate alone";
    ASSERT_EQ(filter->Stop(), S_OK);

    // Changed after Stop, and the gate is still on hold from above, so the second Run differs only
    // in this setting.
    filter->Settings().runGate = 1;
    EXPECT_EQ(filter->Run(0), S_OK);
    EXPECT_EQ(filter->Engine().IntakeGate(), MuxManager::kGateRunning);
    ASSERT_EQ(filter->Stop(), S_OK);
}

TEST_F(FilterTest, EverySetterRefusesOutsideStopped) {
    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(filter->SetFileType(0x01), E_ACCESSDENIED);
    BitrateRecord rates = {1, 2, 3, 4, 0, 0};
    EXPECT_EQ(filter->SetBitrate(&rates), E_ACCESSDENIED);
    // The filter is still paused, so E_POINTER here shows that the null check precedes the state
    // check.
    EXPECT_EQ(filter->SetBitrate(nullptr), E_POINTER);
    EXPECT_EQ(filter->SetDescription(OLESTR("x"), MuxDateTime{}), E_ACCESSDENIED);
    DWORD one = 1;
    EXPECT_EQ(filter->SetInfo(M4MuxInfoRunGate, &one), VFW_E_WRONG_STATE);
    LONGLONG duration = 1;
    // The one setting that is accepted outside the stopped state.
    EXPECT_EQ(filter->SetInfo(M4MuxInfoExpectedDuration, &duration), S_OK);

    // The getters answer in every state and nothing changed.
    DWORD flag = 0;
    EXPECT_EQ(filter->GetFileType(&flag), S_OK);
    EXPECT_EQ(flag, DWORD{M4MuxFileTypeMp4});
    EXPECT_EQ(filter->GetBitrate(&rates), S_OK);
    // The local record held 1 before the call, so 0 proves both that the getter wrote it and that
    // the refused rates were not stored.
    EXPECT_EQ(rates.dwVideoAvgBitrate, 0u);
    DWORD gate = 5;
    EXPECT_EQ(filter->GetInfo(M4MuxInfoRunGate, &gate), S_OK);
    EXPECT_EQ(gate, 0u);

    ASSERT_EQ(filter->Run(0), S_OK);
    EXPECT_EQ(filter->SetFileType(0x04), E_ACCESSDENIED);
    EXPECT_EQ(filter->SetInfo(M4MuxInfoRunGate, &one), VFW_E_WRONG_STATE);
    ASSERT_EQ(filter->Stop(), S_OK);
    // The calls refused before now succeed, so the state alone was the reason.
    EXPECT_EQ(filter->SetFileType(0x01), S_OK);
    EXPECT_EQ(filter->SetInfo(M4MuxInfoRunGate, &one), S_OK);
}

TEST_F(FilterTest, ControlInterfaceNullsAndDescription) {
    EXPECT_EQ(filter->GetSupportedFileTypes(nullptr), E_POINTER);
    DWORD mask = 0;
    ASSERT_EQ(filter->GetSupportedFileTypes(&mask), S_OK);
    // Six file types, one bit each: 0x3F has the six lowest bits set.
    EXPECT_EQ(mask, 0x3Fu);
    EXPECT_EQ(filter->GetFileType(nullptr), E_POINTER);
    EXPECT_EQ(filter->GetBitrate(nullptr), E_POINTER);
    EXPECT_EQ(filter->GetStreamTime(0, nullptr), E_POINTER);

    const WCHAR* text = nullptr;
    MuxDateTime when{};
    EXPECT_EQ(filter->GetDescription(nullptr, &when), E_POINTER);
    EXPECT_EQ(filter->GetDescription(&text, nullptr), E_POINTER);
    ASSERT_EQ(filter->SetDescription(OLESTR("Holiday"), MuxDateTime{2020, 1, 2, 3, 4, 5}), S_OK);
    ASSERT_EQ(filter->GetDescription(&text, &when), S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"Holiday");
    EXPECT_EQ(when.day, 2);
    const WCHAR* again = nullptr;
    ASSERT_EQ(filter->GetDescription(&again, &when), S_OK);
    // Two calls return the same address, so a caller must not free the text.
    EXPECT_EQ(again, text) << "the filter's own buffer, not a copy to free";
}

TEST_F(FilterTest, StreamTimeLooksOnlyAtConnectedRecognisedPins) {
    REFERENCE_TIME t = 0;
    // Success with -1 means that there is no time to report; it is not an error code.
    ASSERT_EQ(filter->GetStreamTime(0, &t), S_OK);
    EXPECT_EQ(t, -1) << "nothing connected";

    PeerSource* video = nullptr;
    ASSERT_EQ(ConnectInput(video, 0, MEDIATYPE_Video, MEDIASUBTYPE_QVM4_H264), S_OK);
    Keep(video);
    ASSERT_EQ(filter->GetStreamTime(0, &t), S_OK);
    EXPECT_EQ(t, -1) << "connected but not yet classified (kind 0)";

    // Pausing gets the stream recognised, which turns the answer for argument 0 from -1 into 0.
    ASSERT_EQ(filter->Pause(), S_OK);
    ASSERT_EQ(filter->GetStreamTime(0, &t), S_OK);
    EXPECT_EQ(t, 0) << "a recognised stream before its first sample";
    // Asking for the video stream by its kind gives -1 where argument 0 gave 0, although no sample
    // has arrived in either case.
    ASSERT_EQ(filter->GetStreamTime(2, &t), S_OK);
    EXPECT_EQ(t, -1) << "the video pin's own time before its first sample";
    ASSERT_EQ(filter->GetStreamTime(5, &t), S_OK);
    EXPECT_EQ(t, -1);
    ASSERT_EQ(filter->Stop(), S_OK);
}

// An aggregating object: the pins' references go to it, so it can destroy the filter while a peer is still
// connected to one of the filter's pins.
class Outer final : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // Starts with the test's own reference; whatever goes beyond 1 is held through the filter.
    long refs = 1;
};

TEST(FilterDestruction, ConnectedInputsAreDisconnectedOnBothSidesFirst) {
    Outer outer;
    HRESULT hr = E_FAIL;
    CUnknown* inner = CISOMMF::CreateInstance(&outer, &hr);
    ASSERT_NE(inner, nullptr);
    // The ordinary AddRef of an aggregated object goes to the outer one. The filter's own count
    // starts at 0 and is reached only through the non-delegating calls.
    inner->NonDelegatingAddRef();
    auto* filter = static_cast<CISOMMF*>(inner);

    auto* video = new PeerSource(MakeType(MEDIATYPE_Video, MEDIASUBTYPE_QVM4_H264));
    ComPtr<IBaseFilter> videoRef(video);
    ASSERT_EQ(video->pin.Connect(filter->GetPin(0), &video->pin.type), S_OK);
    const long heldByPeer = outer.refs;
    EXPECT_GT(heldByPeer, 1) << "the connection holds the filter through its outer object";

    // Gives up the only inner reference, so the filter is destroyed here while the source is still
    // connected. Its destructor has to disconnect both sides; otherwise the source would keep a
    // pointer to a dead pin.
    inner->NonDelegatingRelease();
    EXPECT_FALSE(video->pin.IsConnected());
    EXPECT_EQ(outer.refs, 1) << "the peer gave its reference back";
}

TEST_F(FilterTest, CreateFunctionReportsSuccess) {
    HRESULT hr = E_FAIL;
    CUnknown* other = CISOMMF::CreateInstance(nullptr, &hr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(hr, S_OK);
    // A new object has a count of 0, so this pair raises it to 1 and then destroys the object.
    other->NonDelegatingAddRef();
    other->NonDelegatingRelease();
    CUnknown* unnoted = CISOMMF::CreateInstance(nullptr, nullptr);  // the status pointer may be null
    ASSERT_NE(unnoted, nullptr);
    unnoted->NonDelegatingAddRef();
    unnoted->NonDelegatingRelease();
}

}  // namespace

namespace {

TEST_F(FilterTest, EngineWriteCallbackRoutesToTheTwoPathsAndAdvancesThePosition) {
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    std::int64_t offset = -1;
    EXPECT_EQ(CISOMMF::EngineWrite(nullptr, bytes, 5, &offset, 1), 1) << "a null filter writes nothing";
    EXPECT_EQ(CISOMMF::EngineWrite(filter, bytes, 5, &offset, 0), 0) << "no peer to write to";

    auto* writer = new MemoryFileSink();
    Keep(writer);
    CMediaType stream = MakeType(MEDIATYPE_Stream, GUID_NULL);
    ASSERT_EQ(filter->OutputPin().Connect(&writer->pin, &stream), S_OK);

    ASSERT_EQ(CISOMMF::EngineWrite(filter, bytes, 5, &offset, 0), 1);
    EXPECT_EQ(offset, 0);
    ASSERT_EQ(CISOMMF::EngineWrite(filter, bytes + 2, 3, &offset, 0), 1);
    EXPECT_EQ(offset, 5);
    EXPECT_EQ(filter->RunState().filterLocked.bytesWritten, 8);
    EXPECT_EQ(writer->pin.file.Bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 3, 4, 5}));

    // Sequential delivery needs the committed allocator of a paused filter (and a paused receiver). Pause
    // itself may already have written the start of a file.
    ASSERT_EQ(writer->Pause(), S_OK);
    ASSERT_EQ(filter->Pause(), S_OK);
    const std::int64_t position = filter->RunState().filterLocked.bytesWritten;
    const std::size_t delivered = writer->pin.Received().size();
    ASSERT_EQ(CISOMMF::EngineWrite(filter, bytes, 5, &offset, 1), 1);
    EXPECT_EQ(offset, position);
    const std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> received = writer->pin.Received();
    ASSERT_EQ(received.size(), delivered + 1);
    EXPECT_EQ(received.back(), (std::pair<REFERENCE_TIME, REFERENCE_TIME>{position, position + 5}));
    EXPECT_EQ(filter->RunState().filterLocked.bytesWritten, position + 5);
    ASSERT_EQ(filter->Stop(), S_OK);
    ASSERT_EQ(writer->Stop(), S_OK);
    // A writer stopped first (as graphs stop downstream first) takes no delivery: the bytes go into its
    // stream at the same place instead.
    const std::int64_t end = filter->RunState().filterLocked.bytesWritten;
    EXPECT_EQ(CISOMMF::EngineWrite(filter, bytes, 5, &offset, 1), 1);
    EXPECT_EQ(offset, end);
    EXPECT_EQ(writer->pin.Received().size(), received.size());
    EXPECT_EQ(writer->pin.file.Read(static_cast<std::uint64_t>(end), 5), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
}

}  // namespace
