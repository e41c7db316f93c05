/*
 * Supplies the COM side of a DirectShow filter that owns a single pin. The pin counts its
 * references on the filter, so the two live and die together, and the filter's destructor deletes
 * the pin. State changes reach the pin through its Pause and Stop, called only on leaving or
 * entering the stopped state. The pin's lock covers the connected peer and the agreed media type,
 * which are dropped together on disconnection. Pins and media types are both listed by one
 * single-item enumerator template.
 */
#include "one_pin_filter.h"

#include <cwchar>
#include <new>

HRESULT CopyType(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE& from) {
    *to = from;
    // The assignment above also copied the source's pointers. Clearing them first means a failed
    // allocation leaves `to` without a format block, rather than sharing one that would later be
    // freed twice.
    to->pUnk = nullptr;
    to->pbFormat = nullptr;
    to->cbFormat = 0;
    if (from.cbFormat != 0 && from.pbFormat != nullptr) {
        to->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(from.cbFormat));
        if (to->pbFormat == nullptr) return E_OUTOFMEMORY;
        CopyMemory(to->pbFormat, from.pbFormat, from.cbFormat);
        to->cbFormat = from.cbFormat;
    }
    return S_OK;
}

// Frees the format block only, not the structure around it. CoTaskMemFree accepts null, so calling
// this again on the same type does nothing.
void FreeType(AM_MEDIA_TYPE& type) {
    CoTaskMemFree(type.pbFormat);
    type.pbFormat = nullptr;
    type.cbFormat = 0;
}

