/*
 * Relays seeking and position calls upstream, one pin at a time. Every relayed method goes through
 * Forward, which asks GetPeer for the wanted interface on the pin connected to m_pPin, makes the
 * call and releases the interface again. Nothing about the peer is cached, so a reconnected input
 * pin is picked up on the next call. Position, rate and time format therefore live upstream and
 * not in this object, and the IDispatch methods are the only interface calls answered locally with
 * a fixed result.
 */
#include "platform/base/pos_passthru.h"

#include <new>

// Stores pPin without adding a reference, so the pin must outlive this object.
CPosPassThru::CPosPassThru(const char* pName, IUnknown* pUnk, HRESULT* phr, IPin* pPin)
    : CUnknown(pName, pUnk, phr), m_pPin(pPin) {}

HRESULT STDMETHODCALLTYPE CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IMediaSeeking) {
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
    // IMediaPosition derives from IDispatch, so the same pointer serves both. The casts matter
    // because each interface base has its own vtable within the object.
    if (riid == IID_IMediaPosition || riid == IID_IDispatch) {
        return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// On success the caller owns a reference to the returned interface and must release it, as Forward
// does. An absent pin, an unconnected pin and a peer without the interface all give the same
// E_NOTIMPL.
HRESULT CPosPassThru::GetPeer(REFIID iid, void** ppv) {
    *ppv = nullptr;
    if (m_pPin == nullptr) {
        return E_NOTIMPL;
    }
    IPin* upstream = nullptr;
    // ConnectedTo hands back a referenced pin, or fails when the input is not connected.
    if (FAILED(m_pPin->ConnectedTo(&upstream)) || upstream == nullptr) {
        return E_NOTIMPL;
    }
    const HRESULT hr = upstream->QueryInterface(iid, ppv);
    // The interface obtained above carries its own reference, so the pin reference can go before
    // the interface is used.
    upstream->Release();
    return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Call is a callable taking Interface*. It runs before Forward returns, which is why the callers'
// lambdas may capture their parameters by reference. Interface and iid must name the same
// interface, because GetPeer writes through an untyped pointer.
template <typename Interface, typename Call>
HRESULT CPosPassThru::Forward(REFIID iid, Call call) {
    Interface* peer = nullptr;
    const HRESULT hr = GetPeer(iid, reinterpret_cast<void**>(&peer));
    if (FAILED(hr)) {
        return hr;
    }
    // The peer's result is held across the release and returned unchanged, so success codes such
    // as S_FALSE reach the caller.
    const HRESULT result = call(peer);
    peer->Release();
    return result;
}

HRESULT STDMETHODCALLTYPE CPosPassThru::GetCapabilities(DWORD* pCapabilities) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking,
                                  [&](IMediaSeeking* p) { return p->GetCapabilities(pCapabilities); });
}

// pCapabilities is both input and output: the peer reads the requested flags and writes back
// through the caller's own pointer.
HRESULT STDMETHODCALLTYPE CPosPassThru::CheckCapabilities(DWORD* pCapabilities) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking,
                                  [&](IMediaSeeking* p) { return p->CheckCapabilities(pCapabilities); });
}

// S_FALSE is a regular "no" here, distinct from the E_NOTIMPL that means no peer could be asked.
HRESULT STDMETHODCALLTYPE CPosPassThru::IsFormatSupported(const GUID* pFormat) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking,
                                  [&](IMediaSeeking* p) { return p->IsFormatSupported(pFormat); });
}

HRESULT STDMETHODCALLTYPE CPosPassThru::QueryPreferredFormat(GUID* pFormat) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking,
                                  [&](IMediaSeeking* p) { return p->QueryPreferredFormat(pFormat); });
}

HRESULT STDMETHODCALLTYPE CPosPassThru::GetTimeFormat(GUID* pFormat) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking,
                                  [&](IMediaSeeking* p) { return p->GetTimeFormat(pFormat); });
}

HRESULT STDMETHODCALLTYPE CPosPassThru::IsUsingTimeFormat(const GUID* pFormat) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking,
                                  [&](IMediaSeeking* p) { return p->IsUsingTimeFormat(pFormat); });
}

