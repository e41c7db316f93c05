/*
 * Builds a small streaming chain for tests. A source thread fills 16-byte samples and delivers
 * them; the pass-through filter copies them into buffers of its own output pin and sends them on;
 * the sink records start times and raises EC_COMPLETE at end of stream. Delivery is a direct call
 * from pin to pin, so downstream work runs on the source's thread, and a result other than S_OK
 * travels back and ends the stream. The filters append their transitions to the StateLog they are
 * given, whose mutex lets several threads use it.
 */
#include "graph_test_filters.h"

#include <cstring>

namespace {

// Class identifiers of the test filters; their values mean nothing outside these tests.
constexpr GUID kSourceClsid = {0x6b1d2f02, 0x8c4e, 0x4d3b, {0xaf, 0x22, 0, 0, 0, 0, 0, 1}};
constexpr GUID kSinkClsid = {0x6b1d2f02, 0x8c4e, 0x4d3b, {0xaf, 0x22, 0, 0, 0, 0, 0, 2}};
constexpr GUID kPassClsid = {0x6b1d2f02, 0x8c4e, 0x4d3b, {0xaf, 0x22, 0, 0, 0, 0, 0, 3}};

constexpr LONG kBufferSize = 16;
constexpr REFERENCE_TIME kFrame = 400000;  // 40 ms

HRESULT SetBuffers(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    // With two buffers, one can be filled while the other is still held downstream; when both are
    // out, GetDeliveryBuffer waits.
    pRequest->cBuffers = 2;
    pRequest->cbBuffer = kBufferSize;
    pRequest->cbAlign = 1;
    pRequest->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(pRequest, &actual);
}

}  // namespace

void StateLog::Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
}

std::vector<std::string> StateLog::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    // Swapping empties the log, so the next call returns only what was added since this one.
    taken.swap(entries_);
    return taken;
}

LoggedFilter::LoggedFilter(const char* name, StateLog* log, CCritSec* lock, REFCLSID clsid)
    : CBaseFilter(name, nullptr, lock, clsid), name_(name), log_(log) {}

HRESULT STDMETHODCALLTYPE LoggedFilter::Stop() {
    // Logged before the base call, so the entry stands even when the transition itself fails.
    log_->Add(name_ + ":Stop");
    return CBaseFilter::Stop();
}

HRESULT STDMETHODCALLTYPE LoggedFilter::Pause() {
    log_->Add(name_ + ":Pause");
    return CBaseFilter::Pause();
}

HRESULT STDMETHODCALLTYPE LoggedFilter::Run(REFERENCE_TIME tStart) {
    log_->Add(name_ + ":Run");
    return CBaseFilter::Run(tStart);
}

// ---- Source ----------------------------------------------------------------------------------

PushPin::PushPin(CBaseFilter* filter, CCritSec* lock)
    : CBaseOutputPin("push pin", filter, lock, nullptr, u"Out"), offered(VideoType()) {}

PushPin::~PushPin() {
    // Destroying a std::thread that is still joinable would terminate the program.
    if (thread_.joinable()) thread_.join();
}

HRESULT PushPin::CheckMediaType(const CMediaType* pmt) {
    // Only major type and subtype are compared, not the format details. S_FALSE passes
    // SUCCEEDED(), so a caller has to compare with S_OK.
    return *pmt->Type() == *offered.Type() && *pmt->Subtype() == *offered.Subtype() ? S_OK : S_FALSE;
}

HRESULT PushPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = offered;
    return S_OK;
}

HRESULT PushPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    return SetBuffers(pAlloc, pRequest);
}

HRESULT PushPin::Active() {
    // The base call commits the allocator, so it must come before the thread starts; otherwise the
    // first GetDeliveryBuffer would fail and Stream would return at once.
    const HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    // Assigning to a joinable std::thread would terminate the program, so a thread left from an
    // earlier activation is joined first.
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread([this] { Stream(); });
    return S_OK;
}

HRESULT PushPin::Inactive() {
    // Decommitting in the base call makes a waiting GetDeliveryBuffer fail, which lets Stream
    // return. Joining before it could wait forever on a thread that is itself waiting for a
    // buffer.
    const HRESULT hr = CBaseOutputPin::Inactive();
    if (thread_.joinable()) thread_.join();
    return hr;
}

