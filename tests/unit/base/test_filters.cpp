/*
 * Builds a two-filter graph for tests: a source that plays a scripted list of samples from its own
 * thread, and a sink that records what reaches it. Push starts the thread, Stream fills allocator
 * buffers and delivers them, and SinkPin::Receive stores a copy under a mutex on that same thread
 * while the test waits or reads. Chain owns the order: connect, then pause or run so that the
 * allocator is committed, then push, and finally stop, which joins the thread.
 */
#include "test_filters.h"

#include <algorithm>
#include <chrono>

// Class identifiers of the test filters (values of no meaning outside these tests).
// {5A0C1E01-7B3D-4C2A-9E11-000000000001}, {…-000000000002}
static const GUID kSourceClsid = {0x5a0c1e01, 0x7b3d, 0x4c2a, {0x9e, 0x11, 0, 0, 0, 0, 0, 1}};
static const GUID kSinkClsid = {0x5a0c1e01, 0x7b3d, 0x4c2a, {0x9e, 0x11, 0, 0, 0, 0, 0, 2}};

// ---- Sink --------------------------------------------------------------------------------------

SinkPin::SinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("sink pin", filter, lock, phr, u"In") {}

HRESULT SinkPin::CheckMediaType(const CMediaType* pmt) {
    if (*pmt->Type() != acceptedMajor) {
        return S_FALSE;
    }
    // An empty subtype list accepts every subtype of the accepted major type.
    if (!acceptedSubtypes.empty() && std::find(acceptedSubtypes.begin(), acceptedSubtypes.end(),
                                               *pmt->Subtype()) == acceptedSubtypes.end()) {
        return S_FALSE;
    }
    return S_OK;
}

HRESULT SinkPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) {
        return E_INVALIDARG;
    }
    if (static_cast<size_t>(iPosition) >= offered.size()) {
        // This is a success code, so callers see the end of the list rather than an error.
        return VFW_S_NO_MORE_ITEMS;
    }
    *pMediaType = offered[static_cast<size_t>(iPosition)];
    return S_OK;
}

// A sample is recorded even when the base class checks refuse it; the refusal is kept in the
// record and returned to the source.
HRESULT STDMETHODCALLTYPE SinkPin::Receive(IMediaSample* pSample) {
    ReceivedSample r{};
    r.checks = CBaseInputPin::Receive(pSample);
    r.timeResult = pSample->GetTime(&r.start, &r.stop);
    r.sync = pSample->IsSyncPoint() == S_OK;
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    // The bytes are copied because the allocator may reuse the buffer once the sample is released.
    r.bytes.assign(data, data + pSample->GetActualDataLength());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_samples.push_back(r);
    // A held sample stays out of the allocator's pool. With two buffers and both held, the
    // source's third GetDeliveryBuffer waits until ReleaseHeld or a decommit.
    if (holdSamples) {
        pSample->AddRef();
        m_held.push_back(pSample);
    }
    m_changed.notify_all();
    return r.checks;
}

HRESULT STDMETHODCALLTYPE SinkPin::EndOfStream() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_endOfStream;
    m_changed.notify_all();
    return S_OK;
}

HRESULT SinkPin::CompleteConnect(IPin* pReceivePin) {
    ++completeConnectCalls;
    const HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    // A failure of the base class wins; otherwise completeResult lets a test refuse a connection
    // at this late stage.
    return FAILED(hr) ? hr : completeResult;
}

HRESULT SinkPin::BreakConnect() {
    ++breakConnectCalls;
    return CBaseInputPin::BreakConnect();
}

std::vector<ReceivedSample> SinkPin::Samples() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
}

// The count is cumulative, so waiting for a second stream needs a count of 2. The result is false
// if ten seconds pass first.
bool SinkPin::WaitForEndOfStream(int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_endOfStream >= count; });
}

int SinkPin::EndOfStreamCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endOfStream;
}

void SinkPin::ReleaseHeld() {
    std::vector<IMediaSample*> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping under the mutex lets the releases run without it, so they cannot hold up a
        // concurrent Receive.
        held.swap(m_held);
    }
    for (IMediaSample* sample : held) {
        sample->Release();
    }
}

SinkFilter::SinkFilter(IUnknown* outer)
    : CBaseFilter("sink", outer, &lock, kSinkClsid), pin(this, &lock, nullptr) {}

SinkFilter::~SinkFilter() {
    pin.ReleaseHeld();
}

// ---- Source ------------------------------------------------------------------------------------

SourcePin::SourcePin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("source pin", filter, lock, phr, u"Out") {}