// Changes the format in the peer, which affects how later LONGLONG positions are read by anyone
// else seeking through that same pin.
HRESULT STDMETHODCALLTYPE CPosPassThru::SetTimeFormat(const GUID* pFormat) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking,
                                  [&](IMediaSeeking* p) { return p->SetTimeFormat(pFormat); });
}

// The value is in the peer's current time format, so it is not necessarily a time; get_Duration
// below asks for seconds instead.
HRESULT STDMETHODCALLTYPE CPosPassThru::GetDuration(LONGLONG* pDuration) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking,
                                  [&](IMediaSeeking* p) { return p->GetDuration(pDuration); });
}

HRESULT STDMETHODCALLTYPE CPosPassThru::GetStopPosition(LONGLONG* pStop) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking,
                                  [&](IMediaSeeking* p) { return p->GetStopPosition(pStop); });
}

HRESULT STDMETHODCALLTYPE CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking,
                                  [&](IMediaSeeking* p) { return p->GetCurrentPosition(pCurrent); });
}

// Conversion is left to the peer because it depends on the stream: turning frames into time, for
// instance, needs a frame rate this object does not know.
HRESULT STDMETHODCALLTYPE CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                                          LONGLONG Source, const GUID* pSourceFormat) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking, [&](IMediaSeeking* p) {
        return p->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
    });
}

// Both positions travel in one call together with their flags, so the peer sees a single seek. The
// pointers are passed on as they are, which lets the peer write results back when the flags ask
// for it.
HRESULT STDMETHODCALLTYPE CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags,
                                                     LONGLONG* pStop, DWORD dwStopFlags) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking, [&](IMediaSeeking* p) {
        return p->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
    });
}

HRESULT STDMETHODCALLTYPE CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking,
                                  [&](IMediaSeeking* p) { return p->GetPositions(pCurrent, pStop); });
}

HRESULT STDMETHODCALLTYPE CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking,
                                  [&](IMediaSeeking* p) { return p->GetAvailable(pEarliest, pLatest); });
}

// The rate is not recorded here; GetRate asks the peer again.
HRESULT STDMETHODCALLTYPE CPosPassThru::SetRate(double dRate) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking, [&](IMediaSeeking* p) { return p->SetRate(dRate); });
}

HRESULT STDMETHODCALLTYPE CPosPassThru::GetRate(double* pdRate) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking, [&](IMediaSeeking* p) { return p->GetRate(pdRate); });
}

HRESULT STDMETHODCALLTYPE CPosPassThru::GetPreroll(LONGLONG* pllPreroll) {
    return Forward<IMediaSeeking>(IID_IMediaSeeking,
                                  [&](IMediaSeeking* p) { return p->GetPreroll(pllPreroll); });
}

// The four IDispatch methods leave their output parameters untouched, so a caller must look at the
// result first.
HRESULT STDMETHODCALLTYPE CPosPassThru::GetTypeInfoCount(UINT* /*pctinfo*/) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CPosPassThru::GetTypeInfo(UINT /*iTInfo*/, LCID /*lcid*/, ITypeInfo** /*ppTInfo*/) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CPosPassThru::GetIDsOfNames(REFIID /*riid*/, LPOLESTR* /*rgszNames*/,
                                                      UINT /*cNames*/, LCID /*lcid*/, DISPID* /*rgDispId*/) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CPosPassThru::Invoke(DISPID /*dispIdMember*/, REFIID /*riid*/, LCID /*lcid*/,
                                               WORD /*wFlags*/, DISPPARAMS* /*pDispParams*/,
                                               VARIANT* /*pVarResult*/, EXCEPINFO* /*pExcepInfo*/,
                                               UINT* /*puArgErr*/) {
    return E_NOTIMPL;
}

// From here on the calls need the peer's IMediaPosition. A peer may offer IMediaSeeking alone, and
// then these answer E_NOTIMPL while the methods above still work; neither interface is emulated
// through the other.
HRESULT STDMETHODCALLTYPE CPosPassThru::get_Duration(REFTIME* plength) {
    return Forward<IMediaPosition>(IID_IMediaPosition,
                                   [&](IMediaPosition* p) { return p->get_Duration(plength); });
}