void PushPin::Stream() {
    for (int i = 0; i < samples; ++i) {
        IMediaSample* sample = nullptr;
        if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return;  // decommitted: stopping
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::memset(data, i & 0xFF, kBufferSize);
        sample->SetActualDataLength(kBufferSize);
        // Sample 3 runs from 1200000 to 1600000 in 100 ns units, and the next one begins where it
        // stops.
        REFERENCE_TIME start = i * kFrame;
        REFERENCE_TIME stop = start + kFrame;
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        const HRESULT hr = Deliver(sample);
        sample->Release();
        // S_FALSE from downstream ends the loop as an error does, and no end of stream follows.
        // The sample is released above so that its buffer goes back on this path too.
        if (hr != S_OK) return;
    }
    DeliverEndOfStream();
}

PushSource::PushSource(const char* name, StateLog* log, int samples)
    : LoggedFilter(name, log, &lock, kSourceClsid), pin(this, &lock) {
    pin.samples = samples;
}

// ---- Sink ------------------------------------------------------------------------------------

CollectPin::CollectPin(CBaseFilter* filter, CCritSec* lock)
    : CBaseInputPin("collect pin", filter, lock, nullptr, u"In") {}

HRESULT CollectPin::CheckMediaType(const CMediaType* pmt) {
    return *pmt->Type() == acceptedMajor ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CollectPin::Receive(IMediaSample* pSample) {
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    // A refused sample, such as one arriving during a flush, leaves no entry in starts_.
    if (hr != S_OK) return hr;
    REFERENCE_TIME start = 0, stop = 0;
    pSample->GetTime(&start, &stop);
    // Samples arrive on the streaming thread while a test may be calling Starts from its own.
    std::lock_guard<std::mutex> lock(mutex_);
    starts_.push_back(start);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CollectPin::EndOfStream() {
    if (reportsCompletion) m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

std::vector<REFERENCE_TIME> CollectPin::Starts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
}

CollectSink::CollectSink(const char* name, StateLog* log)
    : LoggedFilter(name, log, &lock, kSinkClsid), pin(this, &lock) {}

// ---- Pass-through ----------------------------------------------------------------------------

PassIn::PassIn(PassFilter* filter, CCritSec* lock)
    : CBaseInputPin("pass in", filter, lock, nullptr, u"In"), owner_(filter) {}

HRESULT PassIn::CheckMediaType(const CMediaType* pmt) {
    return *pmt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE PassIn::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    IMediaSample* copy = nullptr;
    // This may wait for a free output buffer, and so holds up the upstream thread; a failure goes
    // back to the sender.
    hr = owner_->out.GetDeliveryBuffer(&copy, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    pSample->GetPointer(&from);
    copy->GetPointer(&to);
    const LONG length = pSample->GetActualDataLength();
    // The output buffer must hold at least length bytes; PushPin sends 16, the size
    // DecideBufferSize requests here.
    std::memcpy(to, from, static_cast<size_t>(length));
    copy->SetActualDataLength(length);
    REFERENCE_TIME start = 0, stop = 0;
    // A sample without times is passed on without times instead of being stamped 0.
    if (SUCCEEDED(pSample->GetTime(&start, &stop))) copy->SetTime(&start, &stop);
    hr = owner_->out.Deliver(copy);
    copy->Release();
    return hr;
}

HRESULT STDMETHODCALLTYPE PassIn::EndOfStream() {
    return owner_->out.DeliverEndOfStream();
}

PassOut::PassOut(PassFilter* filter, CCritSec* lock)
    : CBaseOutputPin("pass out", filter, lock, nullptr, u"Out") {}

HRESULT PassOut::CheckMediaType(const CMediaType* pmt) {
    return *pmt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE;
}

HRESULT PassOut::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = VideoType();
    return S_OK;
}

HRESULT PassOut::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    return SetBuffers(pAlloc, pRequest);
}

PassFilter::PassFilter(const char* name, StateLog* log)
    : LoggedFilter(name, log, &lock, kPassClsid), in(this, &lock), out(this, &lock) {}
