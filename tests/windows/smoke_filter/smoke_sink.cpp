/*
 * Checks a numbered run of samples arriving on one input pin and counts the outcome. Receive uses
 * the number accepted so far as the index of the sample it expects, so a match proves order as
 * well as content. The counts restart in Active and stay readable after a stop, through the
 * filter's ISmokeSink, which forwards to the pin.
 */
#include "smoke_sink.h"

#include <new>

CSmokeSinkPin::CSmokeSinkPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin("Smoke sink pin", pFilter, pLock, phr, OLESTR("Input")) {}

HRESULT CSmokeSinkPin::CheckMediaType(const CMediaType* pmt) {
    return *pmt->Type() == MEDIATYPE_Stream && *pmt->Subtype() == MEDIASUBTYPE_SmokeBytes ? S_OK : S_FALSE;
}

HRESULT CSmokeSinkPin::Active() {
    m_samples = 0;
    m_endOfStreams = 0;
    m_faults = 0;
    return CBaseInputPin::Active();
}

bool CSmokeSinkPin::Intact(IMediaSample* pSample, LONG n) const {
    BYTE* data = nullptr;
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(pSample->GetPointer(&data)) || pSample->GetActualDataLength() != kSmokeSampleBytes)
        return false;
    // S_OK means both times are set; a sample with only a start time returns a different success
    // code and is refused. Sample 2 must run from 800000 to 1200000.
    if (pSample->GetTime(&start, &stop) != S_OK || start != n * kSmokeSampleTime ||
        stop != start + kSmokeSampleTime)
        return false;
    for (LONG i = 0; i < kSmokeSampleBytes; ++i) {
        if (data[i] != SmokeByte(n, i)) return false;
    }
    return true;
}

HRESULT STDMETHODCALLTYPE CSmokeSinkPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // The base class answers S_FALSE while the pin is flushing; such samples go back uncounted.
    if (hr != S_OK) return hr;
    // A fault does not advance m_samples. If sample 5 is lost, samples 6 to 29 are each compared
    // with number 5, giving 24 faults.
    if (m_endOfStreams > 0 || !Intact(pSample, m_samples)) {
        ++m_faults;
    } else {
        ++m_samples;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CSmokeSinkPin::EndOfStream() {
    ++m_endOfStreams;
    return CBaseInputPin::EndOfStream();
}

void CSmokeSinkPin::GetReceived(LONG* samples, LONG* endOfStreams, LONG* faults) const {
    *samples = m_samples;
    *endOfStreams = m_endOfStreams;
    *faults = m_faults;
}

CSmokeSink::CSmokeSink(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter("Smoke sink", pUnk, &m_lock, CLSID_SmokeSink), m_pin(this, &m_lock, phr) {}

CUnknown* CSmokeSink::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    HRESULT hr = S_OK;
    auto* filter = new (std::nothrow) CSmokeSink(pUnk, &hr);
    if (filter == nullptr) {
        *phr = E_OUTOFMEMORY;
    } else if (FAILED(hr)) {
        *phr = hr;
        delete filter;
        filter = nullptr;
    }
    return filter;
}

HRESULT STDMETHODCALLTYPE CSmokeSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_ISmokeSink) return GetInterface(static_cast<ISmokeSink*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CSmokeSink::GetReceived(LONG* samples, LONG* endOfStreams, LONG* faults) {
    if (samples == nullptr || endOfStreams == nullptr || faults == nullptr) return E_POINTER;
    m_pin.GetReceived(samples, endOfStreams, faults);
    return S_OK;
}
