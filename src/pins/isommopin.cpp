/*
 * Offers the multiplexer's output as one untyped byte stream, with a fixed buffer request and a
 * test of the peer. The base class makes these calls while it connects the pin. CheckConnect alone
 * reaches beyond the pin: in a continue mode it has the owner take up an existing file through the
 * peer's IStream.
 */
#include "pins/isommopin.h"

CISOMMOPin::CISOMMOPin(CBaseFilter* filter, MuxPinOwner* owner, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("ISOMM output pin", filter, lock, phr, OLESTR("Output")), owner_(owner) {}

HRESULT CISOMMOPin::CheckMediaType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    return IsEqualGUID(pmt->majortype, MEDIATYPE_Stream) && IsEqualGUID(pmt->subtype, GUID_NULL) ? S_OK
                                                                                                 : S_FALSE;
}

HRESULT CISOMMOPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0 || pMediaType == nullptr) return E_INVALIDARG;
    // A success code, not an error: it ends the enumeration after the single type at position 0.
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = CMediaType();
    pMediaType->SetType(&MEDIATYPE_Stream);
    pMediaType->SetSubtype(&GUID_NULL);
    return S_OK;
}

HRESULT CISOMMOPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    if (pAlloc == nullptr || pRequest == nullptr) return E_POINTER;
    pRequest->cBuffers = kBufferCount;
    pRequest->cbBuffer = kBufferSize;
    pRequest->cbAlign = 1;
    pRequest->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(pRequest, &actual);
}

HRESULT CISOMMOPin::CheckConnect(IPin* pPin) {
    if (pPin == nullptr) return E_POINTER;
    const HRESULT hr = CBaseOutputPin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    IStream* stream = nullptr;
    const HRESULT query = pPin->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
    // Continuing an existing file is decided here. A continuation that cannot be done refuses the
    // connection, so that the file it was asked for is never written over.
    const DWORD mode = owner_->Config().continueMode;
    HRESULT continued = S_OK;
    // A failed query leaves `stream` null, and the owner is still asked, with that null.
    if (mode == M4MuxContinueStream || mode == M4MuxContinueSideFile)
        continued = owner_->ContinueAtConnect(stream);
    // The pin keeps no reference of its own, so the query's is given back on either outcome.
    if (stream != nullptr) stream->Release();
    // One code of the owner's overrides the query; otherwise the answer is whether the peer offers
    // IStream.
    return continued == M4MUX_E_CANNOT_CONTINUE ? continued : query;
}
