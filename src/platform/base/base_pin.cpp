/*
 * Negotiates and holds the connection between two pins. Connect settles on a media type through
 * AgreeMediaType and TryMediaTypes, and each attempt ends in JoinPeer, which ReceiveConnection
 * also uses for the accepting side. JoinPeer calls the virtual hooks CheckConnect, CheckMediaType,
 * SetMediaType and CompleteConnect in that order and undoes its work on failure. m_Connected is
 * the mark of a connection and owns a reference on the peer, while the pin's own reference count
 * is that of its filter. Connecting and disconnecting require a stopped pin and run under the lock
 * given at construction.
 */
#include "platform/base/base_pin.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/unknown_impl.h"

namespace {

// Enumerates a pin's preferred media types through GetMediaType, handing out CoTaskMemAlloc copies.
class CEnumMediaTypes final : public UnknownImpl<IEnumMediaTypes, IID_IEnumMediaTypes> {
  public:
    // The version is remembered so that a later change of the pin's type list is noticed. The
    // reference on the pin counts on its filter and keeps both alive.
    explicit CEnumMediaTypes(CBasePin* pPin) : m_pPin(pPin), m_version(pPin->GetMediaTypeVersion()) {
        m_pPin->AddRef();
    }
    CEnumMediaTypes(const CEnumMediaTypes& other)
        : UnknownImpl(other), m_pPin(other.m_pPin), m_position(other.m_position), m_version(other.m_version) {
        m_pPin->AddRef();
    }
    CEnumMediaTypes& operator=(const CEnumMediaTypes&) = delete;

    HRESULT STDMETHODCALLTYPE Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                   ULONG* pcFetched) override {
        if (ppMediaTypes == nullptr || (pcFetched == nullptr && cMediaTypes != 1)) {
            return E_POINTER;
        }
        if (pcFetched != nullptr) {
            *pcFetched = 0;
        }
        if (OutOfSync()) {
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        ULONG fetched = 0;
        while (fetched < cMediaTypes) {
            CMediaType mt;
            // The number of types is not known in advance; the first position for which
            // GetMediaType does not return S_OK ends the list.
            if (m_pPin->GetMediaType(m_position, &mt) != S_OK) {
                break;
            }
            AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
            if (copy == nullptr) {
                break;
            }
            // The position moves only after the copy succeeded, so a type that could not be copied
            // for lack of memory is offered again by the next call.
            ++m_position;
            ppMediaTypes[fetched++] = copy;
        }
        if (pcFetched != nullptr) {
            *pcFetched = fetched;
        }
        return fetched == cMediaTypes ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG cMediaTypes) override {
        if (OutOfSync()) {
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        // Each position is probed, since only GetMediaType knows where the list ends. With two
        // types, Skip(3) stops at position 2 and returns S_FALSE.
        for (; cMediaTypes > 0; --cMediaTypes) {
            CMediaType mt;
            if (m_pPin->GetMediaType(m_position, &mt) != S_OK) {
                return S_FALSE;
            }
            ++m_position;
        }
        return S_OK;
    }
    // Taking the current version here makes an enumerator usable again after the pin's types have
    // changed.
    HRESULT STDMETHODCALLTYPE Reset() override {
        m_position = 0;
        m_version = m_pPin->GetMediaTypeVersion();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** ppEnum) override {
        if (ppEnum == nullptr) {
            return E_POINTER;
        }
        *ppEnum = nullptr;
        if (OutOfSync()) {
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        auto* copy = new (std::nothrow) CEnumMediaTypes(*this);
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        *ppEnum = copy;
        return S_OK;
    }

  private:
    ~CEnumMediaTypes() override { m_pPin->Release(); }
    bool OutOfSync() const { return m_version != m_pPin->GetMediaTypeVersion(); }

    CBasePin* m_pPin;
    int m_position = 0;
    int m_version;
};

// The capacity includes the terminating zero and must be at least 1, because 0 would wrap around
// in the subtraction. With a capacity of 4, "Video" becomes "Vid".
void CopyName(const std::basic_string<WCHAR>& name, WCHAR* target, size_t capacity) {
    const size_t n = std::min(name.size(), capacity - 1);
    std::copy_n(name.data(), n, target);
    target[n] = 0;
}

}  // namespace

// The pin keeps no reference on its filter, as the filter owns the pin and a counted pointer back
// would keep both alive forever.
CBasePin::CBasePin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* /*phr*/,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_dir(dir), m_pLock(pLock), m_pFilter(pFilter) {
    if (pName != nullptr) {
        m_name = pName;
    }
}

CBasePin::~CBasePin() {
    if (m_Connected != nullptr) {
        m_Connected->Release();
    }
}

HRESULT STDMETHODCALLTYPE CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IPin) {
        return GetInterface(static_cast<IPin*>(this), ppv);
    }
    if (riid == IID_IQualityControl) {
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// References on the pin are counted on the filter, so a client that holds a pin holds the whole
// filter, and releasing a pin never deletes the pin alone.
ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}

ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

HRESULT STDMETHODCALLTYPE CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (pReceivePin == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    if (m_Connected != nullptr) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    // A null type becomes a default-constructed one, so the functions below can rely on a valid
    // pointer.
    const CMediaType wanted = pmt != nullptr ? CMediaType(*pmt) : CMediaType();
    return AgreeMediaType(pReceivePin, &wanted);
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    // A fully specified type gets exactly one attempt, with no search for alternatives if it is
    // refused.
    if (!pmt->IsPartiallySpecified()) {
        return AttemptConnection(pReceivePin, pmt);
    }
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    // The peer's list is tried before this pin's own, so the peer's preferences win when both
    // lists hold a usable type.
    for (IPin* source : {pReceivePin, static_cast<IPin*>(this)}) {
        IEnumMediaTypes* types = nullptr;
        if (FAILED(source->EnumMediaTypes(&types)) || types == nullptr) {
            continue;
        }
        const HRESULT hr = TryMediaTypes(pReceivePin, pmt, types);
        types->Release();
        if (SUCCEEDED(hr)) {
            return S_OK;
        }
        // Keep the most telling reason: a refusal of the pins themselves beats "no type fitted".
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES && hr != E_FAIL && hr != E_INVALIDARG) {
            failure = hr;
        }
    }
    return failure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    // The enumerator is shared code's or the peer's, so its position is not assumed to be at the
    // start.
    if (FAILED(pEnum->Reset())) {
        return E_FAIL;
    }
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* candidate = nullptr;
        ULONG fetched = 0;
        if (pEnum->Next(1, &candidate, &fetched) != S_OK || fetched != 1) {
            return failure;
        }
        // The candidate is copied and freed at once, so that no path through the rest of the loop
        // has to release it.
        const CMediaType mt(*candidate);
        DeleteMediaType(candidate);
        // Types that contradict the caller's partial wishes are passed over without troubling the
        // peer.
        if (!mt.MatchesPartial(pmt)) {
            continue;
        }
        const HRESULT hr = AttemptConnection(pReceivePin, &mt);
        if (SUCCEEDED(hr)) {
            return hr;
        }
        // These three codes only say that this one type did not fit. Another error is kept as the
        // reason to report, the latest one winning, and the search goes on.
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) {
            failure = hr;
        }
    }
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    return JoinPeer(pReceivePin, pmt, true);
}