// llTime is a REFTIME, a double in seconds: 1.5 here corresponds to 15000000 in the 100-nanosecond
// units of the media time format.
HRESULT STDMETHODCALLTYPE CPosPassThru::put_CurrentPosition(REFTIME llTime) {
    return Forward<IMediaPosition>(IID_IMediaPosition,
                                   [&](IMediaPosition* p) { return p->put_CurrentPosition(llTime); });
}

HRESULT STDMETHODCALLTYPE CPosPassThru::get_CurrentPosition(REFTIME* pllTime) {
    return Forward<IMediaPosition>(IID_IMediaPosition,
                                   [&](IMediaPosition* p) { return p->get_CurrentPosition(pllTime); });
}

HRESULT STDMETHODCALLTYPE CPosPassThru::get_StopTime(REFTIME* pllTime) {
    return Forward<IMediaPosition>(IID_IMediaPosition,
                                   [&](IMediaPosition* p) { return p->get_StopTime(pllTime); });
}

HRESULT STDMETHODCALLTYPE CPosPassThru::put_StopTime(REFTIME llTime) {
    return Forward<IMediaPosition>(IID_IMediaPosition,
                                   [&](IMediaPosition* p) { return p->put_StopTime(llTime); });
}

HRESULT STDMETHODCALLTYPE CPosPassThru::get_PrerollTime(REFTIME* pllTime) {
    return Forward<IMediaPosition>(IID_IMediaPosition,
                                   [&](IMediaPosition* p) { return p->get_PrerollTime(pllTime); });
}

HRESULT STDMETHODCALLTYPE CPosPassThru::put_PrerollTime(REFTIME llTime) {
    return Forward<IMediaPosition>(IID_IMediaPosition,
                                   [&](IMediaPosition* p) { return p->put_PrerollTime(llTime); });
}

// Uses the IMediaPosition route, whereas SetRate uses IMediaSeeking; whether both act on one rate
// is up to the peer.
HRESULT STDMETHODCALLTYPE CPosPassThru::put_Rate(double dRate) {
    return Forward<IMediaPosition>(IID_IMediaPosition, [&](IMediaPosition* p) { return p->put_Rate(dRate); });
}

HRESULT STDMETHODCALLTYPE CPosPassThru::get_Rate(double* pdRate) {
    return Forward<IMediaPosition>(IID_IMediaPosition,
                                   [&](IMediaPosition* p) { return p->get_Rate(pdRate); });
}

// The answer arrives through pCanSeekForward, not the result: a success code alone does not mean
// that seeking is possible.
HRESULT STDMETHODCALLTYPE CPosPassThru::CanSeekForward(LONG* pCanSeekForward) {
    return Forward<IMediaPosition>(IID_IMediaPosition,
                                   [&](IMediaPosition* p) { return p->CanSeekForward(pCanSeekForward); });
}

HRESULT STDMETHODCALLTYPE CPosPassThru::CanSeekBackward(LONG* pCanSeekBackward) {
    return Forward<IMediaPosition>(IID_IMediaPosition,
                                   [&](IMediaPosition* p) { return p->CanSeekBackward(pCanSeekBackward); });
}

HRESULT CreatePosPassThru(IUnknown* pAgg, BOOL /*bRenderer*/, IPin* pPin, IUnknown** ppPassThru) {
    if (ppPassThru == nullptr) {
        return E_POINTER;
    }
    *ppPassThru = nullptr;
    HRESULT hr = S_OK;
    auto* passThru = new (std::nothrow) CPosPassThru("seeking pass-through", pAgg, &hr, pPin);
    if (passThru == nullptr) {
        return E_OUTOFMEMORY;
    }
    // Calls the non-delegating query directly, because the ordinary QueryInterface of an
    // aggregated object would go to pAgg and return the outer object's IUnknown. The caller keeps
    // this inner pointer to reach and finally release the object.
    hr = passThru->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppPassThru));
    if (FAILED(hr)) {
        // No reference was given out, so the object is deleted directly.
        delete passThru;
    }
    return hr;
}