// Destroying a std::thread that is still joinable would terminate the process.
SourcePin::~SourcePin() {
    Join();
}

// Only major type and subtype are compared; a differing format block is still accepted.
HRESULT SourcePin::CheckMediaType(const CMediaType* pmt) {
    for (const CMediaType& mt : offered) {
        if (*pmt->Type() == *mt.Type() && *pmt->Subtype() == *mt.Subtype()) {
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT SourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) {
        return E_INVALIDARG;
    }
    if (static_cast<size_t>(iPosition) >= offered.size()) {
        return VFW_S_NO_MORE_ITEMS;
    }
    *pMediaType = offered[static_cast<size_t>(iPosition)];
    return S_OK;
}

HRESULT SourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    pRequest->cBuffers = buffers;
    pRequest->cbBuffer = bufferSize;
    pRequest->cbAlign = 1;
    pRequest->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(pRequest, &actual);
}

HRESULT SourcePin::Inactive() {
    // Decommitting first releases a streaming thread that waits in GetBuffer.
    const HRESULT hr = CBaseOutputPin::Inactive();
    Join();
    return hr;
}

// An earlier script must be joined first, since assigning to a joinable std::thread terminates the
// process.
void SourcePin::Push(std::vector<ScriptedSample> script) {
    m_thread = std::thread([this, s = std::move(script)]() mutable { Stream(std::move(s)); });
}

// Joining makes m_results readable without a lock. Repeated calls are harmless, and results of
// successive scripts accumulate.
std::vector<HRESULT> SourcePin::Join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
    return m_results;
}

// Two samples normally give three results: two deliveries and the end of stream. A failed delivery
// does not stop the script, but a failed buffer request ends it without an end of stream.
void SourcePin::Stream(std::vector<ScriptedSample> script) {
    for (ScriptedSample& s : script) {
        IMediaSample* sample = nullptr;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            m_results.push_back(hr);
            return;
        }
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // The scripted bytes must fit the allocated buffer, as the copy has no bound of its own.
        std::copy(s.bytes.begin(), s.bytes.end(), data);
        sample->SetActualDataLength(static_cast<LONG>(s.bytes.size()));
        // A negative start leaves the sample without times; a negative stop sends a start time
        // alone.
        if (s.start >= 0) {
            sample->SetTime(&s.start, s.stop >= 0 ? &s.stop : nullptr);
        }
        sample->SetSyncPoint(s.sync ? TRUE : FALSE);
        if (s.changedType != nullptr) {
            sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(s.changedType));
        }
        hr = Deliver(sample);
        sample->Release();
        m_results.push_back(hr);
    }
    m_results.push_back(DeliverEndOfStream());
}

SourceFilter::SourceFilter()
    : CBaseFilter("source", nullptr, &lock, kSourceClsid), pin(this, &lock, nullptr) {
    pin.offered.push_back(VideoType(MEDIASUBTYPE_H264));
}

SourceFilter::~SourceFilter() = default;

// ---- Chain -------------------------------------------------------------------------------------

Chain::Chain() : source(new SourceFilter), sink(new SinkFilter) {
    // The reference taken here keeps the filter alive; the raw pointer is only for direct access
    // to its members.
    source->NonDelegatingQueryInterface(IID_IBaseFilter, sourceRef.OutVoid());
    sink->NonDelegatingQueryInterface(IID_IBaseFilter, sinkRef.OutVoid());
    source->JoinFilterGraph(&graph, u"source");
    sink->JoinFilterGraph(&graph, u"sink");
}

Chain::~Chain() {
    // Pins refuse to disconnect while their filter is active, so stopping comes first.
    Stop();
    // Disconnect clears only the pin it is called on, hence one call for each end.
    source->pin.Disconnect();
    sink->pin.Disconnect();
    source->JoinFilterGraph(nullptr, nullptr);
    sink->JoinFilterGraph(nullptr, nullptr);
}

HRESULT Chain::Connect(const AM_MEDIA_TYPE* pmt) {
    return source->pin.Connect(&sink->pin, pmt);
}

// Downstream first, as a graph manager changes states.
HRESULT Chain::Pause() {
    const HRESULT hr = sink->Pause();
    return FAILED(hr) ? hr : source->Pause();
}

HRESULT Chain::Run() {
    const HRESULT hr = sink->Run(0);
    return FAILED(hr) ? hr : source->Run(0);
}

// Both filters are stopped even if the sink fails, and the sink's failure is reported first.
HRESULT Chain::Stop() {
    const HRESULT hr = sink->Stop();
    const HRESULT hs = source->Stop();
    return FAILED(hr) ? hr : hs;
}
