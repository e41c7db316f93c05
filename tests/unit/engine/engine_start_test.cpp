/*
 * Checks three decisions against in-memory DirectShow objects and plain stream records: how many
 * file sources feed a muxer, whether the stall switch is on for a file type and that count, and
 * how tracks are numbered and flagged. For the count, a fake filter leads to its fake graph, the
 * graph hands out its filters, and each filter hands out its pins. The fakes share one reference
 * tally, which a counting test sets to zero first and expects back at zero after each count.
 * Counts of -1 to 2 reappear as inputs in the stall switch table.
 */
#include "engine/engine_start.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/file_source_count.h"
#include "iso/file_profile.h"

namespace {

// Reference counting shared by the fakes: every AddRef and Release lands here, so a test can check that
// the counting code gives back every reference it took.
int g_references = 0;

// One pair of overrides serves all the COM bases of a class. The returned number is the tally over
// all fakes, not a count for one object, and reaching zero deletes nothing, so the fakes can live
// on the test's stack.
#define QVM_FAKE_REFS                            \
    ULONG STDMETHODCALLTYPE AddRef() override {  \
        return ++g_references;                   \
    }                                            \
    ULONG STDMETHODCALLTYPE Release() override { \
        return --g_references;                   \
    }

// A pin whose direction, peer and IAsyncReader support are set by the test. It inherits
// IAsyncReader in any case, but QueryInterface admits to it only when `reader` is true.
class FakePin : public IPin, public IAsyncReader {
  public:
    // The peer is borrowed without AddRef, so the tally holds just the references taken through
    // the interfaces. The peer must outlive this pin.
    FakePin(PIN_DIRECTION direction, bool reader, IPin* peer)
        : direction_(direction), reader_(reader), peer_(peer) {}
    QVM_FAKE_REFS
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        // IUnknown is reached through both bases, so the cast has to name one; IPin is used for
        // both ids, which gives the object a single identity.
        if (riid == IID_IUnknown || riid == IID_IPin) {
            *ppv = static_cast<IPin*>(this);
        } else if (riid == IID_IAsyncReader && reader_) {
            *ppv = static_cast<IAsyncReader*>(this);
        } else {
            return E_NOINTERFACE;
        }
        // The caller owns this reference. The refusal above returns earlier, with a null pointer
        // and nothing to release.
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
        *pin = peer_;
        // With no peer the caller gets a null pin and a failure code, so there is no reference to
        // give back.
        if (peer_ == nullptr) return VFW_E_NOT_CONNECTED;
        peer_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override {
        *dir = direction_;
        return S_OK;
    }
    // From here on the calls only satisfy the interfaces. Code under test that begins to depend on
    // one needs a real answer here, or it will see E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*,
                                               IMemAllocator**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG, LONG, BYTE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Length(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

  private:
    PIN_DIRECTION direction_;
    bool reader_;
    IPin* peer_;
};

// A filter that enumerates its pins itself; with `fileSource` it also exposes IFileSourceFilter.
class FakeFilter : public IBaseFilter, public IEnumPins, public IFileSourceFilter {
  public:
    FakeFilter(bool fileSource, IFilterGraph* graph) : fileSource_(fileSource), graph_(graph) {}
    // Pins are held by pointer, so their addresses stay valid when a later AddPin makes the vector
    // grow.
    void AddPin(PIN_DIRECTION direction, bool reader, IPin* peer) {
        pins_.push_back(std::make_unique<FakePin>(direction, reader, peer));
    }
    QVM_FAKE_REFS
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IBaseFilter) {
            *ppv = static_cast<IBaseFilter*>(this);
        } else if (riid == IID_IFileSourceFilter && fileSource_) {
            *ppv = static_cast<IFileSourceFilter*>(this);
        } else {
            // Without `fileSource` a request for IFileSourceFilter ends here, although the class
            // inherits it.
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** e) override {
        // The filter is its own enumerator with a single position, so a second EnumPins restarts
        // any enumeration still in progress.
        next_ = 0;
        *e = this;
        AddRef();
        return S_OK;
    }
    // Hands out one pin per call whatever number is asked for, and writes `fetched`
    // unconditionally, so the caller must pass it. The end is S_FALSE with zero fetched.
    HRESULT STDMETHODCALLTYPE Next(ULONG, IPin** pin, ULONG* fetched) override {
        *fetched = 0;
        if (next_ >= pins_.size()) return S_FALSE;
        *pin = pins_[next_++].get();
        (*pin)->AddRef();
        *fetched = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
        info->achName[0] = 0;
        info->pGraph = graph_;
        // A filter outside any graph still succeeds, with a null pGraph; the caller has to test
        // the pointer and not just the result.
        if (graph_ == nullptr) return S_OK;
        // The reference on pGraph passes to the caller, as DirectShow prescribes for
        // QueryFilterInfo.
        graph_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }

