/*
 * Exercises the pins of a muxer filter by calling them directly, with small peer objects standing
 * at the far end of a connection. A test connects a peer to an input pin, then calls Pause, which
 * makes the pin fill its stream record from the connected media type and register that record with
 * the engine. Stop comes before the next Pause, disconnect or change of file type. The output pin
 * tests cover its one media type, its buffer request and the interface it demands of its peer. The
 * filter and the MakeType and Keep helpers come in through the MuxerTest fixture.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "filter/isommf.h"
#include "pins/stream_classifier.h"
#include "support/memory_file_sink.h"
#include "support/muxer_test.h"
#include "support/peer_filters.h"

namespace {

class PinTest : public MuxerTest {
  protected:
    CISOMMIPin* Input(int n) { return filter->InputPinAt(n); }
    // The source is assigned before the attempt, so the caller has an object to pass to Keep even
    // when the pin refuses the connection.
    HRESULT Connect(PeerSource*& source, CBasePin* pin, const CMediaType& type) {
        source = new PeerSource(type);
        return source->pin.Connect(pin, &source->pin.type);
    }
};

// Video and audio of a codec the filter writes, with a format block that describes it: a type that would
// connect and leave no track is refused at once.
TEST_F(PinTest, InputCheckMediaTypeTakesVideoAndAudioOnly) {
    EXPECT_EQ(Input(0)->CheckMediaType(nullptr), E_POINTER);
    CMediaType noFormat = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    // The subtype still says PCM, so a refusal can only come from the missing format block.
    noFormat.ResetFormatBuffer();
    CMediaType shortFormat = MakeType(MEDIATYPE_Video, FourccSubtype(Fourcc("H264")));
    // One byte short: VIDEOINFOHEADER takes 88 bytes, made of two 16-byte RECTs, two DWORDs, an
    // 8-byte frame time and a 40-byte BITMAPINFOHEADER.
    shortFormat.ReallocFormatBuffer(87);
    // The expected code separates two kinds of refusal: a wrong major type gives E_FAIL, while
    // video or audio with an unusable subtype or format gives VFW_E_TYPE_NOT_ACCEPTED.
    const struct {
        const char* name;
        CMediaType type;
        HRESULT expected;
    } cases[] = {
        {"H.264", MakeType(MEDIATYPE_Video, FourccSubtype(Fourcc("H264"))), S_OK},
        {"AAC", MakeType(MEDIATYPE_Audio, FourccSubtype(0x00FF)), S_OK},
        {"an unknown video subtype", MakeType(MEDIATYPE_Video, FourccSubtype(Fourcc("XVID"))),
         VFW_E_TYPE_NOT_ACCEPTED},
        {"audio without a subtype", MakeType(MEDIATYPE_Audio, GUID_NULL), VFW_E_TYPE_NOT_ACCEPTED},
        {"MPEG-1 audio packets", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Packet), VFW_E_TYPE_NOT_ACCEPTED},
        {"PCM without its WAVEFORMATEX", noFormat, VFW_E_TYPE_NOT_ACCEPTED},
        {"H.264 with 87 bytes of VIDEOINFOHEADER", shortFormat, VFW_E_TYPE_NOT_ACCEPTED},
        {"a byte stream", MakeType(MEDIATYPE_Stream, GUID_NULL), E_FAIL},
    };
    for (const auto& c : cases) EXPECT_EQ(Input(0)->CheckMediaType(&c.type), c.expected) << c.name;
    CMediaType stream = MakeType(MEDIATYPE_Stream, GUID_NULL);

    PeerSource* source = nullptr;
    EXPECT_TRUE(FAILED(Connect(source, Input(0), stream)));
    Keep(source);
    EXPECT_FALSE(Input(0)->IsConnected());
}

TEST_F(PinTest, ConnectionsMoveThePinVersionBothWays) {
    PeerSource* source = nullptr;
    const int before = filter->GetPinVersion();
    ASSERT_EQ(Connect(source, Input(0), MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)), S_OK);
    Keep(source);
    const int connected = filter->GetPinVersion();
    // Only the order is checked, not the size of the step. DirectShow's base pin enumerators
    // compare this version to notice that their view of the pins is stale.
    EXPECT_GT(connected, before);
    EXPECT_TRUE(filter->RunState().filterLocked.audioPinConnected);
    // Disconnect acts only on the pin it is called on, so both ends must be told, the work a graph
    // manager would otherwise do.
    ASSERT_EQ(source->pin.Disconnect(), S_OK);
    ASSERT_EQ(Input(0)->Disconnect(), S_OK);
    EXPECT_GT(filter->GetPinVersion(), connected);
    EXPECT_FALSE(filter->RunState().filterLocked.audioPinConnected);
}

TEST_F(PinTest, QueryInternalConnectionsIsNotImplemented) {
    ULONG n = 0;
    // By DirectShow convention E_NOTIMPL is a meaningful answer here: it says that all input pins
    // feed all output pins.
    EXPECT_EQ(Input(0)->QueryInternalConnections(nullptr, &n), E_NOTIMPL);
}

TEST_F(PinTest, ActivationDescribesAndRegistersTheStreams) {
    PeerSource* video = nullptr;
    PeerSource* audio = nullptr;
    ASSERT_EQ(Connect(video, Input(0), MakeType(MEDIATYPE_Video, FourccSubtype(Fourcc("H264")))), S_OK);
    Keep(video);
    // The count is not used. The call sits between connecting the first input and the first use of
    // Input(1), so keep it in that order.
    filter->GetPinCount();
    ASSERT_EQ(Connect(audio, Input(1), MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)), S_OK);
    Keep(audio);

    ASSERT_EQ(filter->Pause(), S_OK);
    const StreamState& v = Input(0)->Stream();
    const StreamState& a = Input(1)->Stream();
    EXPECT_EQ(v.kind, StreamKind::kH264);
    EXPECT_EQ(v.width, 320u);
    EXPECT_EQ(v.videoAvgBitrate, 1000000u);
    EXPECT_EQ(v.videoMaxBitrate, 1500000u);
    // 375000 bytes equals two seconds at the maximum bitrate: 1500000 / 8 = 187500 bytes a second,
    // times 2.
    EXPECT_EQ(Input(0)->AvcAssemblyCapacity(), 375000u);
    EXPECT_EQ(a.kind, StreamKind::kPcmLittleEndian);
    EXPECT_EQ(a.pcmBlockAlign, 4u);
    // Addresses are compared, not contents: the engine must point at the pin's own record rather
    // than hold a copy.
    EXPECT_EQ(filter->Engine().VideoStream(), &v);
    EXPECT_EQ(filter->Engine().AudioStream(), &a);
    ASSERT_EQ(filter->Stop(), S_OK);

    // The defaults were written back: GetBitrate after a run shows what was used.
    BitrateRecord rates{};
    ASSERT_EQ(filter->GetBitrate(&rates), S_OK);
    EXPECT_EQ(rates.dwVideoMaxBitrate, 1500000u);
    // 1536000 / 8 = 192000 bytes a second, which at a block align of 4 is 48000 blocks a second.
    EXPECT_EQ(rates.dwAudioAvgBitrate, 1536000u) << "the average comes from the format's byte rate";
    EXPECT_EQ(rates.dwAudioMaxBitrate, 1536000u);

    // Disconnecting removes the stream from the engine.
    ASSERT_EQ(audio->pin.Disconnect(), S_OK);
    // This has to follow Stop, because a DirectShow base pin refuses to disconnect while its
    // filter is running or paused.
    ASSERT_EQ(Input(1)->Disconnect(), S_OK);
    EXPECT_EQ(filter->Engine().AudioStream(), nullptr);
    EXPECT_EQ(filter->Engine().VideoStream(), &v);
}

TEST_F(PinTest, ReactivationResetsTheStreamRecord) {
    PeerSource* audio = nullptr;
    ASSERT_EQ(Connect(audio, Input(0), MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3)), S_OK);
    Keep(audio);
    ASSERT_EQ(filter->Pause(), S_OK);
    ASSERT_EQ(filter->Stop(), S_OK);

    // A reference into the pin, so the checks after the next Pause see what activation did to this
    // same record. The values planted below differ from those expected afterwards, for example
    // bsid 3 against 8, so a skipped reset would show.
    StreamState& s = Input(0)->Stream();
    s.trackId = 9;
    s.ac3Bsid = 3;
    s.mediaTimescale = 1;
    s.avcSampleClass = 0;
    s.sampleSizes.Append(100);
    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(s.trackId, 0u);
    EXPECT_EQ(s.ac3Bsid, 8);
    EXPECT_EQ(s.mediaTimescale, 48000) << "reset to 30000, then the sample rate";
    EXPECT_EQ(s.avcSampleClass, 3u);
    EXPECT_EQ(s.sampleSizes.count, 0u);
    ASSERT_EQ(filter->Stop(), S_OK);

    // While an existing file is continued the record is kept.
    filter->SetJoin({.active = true, .time = 0});
    // The last activation left 0 here, so 9 is planted again to tell a kept record from a reset
    // one.
    s.trackId = 9;
    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(s.trackId, 9u);
    ASSERT_EQ(filter->Stop(), S_OK);
    filter->SetJoin({});
}

TEST_F(PinTest, XavcSActivationClearsBarredStreams) {
    PeerSource* audio = nullptr;
    ASSERT_EQ(filter->SetFileType(M4MuxFileTypeXavcS), S_OK);
    ASSERT_EQ(Connect(audio, Input(0), MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)), S_OK);
    Keep(audio);
    ASSERT_EQ(filter->Pause(), S_OK);
    // The same PCM type connects without complaint even with the file type already set; the bar
    // takes effect at activation, which leaves the kind empty and nothing registered.
    EXPECT_EQ(Input(0)->Stream().kind, StreamKind::kNone);
    EXPECT_EQ(filter->Engine().AudioStream(), nullptr);
    EXPECT_EQ(filter->RunState().streamLocked.audio.sampleRate, 0u);
    ASSERT_EQ(filter->Stop(), S_OK);
}

TEST_F(PinTest, OutputOffersExactlyOneStreamType) {
    CISOMMOPin& out = filter->OutputPin();
    CMediaType mt;
    EXPECT_EQ(out.GetMediaType(-1, &mt), E_INVALIDARG);
    EXPECT_EQ(out.GetMediaType(0, nullptr), E_INVALIDARG);
    // VFW_S_NO_MORE_ITEMS is a success code, so a caller testing only SUCCEEDED would take the
    // untouched type for an answer.
    EXPECT_EQ(out.GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(out.GetMediaType(0, &mt), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Stream));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, GUID_NULL));
    EXPECT_EQ(out.CheckMediaType(&mt), S_OK);
    EXPECT_EQ(out.CheckMediaType(nullptr), E_POINTER);
    CMediaType audio = MakeType(MEDIATYPE_Audio, GUID_NULL);
    // S_FALSE also passes SUCCEEDED, so the refusal shows only when the result is compared with
    // S_OK.
    EXPECT_EQ(out.CheckMediaType(&audio), S_FALSE);
    CMediaType streamWithSubtype = MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_PCM);
    EXPECT_EQ(out.CheckMediaType(&streamWithSubtype), S_FALSE);

    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(out.EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* got[2] = {};
    ULONG fetched = 0;
    // Two types are asked for and one exists, so Next returns S_FALSE and fills only the first
    // slot.
    EXPECT_EQ(types->Next(2, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    // The caller owns the types Next hands out; DeleteMediaType frees the format block as well as
    // the structure.
    for (ULONG i = 0; i < fetched; ++i) DeleteMediaType(got[i]);
    types->Release();
}

// An allocator stand-in that records the request it was given.
class RecordingAllocator final : public IMemAllocator {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The count is constant because the object lives on the test's stack and must not delete
    // itself on Release.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                            ALLOCATOR_PROPERTIES* actual) override {
        // Copied by value, so the request can be examined after the caller's structure is gone.
        asked = *request;
        *actual = *request;
        return answer;
    }
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Decommit() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
    ALLOCATOR_PROPERTIES asked{};
    // Set this to a failure code to see how the caller handles an allocator that refuses.
    HRESULT answer = S_OK;
};

TEST_F(PinTest, DecideBufferSizeAsksForSixteenBlocksWhateverWasRequested) {
    RecordingAllocator allocator;
    // The fields are count, size, alignment and prefix. All four differ from the values expected
    // below, so passing the caller's request through would fail the test.
    ALLOCATOR_PROPERTIES request{3, 100, 8, 16};
    EXPECT_EQ(filter->OutputPin().DecideBufferSize(nullptr, &request), E_POINTER);
    EXPECT_EQ(filter->OutputPin().DecideBufferSize(&allocator, nullptr), E_POINTER);
    ASSERT_EQ(filter->OutputPin().DecideBufferSize(&allocator, &request), S_OK);
    EXPECT_EQ(allocator.asked.cBuffers, 16);
    EXPECT_EQ(allocator.asked.cbBuffer, 65536);
    EXPECT_EQ(allocator.asked.cbAlign, 1);
    EXPECT_EQ(allocator.asked.cbPrefix, 0);
    allocator.answer = E_OUTOFMEMORY;
    EXPECT_EQ(filter->OutputPin().DecideBufferSize(&allocator, &request), E_OUTOFMEMORY);
}

TEST_F(PinTest, OutputConnectsOnlyToAPeerWithIStream) {
    EXPECT_EQ(filter->OutputPin().CheckConnect(nullptr), E_POINTER);
    CMediaType stream = MakeType(MEDIATYPE_Stream, GUID_NULL);

    auto* renderer = new MemoryFileSink();
    renderer->pin.offerStream = false;
    Keep(renderer);
    EXPECT_EQ(filter->OutputPin().Connect(&renderer->pin, &stream), E_NOINTERFACE);
    // A refused peer must leave neither end half connected; the same output pin is connected again
    // below.
    EXPECT_FALSE(filter->OutputPin().IsConnected());
    EXPECT_FALSE(renderer->pin.IsConnected());

    auto* writer = new MemoryFileSink();
    Keep(writer);
    ASSERT_EQ(filter->OutputPin().Connect(&writer->pin, &stream), S_OK);
    EXPECT_TRUE(writer->pin.IsConnected());
    ASSERT_EQ(filter->OutputPin().Disconnect(), S_OK);
    ASSERT_EQ(writer->pin.Disconnect(), S_OK);
}

}  // namespace

namespace {

TEST_F(PinTest, ReactivatingAnHevcPinDeletesTheFrameParserOfTheLastRun) {
    PeerSource* video = nullptr;
    ASSERT_EQ(Connect(video, Input(0), MakeType(MEDIATYPE_Video, FourccSubtype(Fourcc("HEVC")))), S_OK);
    Keep(video);
    // No samples are delivered in this test, so a parser is planted by hand; otherwise the
    // emptiness check after Pause would prove nothing.
    Input(0)->HevcParser().reset(new CH265FrameParser);
    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(Input(0)->Stream().kind, StreamKind::kHevc);
    EXPECT_FALSE(Input(0)->HevcParser());
    ASSERT_EQ(filter->Stop(), S_OK);

    // Barred in XAVC S files, the pin still drops the parser it held.
    ASSERT_EQ(filter->SetFileType(M4MuxFileTypeXavcS), S_OK);
    // The previous Pause emptied the holder, so it needs a new parser before the second case.
    Input(0)->HevcParser().reset(new CH265FrameParser);
    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(Input(0)->Stream().kind, StreamKind::kNone);
    EXPECT_FALSE(Input(0)->HevcParser());
    ASSERT_EQ(filter->Stop(), S_OK);
}

}  // namespace
