/*
 * Connects a filter's output to a downstream pin and pushes data through it. CheckConnect obtains
 * the peer's IMemInputPin, CompleteConnect uses it to agree on an allocator, and Active and
 * Inactive commit and decommit that allocator. Samples then go through m_pInputPin, while stream
 * notifications go through the connected IPin. The pin owns one reference each to the allocator
 * and the input interface until BreakConnect or destruction.
 */
#include "platform/base/output_pin.h"

#include "platform/base/allocator.h"

CBaseOutputPin::CBaseOutputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    // Covers a pin destroyed while still holding its connection objects; BreakConnect nulls both
    // pointers, so nothing is released twice.
    if (m_pAllocator != nullptr) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
    }
    if (m_pInputPin != nullptr) {
        m_pInputPin->Release();
    }
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) {
        return hr;
    }
    IMemInputPin* input = nullptr;
    hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    if (FAILED(hr)) {
        return hr;
    }
    // An earlier connection attempt may have left an interface here. The new reference from
    // QueryInterface is kept, not released, for CompleteConnect and Deliver.
    if (m_pInputPin != nullptr) {
        m_pInputPin->Release();
    }
    m_pInputPin = input;
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) {
    // CheckConnect must have succeeded first, since it is what fills m_pInputPin.
    if (m_pInputPin == nullptr) {
        return E_UNEXPECTED;
    }
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator != nullptr) {
        // Decommitting comes before the release, while the pointer is still certain to be valid.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin != nullptr) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    HRESULT hr = S_OK;
    CUnknown* made = CMemAllocator::CreateInstance(nullptr, &hr);
    if (made == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The query supplies the reference the caller will own; if it fails, no one holds the object
    // and it is deleted directly.
    hr = made->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAlloc));
    if (FAILED(hr)) {
        delete made;
    }
    return hr;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    *ppAlloc = nullptr;
    ALLOCATOR_PROPERTIES wanted{};
    // The result is not checked: a peer without requirements may decline, and the zeroed
    // properties then serve as the request.
    pPin->GetAllocatorRequirements(&wanted);
    if (wanted.cbAlign == 0) {
        // An alignment of 0 is unusable as a divisor or multiple, so it becomes 1, meaning no
        // constraint.
        wanted.cbAlign = 1;
    }
    // Tries the allocator in *ppAlloc: sizes it, then announces it to the peer as writable
    // (FALSE). Each try starts from a fresh copy of wanted, so changes made for a rejected
    // allocator do not carry over. On failure the reference is dropped.
    auto settle = [&]() {
        ALLOCATOR_PROPERTIES request = wanted;
        HRESULT hr = DecideBufferSize(*ppAlloc, &request);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
        }
        if (FAILED(hr)) {
            (*ppAlloc)->Release();
            *ppAlloc = nullptr;
        }
        return hr;
    };
    HRESULT hr = pPin->GetAllocator(ppAlloc);
    // Any failure with the peer's allocator, including a refused size, falls through to our own.
    if (SUCCEEDED(hr) && *ppAlloc != nullptr && SUCCEEDED(settle())) {
        return S_OK;
    }
    *ppAlloc = nullptr;
    hr = InitAllocator(ppAlloc);
    if (FAILED(hr)) {
        *ppAlloc = nullptr;
        return hr;
    }
    // There is no further fallback, so this result decides the connection.
    return settle();
}

HRESULT CBaseOutputPin::Active() {
    if (m_pAllocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    if (m_pAllocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    // Decommitting also wakes a thread blocked in GetBuffer, which lets streaming stop.
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
    if (ppSample == nullptr) {
        return E_POINTER;
    }
    if (m_pAllocator == nullptr) {
        *ppSample = nullptr;
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
    if (m_pInputPin == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    // May block in the downstream filter, and its result is returned unchanged so the caller can
    // stop sending.
    return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->NewSegment(tStart, tStop, dRate);
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndOfStream() {
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndFlush() {
    return E_UNEXPECTED;
}