  private:
    bool fileSource_;
    IFilterGraph* graph_;
    std::vector<std::unique_ptr<FakePin>> pins_;
    std::size_t next_ = 0;
};

// A graph that lists borrowed filters in the order they were added and enumerates itself, with one
// shared position as in FakeFilter. The filters must outlive it.
class FakeGraph : public IFilterGraph, public IEnumFilters {
  public:
    void Add(FakeFilter* filter) { filters_.push_back(filter); }
    // Total filters handed out over all enumerations: EnumFilters rewinds the position but leaves
    // this total alone.
    std::size_t Handed() const { return handed_; }
    QVM_FAKE_REFS
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        // Refuses even IUnknown; the filters are reached through EnumFilters, which needs no
        // query.
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** e) override {
        next_ = 0;
        *e = this;
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG, IBaseFilter** filter, ULONG* fetched) override {
        *fetched = 0;
        if (next_ >= filters_.size()) return S_FALSE;
        *filter = filters_[next_++];
        (*filter)->AddRef();
        ++handed_;
        *fetched = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumFilters**) override { return E_NOTIMPL; }

  private:
    std::vector<FakeFilter*> filters_;
    std::size_t next_ = 0;
    std::size_t handed_ = 0;
};

}  // namespace

TEST(CountFileSources, CountsSourcesWithAConnectedReaderOutputUpToTwo) {
    // The tally is global, so a leftover from an earlier test must not carry into this one.
    g_references = 0;
    FakeGraph graph;
    FakeFilter muxer(false, &graph);
    // Serves just as the far end of connections; it belongs to no filter in the graph.
    FakePin muxerInput(PINDIR_INPUT, false, nullptr);
    muxer.AddPin(PINDIR_INPUT, false, nullptr);
    // Has the right interface and a reader output, but ConnectedTo fails on it.
    FakeFilter unconnected(true, &graph);
    unconnected.AddPin(PINDIR_OUTPUT, true, nullptr);
    FakeFilter inputReader(true, &graph);  // the reader sits on an input pin: not a source output
    inputReader.AddPin(PINDIR_INPUT, true, &muxerInput);
    // Its pin would qualify, but the filter refuses IFileSourceFilter.
    FakeFilter notASource(false, &graph);
    notASource.AddPin(PINDIR_OUTPUT, true, &muxerInput);
    FakeFilter first(true, &graph);
    // This output is connected but has no reader, so the search has to go on to the next pin to
    // count the filter.
    first.AddPin(PINDIR_OUTPUT, false, &muxerInput);
    first.AddPin(PINDIR_OUTPUT, true, &muxerInput);
    graph.Add(&muxer);
    graph.Add(&unconnected);
    graph.Add(&inputReader);
    graph.Add(&notASource);
    graph.Add(&first);
    // Of the five filters just `first` passes each condition; the others fail on at least one.
    EXPECT_EQ(CountFileSources(&muxer), 1);
    EXPECT_EQ(g_references, 0);

    FakeFilter second(true, &graph);
    second.AddPin(PINDIR_OUTPUT, true, &muxerInput);
    FakeFilter third(true, &graph);
    third.AddPin(PINDIR_OUTPUT, true, &muxerInput);
    graph.Add(&second);
    graph.Add(&third);
    EXPECT_EQ(CountFileSources(&muxer), 2);
    EXPECT_EQ(g_references, 0);
    // Counting stops at the second source: the third filter is never asked for.
    EXPECT_EQ(graph.Handed(), 5u + 6u);
}

