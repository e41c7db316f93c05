/*
 * Runs the state machine of a filter and passes each state change on to its connected pins. Stop,
 * Pause and Run walk the pins through GetPinCount and GetPin, which the derived filter supplies,
 * and record the new state in m_State after the walk. EnumPins gives callers an enumerator that
 * watches the filter's pin version. JoinFilterGraph stores the graph and its event sink, which
 * NotifyEvent uses later. State, clock and graph changes are made under the lock handed to the
 * constructor.
 */
#include "platform/base/base_filter.h"

#include <algorithm>
#include <new>

#include "platform/base/base_pin.h"
#include "platform/unknown_impl.h"

namespace {

// Enumerates a filter's pins by index. The pin count and the pin version are taken at creation and
// at Reset; once the filter's pin version moves on, Next, Skip and Clone fail until Reset.
class CEnumPins final : public UnknownImpl<IEnumPins, IID_IEnumPins> {
  public:
    // The reference keeps the filter, and with it the pins, alive for as long as the enumerator
    // exists; the destructor gives it back.
    explicit CEnumPins(CBaseFilter* pFilter) : m_pFilter(pFilter) {
        m_pFilter->AddRef();
        Refresh();
    }
    // A clone continues from the same position with the same count and version. It needs its own
    // reference on the filter because its destructor releases one.
    CEnumPins(const CEnumPins& other)
        : UnknownImpl(other),
          m_pFilter(other.m_pFilter),
          m_position(other.m_position),
          m_count(other.m_count),
          m_version(other.m_version) {
        m_pFilter->AddRef();
    }
    CEnumPins& operator=(const CEnumPins&) = delete;

    HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override {
        // The caller may leave out pcFetched only when asking for a single pin, where the return
        // code alone tells whether one was delivered.
        if (ppPins == nullptr || (pcFetched == nullptr && cPins != 1)) {
            return E_POINTER;
        }
        if (pcFetched != nullptr) {
            *pcFetched = 0;
        }
        if (OutOfSync()) {
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        ULONG fetched = 0;
        // Asking for three pins when two are left delivers two and returns S_FALSE. Each delivered
        // pin carries a reference that the caller must release.
        while (fetched < cPins && m_position < m_count) {
            CBasePin* pin = m_pFilter->GetPin(m_position++);
            if (pin == nullptr) {
                break;
            }
            ppPins[fetched] = pin;
            pin->AddRef();
            ++fetched;
        }
        if (pcFetched != nullptr) {
            *pcFetched = fetched;
        }
        return fetched == cPins ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) override {
        if (OutOfSync()) {
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        // Position 1 of 3 leaves two pins: Skip(2) moves to the end with S_OK, while Skip(3) also
        // stops at the end but returns S_FALSE. The unsigned comparison also keeps a huge cPins
        // from overflowing m_position.
        const ULONG left = static_cast<ULONG>(m_count - m_position);
        if (cPins > left) {
            m_position = m_count;
            return S_FALSE;
        }
        m_position += static_cast<int>(cPins);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        Refresh();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) override {
        if (ppEnum == nullptr) {
            return E_POINTER;
        }
        *ppEnum = nullptr;
        if (OutOfSync()) {
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        auto* copy = new (std::nothrow) CEnumPins(*this);
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        *ppEnum = copy;
        return S_OK;
    }

  private:
    ~CEnumPins() override { m_pFilter->Release(); }

    // The count first: a filter may add a pin (and move its version) while counting.
    void Refresh() {
        m_position = 0;
        m_count = m_pFilter->GetPinCount();
        // Read before the count, the version would already be old if counting added a pin, and the
        // new enumerator would be out of sync from the start.
        m_version = m_pFilter->GetPinVersion();
    }
    bool OutOfSync() const { return m_version != m_pFilter->GetPinVersion(); }

    CBaseFilter* m_pFilter;
    int m_position = 0;
    int m_count = 0;
    int m_version = 0;
};

}  // namespace

// The lock stays the caller's property and must outlive the filter, since only its pointer is
// kept.
CBaseFilter::CBaseFilter(const char* pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock) {}

// The result pointer is accepted but not written, so the caller's value stands.
CBaseFilter::CBaseFilter(const char* pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* /*phr*/)
    : CBaseFilter(pName, pUnk, pLock, clsid) {}

// The clock is the only one of the stored interfaces that holds a reference; the graph and the
// sink must not be released here.
CBaseFilter::~CBaseFilter() {
    if (m_pClock != nullptr) {
        m_pClock->Release();
    }
}

HRESULT STDMETHODCALLTYPE CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer answers
    // all three.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) {
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetClassID(CLSID* pClsID) {
    if (pClsID == nullptr) {
        return E_POINTER;
    }
    *pClsID = m_clsid;
    return S_OK;
}

// A failing pin does not end the walk: the others are still deactivated, the first error is
// returned, and the filter counts as stopped in either case.
HRESULT STDMETHODCALLTYPE CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT result = S_OK;
    if (m_State != State_Stopped) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin != nullptr && pin->IsConnected()) {
                const HRESULT hr = pin->Inactive();
                if (FAILED(hr) && SUCCEEDED(result)) {
                    result = hr;
                }
            }
        }
    }
    m_State = State_Stopped;
    return result;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Coming from Running, only the state changes, because the pins are already active. A pin that
    // fails to activate ends the call before m_State is changed.
    if (m_State == State_Stopped) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin != nullptr && pin->IsConnected()) {
                const HRESULT hr = pin->Active();
                if (FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // A stopped filter goes through Pause first, so the pins see Active before Run. Pause
        // takes the same lock again, which therefore has to be recursive.
        const HRESULT hr = Pause();
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Calling Run on a running filter stores the new start time but does not call the pins again.
    if (m_State != State_Running) {
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin != nullptr && pin->IsConnected()) {
                const HRESULT hr = pin->Run(tStart);
                if (FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// The timeout is unused because the state changes here finish inside their own calls. The atomic
// m_State is read without the lock, so the caller does not wait for a change in progress.
HRESULT STDMETHODCALLTYPE CBaseFilter::GetState(DWORD /*dwMilliSecsTimeout*/, FILTER_STATE* State) {
    if (State == nullptr) {
        return E_POINTER;
    }
    *State = m_State;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released; otherwise setting the same clock
    // again could destroy it in between.
    if (pClock != nullptr) {
        pClock->AddRef();
    }
    if (m_pClock != nullptr) {
        m_pClock->Release();
    }
    m_pClock = pClock;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
    if (pClock == nullptr) {
        return E_POINTER;
    }
    // Having no clock is a success too: the caller gets null and S_OK.
    CAutoLock lock(m_pLock);
    *pClock = m_pClock;
    if (m_pClock != nullptr) {
        m_pClock->AddRef();
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    *ppEnum = new (std::nothrow) CEnumPins(this);
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (Id == nullptr || ppPin == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    const std::basic_string<WCHAR> wanted(Id);
    const int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin* pin = GetPin(i);
        // CBasePin::QueryId returns the pin's name as its id, so the lookup compares names. If two
        // pins share a name, the first one is found.
        if (pin != nullptr && pin->Name() == wanted) {
            *ppPin = pin;
            pin->AddRef();
            return S_OK;
        }
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (pInfo == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    // Longer names are cut so that the terminating zero still fits into achName.
    const size_t n = std::min<size_t>(m_name.size(), MAX_FILTER_NAME - 1);
    std::copy_n(m_name.data(), n, pInfo->achName);
    pInfo->achName[n] = 0;
    // The graph pointer is handed out with a reference that the caller must release, although the
    // filter itself holds none.
    pInfo->pGraph = m_pGraph;
    if (m_pGraph != nullptr) {
        m_pGraph->AddRef();
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    CAutoLock lock(m_pLock);
    m_pGraph = pGraph;
    // Cleared first, so that leaving the graph, or joining one without an event sink, does not
    // keep the previous graph's sink.
    m_pSink = nullptr;
    if (pGraph != nullptr) {
        // The graph holds this filter, so the sink is kept without a reference.
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
            m_pSink = sink;
            sink->Release();
        }
    }
    if (pName != nullptr) {
        m_name = pName;
    } else {
        m_name.clear();
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryVendorInfo(LPWSTR* /*pVendorInfo*/) {
    return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    // The atomic is read once, so the null test and the call use the same pointer.
    IMediaEventSink* sink = m_pSink;
    if (sink == nullptr) {
        return E_NOTIMPL;
    }
    // The graph counts completions per renderer, so the filter identifies itself.
    if (EventCode == EC_COMPLETE) {
        // The caller's second parameter is replaced. The static_cast picks the IBaseFilter part of
        // the object, whose address may differ from that of the object itself.
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    }
    return sink->Notify(EventCode, EventParam1, EventParam2);
}