namespace {

// A list of one item, for IEnumPins and IEnumMediaTypes alike: `Item` hands out one new reference or copy.
template <typename Enum, typename Element, typename Item>
class OneItemEnum : public Enum {
  public:
    OneItemEnum(Item item, ULONG at) : item_(item), at_(at) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == __uuidof(Enum)) {
            *ppv = static_cast<Enum*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // With the item still unread, Next(1) gives S_OK and Next(2) gives S_FALSE with one fetched.
    // If producing the item fails, the position stays at 0 and a later call can try again.
    STDMETHODIMP Next(ULONG count, Element* out, ULONG* fetched) override {
        if (out == nullptr) return E_POINTER;
        ULONG n = 0;
        if (count > 0 && at_ == 0) {
            const HRESULT hr = item_(out);
            if (FAILED(hr)) return hr;
            at_ = 1;
            n = 1;
        }
        if (fetched != nullptr) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    // From the start, Skip(1) gives S_OK and Skip(2) gives S_FALSE; both leave the position at the
    // end.
    STDMETHODIMP Skip(ULONG count) override {
        if (count == 0) return S_OK;
        const bool had = at_ == 0;
        at_ = 1;
        return had && count == 1 ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        at_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(Enum** out) override {
        if (out == nullptr) return E_POINTER;
        *out = new (std::nothrow) OneItemEnum(item_, at_);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }

  private:
    virtual ~OneItemEnum() = default;
    // Starts at 1, the creator's reference, so a new enumerator is handed out without a further
    // AddRef.
    std::atomic<ULONG> refs_{1};
    Item item_;
    // 0 before the item, 1 past it. Constructing with 1 makes an empty list.
    ULONG at_;
};

struct PinItem {
    IPin* pin;
    HRESULT operator()(IPin** out) const {
        pin->AddRef();
        *out = pin;
        return S_OK;
    }
};

struct TypeItem {
    AM_MEDIA_TYPE type;  // shallow: the format block belongs to the pin's offer
    HRESULT operator()(AM_MEDIA_TYPE** out) const {
        *out = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        if (*out == nullptr) return E_OUTOFMEMORY;
        const HRESULT hr = CopyType(*out, type);
        // A failed CopyType leaves no format block behind, so only the structure itself has to be
        // freed.
        if (FAILED(hr)) {
            CoTaskMemFree(*out);
            *out = nullptr;
        }
        return hr;
    }
};

}  // namespace

PinBase::PinBase(OnePinFilter* filter, PIN_DIRECTION direction, const wchar_t* name)
    : filter_(filter), direction_(direction), name_(name) {
    InitializeCriticalSection(&lock_);
}

PinBase::~PinBase() {
    // Reached with a peer only if Disconnect was not called after the last connection.
    if (peer_ != nullptr) peer_->Release();
    FreeType(type_);
    DeleteCriticalSection(&lock_);
}

STDMETHODIMP PinBase::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *ppv = static_cast<IPin*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
STDMETHODIMP_(ULONG) PinBase::AddRef() {
    return filter_->AddRef();
}
STDMETHODIMP_(ULONG) PinBase::Release() {
    return filter_->Release();
}

// Ends this side of the connection only; the peer is released but not told. Returns S_FALSE when
// there was nothing to disconnect.
STDMETHODIMP PinBase::Disconnect() {
    EnterCriticalSection(&lock_);
    const bool had = peer_ != nullptr;
    if (had) {
        peer_->Release();
        peer_ = nullptr;
        FreeType(type_);
    }
    LeaveCriticalSection(&lock_);
    return had ? S_OK : S_FALSE;
}

STDMETHODIMP PinBase::ConnectedTo(IPin** pin) {
    if (pin == nullptr) return E_POINTER;
    EnterCriticalSection(&lock_);
    *pin = peer_;
    // The reference is taken under the lock, so a Disconnect on another thread cannot release the
    // peer between reading the pointer and counting it.
    if (peer_ != nullptr) peer_->AddRef();
    LeaveCriticalSection(&lock_);
    return *pin != nullptr ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP PinBase::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    EnterCriticalSection(&lock_);
    const HRESULT hr = peer_ != nullptr ? CopyType(type, type_) : VFW_E_NOT_CONNECTED;
    LeaveCriticalSection(&lock_);
    // CopyType has not run in this case, so the caller's structure is zeroed instead of being left
    // with stale pointers.
    if (hr == VFW_E_NOT_CONNECTED) ZeroMemory(type, sizeof *type);
    return hr;
}

STDMETHODIMP PinBase::QueryPinInfo(PIN_INFO* info) {
    if (info == nullptr) return E_POINTER;
    info->pFilter = filter_;
    // The caller receives a counted filter pointer and must release it.
    filter_->AddRef();
    info->dir = direction_;
    lstrcpynW(info->achName, name_, MAX_PIN_NAME);
    return S_OK;
}

STDMETHODIMP PinBase::QueryDirection(PIN_DIRECTION* direction) {
    if (direction == nullptr) return E_POINTER;
    *direction = direction_;
    return S_OK;
}

STDMETHODIMP PinBase::QueryId(LPWSTR* id) {
    if (id == nullptr) return E_POINTER;
    // Counts the terminator: a two-character name takes three WCHARs. The caller frees the block
    // with CoTaskMemFree.
    const size_t bytes = (wcslen(name_) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*id == nullptr) return E_OUTOFMEMORY;
    CopyMemory(*id, name_, bytes);
    return S_OK;
}

STDMETHODIMP PinBase::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    return Accepts(*type) ? S_OK : S_FALSE;
}

// Without an offer the enumerator starts at position 1, past a zeroed placeholder type, so its
// first Next(1) returns S_FALSE.
STDMETHODIMP PinBase::EnumMediaTypes(IEnumMediaTypes** types) {
    if (types == nullptr) return E_POINTER;
    // An output pin offers its type; an input pin proposes none (the peer proposes).
    const AM_MEDIA_TYPE* offer = Offered();
    *types = new (std::nothrow) OneItemEnum<IEnumMediaTypes, AM_MEDIA_TYPE*, TypeItem>(
        TypeItem{offer ? *offer : AM_MEDIA_TYPE{}}, offer ? 0 : 1);
    return *types != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP PinBase::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}

OnePinFilter::OnePinFilter(const CLSID& clsid, bool renderer) : clsid_(clsid), renderer_(renderer) {}

OnePinFilter::~OnePinFilter() {
    // Deleted directly, because the pin's Release would only count down on this filter again.
    delete pin_;
    if (clock_ != nullptr) clock_->Release();
}

STDMETHODIMP OnePinFilter::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter) {
        *ppv = static_cast<IBaseFilter*>(this);
    } else if (riid == IID_IAMFilterMiscFlags) {
        *ppv = static_cast<IAMFilterMiscFlags*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}
STDMETHODIMP_(ULONG) OnePinFilter::AddRef() {
    return ++refs_;
}
STDMETHODIMP_(ULONG) OnePinFilter::Release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP OnePinFilter::GetClassID(CLSID* clsid) {
    if (clsid == nullptr) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
}

