/*
 * Implements the receiving end of a connection: it supplies or accepts the allocator and screens
 * each sample before a derived pin uses it. Receive first asks CheckStreaming about the pin's
 * state, then tests a type change carried by the sample. A refused change sets m_bRunTimeError,
 * which blocks later samples until EndFlush or Inactive clears it. The pin owns one reference on
 * m_pAllocator, given up in NotifyAllocator, BreakConnect or the destructor.
 */
#include "platform/base/input_pin.h"

#include "platform/base/allocator.h"

CBaseInputPin::CBaseInputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    if (m_pAllocator != nullptr) {
        m_pAllocator->Release();
    }
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IMemInputPin) {
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    }
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (ppAllocator == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    // The allocator is made on first request and then kept, so repeated calls hand out the same
    // one until NotifyAllocator or BreakConnect replaces or drops it.
    if (m_pAllocator == nullptr) {
        HRESULT hr = S_OK;
        CUnknown* made = CMemAllocator::CreateInstance(nullptr, &hr);
        if (made == nullptr) {
            *ppAllocator = nullptr;
            return E_OUTOFMEMORY;
        }
        // The query gives m_pAllocator the pin's own reference. If it fails, no reference was
        // handed out, so the object is deleted directly.
        hr = made->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
        if (FAILED(hr)) {
            delete made;
            *ppAllocator = nullptr;
            return hr;
        }
    }
    *ppAllocator = m_pAllocator;
    // This second reference belongs to the caller; the pin keeps its own.
    m_pAllocator->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (pAllocator == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    // Taking the new reference before dropping the old one matters when both are the same
    // allocator: the Release could otherwise destroy it.
    pAllocator->AddRef();
    if (m_pAllocator != nullptr) {
        m_pAllocator->Release();
    }
    m_pAllocator = pAllocator;
    m_bReadOnly = bReadOnly;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*pProps*/) {
    return E_NOTIMPL;
}

HRESULT CBaseInputPin::CheckStreaming() {
    // Flushing is tested first, so it hides the error states below. S_FALSE is a success code, so
    // callers must compare with S_OK instead of using FAILED.
    if (m_bFlushing) {
        return S_FALSE;
    }
    if (!IsConnected() || IsStopped()) {
        return VFW_E_WRONG_STATE;
    }
    if (m_bRunTimeError) {
        return VFW_E_RUNTIME_ERROR;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::Receive(IMediaSample* pSample) {
    if (pSample == nullptr) {
        return E_POINTER;
    }
    const HRESULT hr = CheckStreaming();
    if (hr != S_OK) {
        return hr;
    }
    AM_MEDIA_TYPE* changed = nullptr;
    // A sample without a type change answers S_FALSE and skips this block. The returned type is a
    // copy, freed as soon as mt has taken its contents.
    if (pSample->GetMediaType(&changed) == S_OK && changed != nullptr) {
        const CMediaType mt(*changed);
        DeleteMediaType(changed);
        if (CheckMediaType(&mt) != S_OK) {
            // The stream cannot go on in a type this pin refuses: end it and tell the application.
            EndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            // From now on CheckStreaming answers VFW_E_RUNTIME_ERROR, so the abort event is not
            // repeated for each following sample.
            m_bRunTimeError = true;
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                                         LONG* nSamplesProcessed) {
    if (pSamples == nullptr || nSamplesProcessed == nullptr) {
        return E_POINTER;
    }
    HRESULT hr = S_OK;
    *nSamplesProcessed = 0;
    while (nSamples-- > 0) {
        // The processed count doubles as the index. If the second of three samples is refused, the
        // caller gets that sample's code and a count of 1.
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) {
            break;
        }
        ++*nSamplesProcessed;
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::ReceiveCanBlock() {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::BeginFlush() {
    m_bFlushing = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::EndFlush() {
    m_bFlushing = false;
    // A flush gives the stream a fresh start, so an earlier run-time error is forgotten too.
    m_bRunTimeError = false;
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = false;
    m_bFlushing = false;
    if (m_pAllocator == nullptr) {
        return S_OK;
    }
    return m_pAllocator->Decommit();
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator != nullptr) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        // Clearing the pointer makes the next GetAllocator create a new allocator instead of
        // reusing this connection's.
        m_pAllocator = nullptr;
    }
    return CBasePin::BreakConnect();
}
