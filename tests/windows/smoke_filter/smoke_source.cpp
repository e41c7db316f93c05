/*
 * Sends a fixed run of samples, whose bytes and times follow from their number, from a worker
 * thread. The base class negotiates type and buffers through the overrides here, then Active
 * starts Push and Inactive ends it. Push gives up at the first failed or refused step, so the end
 * of the stream is sent only after a complete run.
 */
#include "smoke_source.h"

#include <cstring>
#include <new>

#include "smoke_ids.h"

CSmokeSourcePin::CSmokeSourcePin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin("Smoke source pin", pFilter, pLock, phr, OLESTR("Output")) {}

HRESULT CSmokeSourcePin::CheckMediaType(const CMediaType* pmt) {
    return *pmt->Type() == MEDIATYPE_Stream && *pmt->Subtype() == MEDIASUBTYPE_SmokeBytes ? S_OK : S_FALSE;
}

HRESULT CSmokeSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pMediaType->InitMediaType();
    pMediaType->SetType(&MEDIATYPE_Stream);
    pMediaType->SetSubtype(&MEDIASUBTYPE_SmokeBytes);
    pMediaType->SetSampleSize(kSmokeSampleBytes);
    return S_OK;
}

HRESULT CSmokeSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    // Fewer buffers than samples, so that the pusher also waits for buffers to come back.
    pRequest->cBuffers = pRequest->cBuffers > 4 ? pRequest->cBuffers : 4;
    // The request may already carry the other side's wishes, so values are only raised: 0 becomes
    // 4096, while 8192 stays.
    pRequest->cbBuffer = pRequest->cbBuffer > kSmokeSampleBytes ? pRequest->cbBuffer : kSmokeSampleBytes;
    pRequest->cbAlign = pRequest->cbAlign > 0 ? pRequest->cbAlign : 1;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    // SetProperties can succeed and still grant less than asked. A single buffer is enough to run,
    // but one smaller than a sample is not.
    return actual.cbBuffer >= kSmokeSampleBytes && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

HRESULT CSmokeSourcePin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    // Cleared before the thread starts; left true by the previous stop, it would make the new Push
    // return at once.
    m_stopping = false;
    m_pusher = std::thread([this] { Push(); });
    return S_OK;
}

HRESULT CSmokeSourcePin::Inactive() {
    m_stopping = true;
    HRESULT hr = CBaseOutputPin::Inactive();
    // Joining comes last, since the thread may be blocked on a buffer until the decommit. A thread
    // object still joinable at the next Active would terminate the program on assignment.
    if (m_pusher.joinable()) m_pusher.join();
    return hr;
}

void CSmokeSourcePin::Push() {
    for (LONG n = 0; n < kSmokeSamples; ++n) {
        if (m_stopping) return;
        IMediaSample* sample = nullptr;
        if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return;
        BYTE* data = nullptr;
        bool filled = SUCCEEDED(sample->GetPointer(&data)) && sample->GetSize() >= kSmokeSampleBytes;
        if (filled) {
            for (LONG i = 0; i < kSmokeSampleBytes; ++i) data[i] = SmokeByte(n, i);
            // The product is 64-bit because kSmokeSampleTime is a REFERENCE_TIME; the last sample,
            // 29, starts at 11600000.
            REFERENCE_TIME start = n * kSmokeSampleTime;
            REFERENCE_TIME stop = start + kSmokeSampleTime;
            sample->SetActualDataLength(kSmokeSampleBytes);
            sample->SetTime(&start, &stop);
            sample->SetSyncPoint(TRUE);
        }
        HRESULT hr = filled ? Deliver(sample) : E_FAIL;
        sample->Release();
        // S_FALSE from the receiver also ends the run, although it is a success code.
        if (hr != S_OK) return;
    }
    DeliverEndOfStream();
}

CSmokeSource::CSmokeSource(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter("Smoke source", pUnk, &m_lock, CLSID_SmokeSource), m_pin(this, &m_lock, phr) {}

CUnknown* CSmokeSource::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    HRESULT hr = S_OK;
    auto* filter = new (std::nothrow) CSmokeSource(pUnk, &hr);
    if (filter == nullptr) {
        *phr = E_OUTOFMEMORY;
    } else if (FAILED(hr)) {
        *phr = hr;
        delete filter;
        filter = nullptr;
    }
    return filter;
}