// The filter counts as stopped even when the pin's Stop fails, and the pin's error is still
// returned. Stopping twice does not call the pin again.
STDMETHODIMP OnePinFilter::Stop() {
    const HRESULT hr = state_ != State_Stopped ? pin_->Stop() : S_OK;
    state_ = State_Stopped;
    return hr;
}

// The pin is started only from the stopped state; going from running to paused just changes the
// state. If the pin fails to start, the filter stays stopped.
STDMETHODIMP OnePinFilter::Pause() {
    if (state_ == State_Stopped) {
        const HRESULT hr = pin_->Pause();
        if (FAILED(hr)) return hr;
    }
    state_ = State_Paused;
    return S_OK;
}

// A stopped filter passes through Pause first, so the pin is started in one place. The start time
// is not used.
STDMETHODIMP OnePinFilter::Run(REFERENCE_TIME) {
    if (state_ == State_Stopped) {
        const HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    state_ = State_Running;
    return S_OK;
}

// The timeout is ignored: the current state is reported at once, with no intermediate result.
STDMETHODIMP OnePinFilter::GetState(DWORD, FILTER_STATE* state) {
    if (state == nullptr) return E_POINTER;
    *state = state_;
    return S_OK;
}

STDMETHODIMP OnePinFilter::SetSyncSource(IReferenceClock* clock) {
    // The new clock is counted before the old one is released, so setting the same clock again
    // cannot drop its last reference in between.
    if (clock != nullptr) clock->AddRef();
    if (clock_ != nullptr) clock_->Release();
    clock_ = clock;
    return S_OK;
}

STDMETHODIMP OnePinFilter::GetSyncSource(IReferenceClock** clock) {
    if (clock == nullptr) return E_POINTER;
    *clock = clock_;
    if (clock_ != nullptr) clock_->AddRef();
    return S_OK;
}

STDMETHODIMP OnePinFilter::EnumPins(IEnumPins** pins) {
    if (pins == nullptr) return E_POINTER;
    *pins = new (std::nothrow) OneItemEnum<IEnumPins, IPin*, PinItem>(PinItem{pin_}, 0);
    return *pins != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Compares the id, case included, with the string QueryId gives out, so an id obtained there finds
// the pin again.
STDMETHODIMP OnePinFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (id == nullptr || pin == nullptr) return E_POINTER;
    LPWSTR own = nullptr;
    *pin = nullptr;
    if (FAILED(pin_->QueryId(&own))) return E_OUTOFMEMORY;
    const bool same = wcscmp(own, id) == 0;
    CoTaskMemFree(own);
    if (!same) return VFW_E_NOT_FOUND;
    *pin = pin_;
    pin_->AddRef();
    return S_OK;
}

STDMETHODIMP OnePinFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (info == nullptr) return E_POINTER;
    lstrcpynW(info->achName, name_, MAX_FILTER_NAME);
    info->pGraph = graph_;
    if (graph_ != nullptr) graph_->AddRef();
    return S_OK;
}

// The graph pointer is kept without a reference: the graph holds its filters, and counting it here
// would form a cycle that keeps both alive. Leaving the graph passes null, after which Notify
// returns E_UNEXPECTED. Longer names are cut to fit.
STDMETHODIMP OnePinFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    graph_ = graph;
    name_[0] = L'\0';
    if (name != nullptr) lstrcpynW(name_, name, MAX_FILTER_NAME);
    return S_OK;
}

STDMETHODIMP OnePinFilter::QueryVendorInfo(LPWSTR*) {
    return E_NOTIMPL;
}

// The renderer flag tells the filter graph manager to expect EC_COMPLETE from this filter before
// it reports completion.
STDMETHODIMP_(ULONG) OnePinFilter::GetMiscFlags() {
    return renderer_ ? AM_FILTER_MISC_FLAGS_IS_RENDERER : 0;
}

// The event sink is queried for each event and released straight after, so no lasting reference to
// the graph is held.
HRESULT OnePinFilter::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
    if (graph_ == nullptr) return E_UNEXPECTED;
    IMediaEventSink* sink = nullptr;
    HRESULT hr = graph_->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink));
    if (FAILED(hr)) return hr;
    hr = sink->Notify(code, param1, param2);
    sink->Release();
    return hr;
}