// Serves both sides of a connection. With offer set, this pin leads and asks the peer through
// ReceiveConnection; without it, the peer is leading and is already waiting for the answer, so it
// is neither asked nor disconnected from here.
HRESULT CBasePin::JoinPeer(IPin* pPeer, const CMediaType* pmt, bool offer) {
    HRESULT hr = CheckConnect(pPeer);
    if (FAILED(hr)) {
        // BreakConnect also runs when nothing was joined yet, so an override must cope with a
        // connection that never got started.
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    if (hr == S_OK) {
        // The peer is stored before SetMediaType and CompleteConnect run, so that their overrides
        // can already use m_Connected.
        m_Connected = pPeer;
        m_Connected->AddRef();
        hr = SetMediaType(pmt);
        if (SUCCEEDED(hr) && offer) {
            hr = pPeer->ReceiveConnection(this, pmt);
        }
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(pPeer);
            if (SUCCEEDED(hr)) {
                return hr;
            }
            if (offer) {
                // The peer has accepted by now and believes itself connected, so it must be told
                // that this side gave up.
                pPeer->Disconnect();
            }
        }
    } else if (SUCCEEDED(hr)) {
        // Only S_OK accepts a type. S_FALSE has to become an error here, or the caller would take
        // the refusal for a connection.
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The peer goes first, so that BreakConnect sees a pin that is no longer connected.
    if (m_Connected != nullptr) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    BreakConnect();
    return hr;
}

HRESULT STDMETHODCALLTYPE CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (pConnector == nullptr || pmt == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    if (m_Connected != nullptr) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    const CMediaType mt(*pmt);
    // The type was chosen by the connecting pin, so it is checked once and nothing is negotiated
    // here.
    const HRESULT hr = JoinPeer(pConnector, &mt, false);
    return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT STDMETHODCALLTYPE CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
    if (m_Connected == nullptr) {
        // S_FALSE still counts as success, so disconnecting twice does no harm.
        return S_FALSE;
    }
    // BreakConnect still sees the peer and the connection type.
    const HRESULT hr = BreakConnect();
    // A refusal from BreakConnect leaves the pin connected, with its reference on the peer intact.
    if (FAILED(hr)) {
        return hr;
    }
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectedTo(IPin** pPin) {
    if (pPin == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    *pPin = m_Connected;
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    m_Connected->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    if (m_Connected == nullptr) {
        const CMediaType empty;
        std::memset(static_cast<void*>(pmt), 0, sizeof(*pmt));
        pmt->bFixedSizeSamples = empty.bFixedSizeSamples;
        pmt->lSampleSize = empty.lSampleSize;
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    if (pInfo == nullptr) {
        return E_POINTER;
    }
    pInfo->pFilter = m_pFilter;
    m_pFilter->AddRef();
    CopyName(m_name, pInfo->achName, MAX_PIN_NAME);
    pInfo->dir = m_dir;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (pPinDir == nullptr) {
        return E_POINTER;
    }
    *pPinDir = m_dir;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryId(LPWSTR* Id) {
    if (Id == nullptr) {
        return E_POINTER;
    }
    const size_t bytes = (m_name.size() + 1) * sizeof(WCHAR);
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*Id == nullptr) {
        return E_OUTOFMEMORY;
    }
    CopyName(m_name, *Id, m_name.size() + 1);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    const CMediaType mt(*pmt);
    return CheckMediaType(&mt) == S_OK ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    *ppEnum = new (std::nothrow) CEnumMediaTypes(this);
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBasePin::EndOfStream() {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::Notify(IBaseFilter* /*pSelf*/, Quality /*q*/) {
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBasePin::SetSink(IQualityControl* piqc) {
    CAutoLock lock(m_pLock);
    m_pQSink = piqc;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
    PIN_DIRECTION peer;
    const HRESULT hr = pPin->QueryDirection(&peer);
    if (FAILED(hr)) {
        return hr;
    }
    return peer == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) {
    return S_OK;
}

HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int /*iPosition*/, CMediaType* /*pMediaType*/) {
    return E_UNEXPECTED;
}

HRESULT CBasePin::Active() {
    return S_OK;
}

HRESULT CBasePin::Inactive() {
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) {
    return S_OK;
}