// Both a filter without a graph and a null filter give -1, which keeps "cannot tell" apart from a
// graph with 0 sources.
TEST(CountFileSources, NoGraphMeansUnknown) {
    g_references = 0;
    FakeFilter alone(false, nullptr);
    EXPECT_EQ(CountFileSources(&alone), -1);
    EXPECT_EQ(CountFileSources(nullptr), -1);
    EXPECT_EQ(g_references, 0);
}

// One row: a file type, a source count as CountFileSources returns it (-1 for unknown), and the
// switch value, 1 for on and 0 for off.
struct StallCase {
    std::uint32_t fileType;
    int fileSources;
    std::uint32_t expected;
};

class StallSwitch : public testing::TestWithParam<StallCase> {};

TEST_P(StallSwitch, OffForPspXavcAndSeparateFileSources) {
    const StallCase& c = GetParam();
    EXPECT_EQ(StallSwitchFor(c.fileType, c.fileSources), c.expected);
}

// The MP4 rows show the limit: 0 or 1 source leaves the switch on, 2 turns it off. An unknown
// count does not turn it off for 3GPP, while PSP and XAVC S are off even without two sources.
INSTANTIATE_TEST_SUITE_P(Table, StallSwitch,
                         testing::Values(StallCase{kFileMp4, 0, 1}, StallCase{kFileMp4, 1, 1},
                                         StallCase{kFileMp4, 2, 0}, StallCase{kFile3gpp, -1, 1},
                                         StallCase{kFilePsp, 0, 0}, StallCase{kFileXavcs, -1, 0},
                                         StallCase{kFileIpod, 2, 0}));

TEST(NumberTracks, NumbersInConnectionOrderAndSetsFlavourFlags) {
    auto video = std::make_unique<StreamState>();
    video->kind = StreamKind::kH264;
    auto audio = std::make_unique<StreamState>();
    audio->kind = StreamKind::kAac;
    StreamState* both[] = {video.get(), audio.get()};
    // Ids follow the position in the array, starting at 1, and the return value is the number of
    // streams.
    EXPECT_EQ(NumberTracks(both, 2, kFileXavcs), 2u);
    EXPECT_EQ(video->trackId, 1u);
    EXPECT_EQ(audio->trackId, 2u);
    EXPECT_TRUE(video->xavcMode);
    EXPECT_TRUE(audio->xavcMode);
    EXPECT_FALSE(audio->ipodAudioOnly);

    // The same two records are numbered again in the other order, so audio moves from id 2 to id
    // 1: an earlier id is overwritten, not kept.
    StreamState* audioFirst[] = {audio.get(), video.get()};
    EXPECT_EQ(NumberTracks(audioFirst, 2, kFileIpod), 2u);
    EXPECT_EQ(audio->trackId, 1u);
    // Audio comes first here, yet a video stream is present too, so the file is not audio only.
    EXPECT_FALSE(audio->ipodAudioOnly);
}

// The flag needs both conditions: a lone audio stream sets it, a lone video stream does not.
TEST(NumberTracks, IpodWithOneAudioStreamIsAudioOnly) {
    auto audio = std::make_unique<StreamState>();
    audio->kind = StreamKind::kAac;
    auto video = std::make_unique<StreamState>();
    video->kind = StreamKind::kH264;
    StreamState* one[] = {audio.get()};
    EXPECT_EQ(NumberTracks(one, 1, kFileIpod), 1u);
    EXPECT_TRUE(audio->ipodAudioOnly);
    StreamState* onlyVideo[] = {video.get()};
    NumberTracks(onlyVideo, 1, kFileIpod);
    EXPECT_FALSE(video->ipodAudioOnly);
    EXPECT_FALSE(video->xavcMode);
}
