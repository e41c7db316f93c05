/*
 * Keeps a named list of media filters, wires their pins together and moves them between stopped,
 * paused and running. Changes to the list or the wiring are made under lock_ and refused unless
 * state_ is State_Stopped; state changes work out their filter order afresh from the current pin
 * connections. Helpers ending in Locked expect the caller to hold lock_, which is recursive so
 * that methods can call one another. Events from filters bypass that lock and go to events_, which
 * is armed with the sinks on leaving Stopped and disarmed by StopLocked.
 */
#include "platform/graph/filter_graph.h"

#include <functional>
#include <new>
#include <set>

#include "platform/com_ptr.h"
#include "platform/graph/filter_enum.h"

namespace {

// The pins of a filter, each with a reference, or none if it cannot enumerate them.
std::vector<IPin*> PinsOf(IBaseFilter* filter) {
    std::vector<IPin*> pins;
    ComPtr<IEnumPins> pinEnum;
    // A failed call and a success without an enumerator both end in an empty list, so callers
    // treat such a filter as having no pins.
    if (FAILED(filter->EnumPins(pinEnum.Out())) || pinEnum.get() == nullptr) return pins;
    IPin* pin = nullptr;
    // The reference Next puts on each pin passes to the vector, so the caller must hand the list
    // to ReleaseAll. Any result other than S_OK with one pin ends the loop and keeps the pins
    // gathered so far.
    ULONG fetched = 0;
    while (pinEnum->Next(1, &pin, &fetched) == S_OK && fetched == 1) pins.push_back(pin);
    return pins;
}

// Gives back the references PinsOf collected and empties the list, so no released pointer stays in
// it.
void ReleaseAll(std::vector<IPin*>& pins) {
    for (IPin* pin : pins) pin->Release();
    pins.clear();
}

PIN_DIRECTION DirectionOf(IPin* pin) {
    // The result of the query is not checked; a pin that leaves the variable untouched counts as
    // an input.
    PIN_DIRECTION direction = PINDIR_INPUT;
    pin->QueryDirection(&direction);
    return direction;
}

// The filter of the pin connected to this one, without a reference (the graph holds it), or null.
IBaseFilter* PeerFilter(IPin* pin) {
    ComPtr<IPin> peer;
    if (pin->ConnectedTo(peer.Out()) != S_OK || peer.get() == nullptr) return nullptr;
    PIN_INFO info{};
    if (FAILED(peer->QueryPinInfo(&info))) return nullptr;
    // QueryPinInfo returns the owning filter with a reference, which is dropped here. Callers
    // therefore must not release the result, and may use it only while something else keeps the
    // filter alive.
    if (info.pFilter != nullptr) info.pFilter->Release();
    return info.pFilter;
}

}  // namespace

FilterGraph::FilterGraph() = default;

// Takes the graph down in stages: stop, disconnect, then release. All filters are disconnected
// before the first one is released, because disconnecting one filter also calls into the pins of
// its neighbours.
FilterGraph::~FilterGraph() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    StopLocked();
    for (Entry& entry : filters_) DisconnectAllPins(entry.filter);
    for (Entry& entry : filters_) {
        // A filter may outlive the graph through someone else's reference, so it is told to forget
        // the graph before the graph lets go of it.
        entry.filter->JoinFilterGraph(nullptr, nullptr);
        entry.filter->Release();
    }
    filters_.clear();
}

// Each base interface has its own position in the object, so the cast picks the right pointer for
// the requested id. IUnknown is reached through IGraphBuilder every time, which keeps the COM
// identity rule that it yields the same pointer on each query.
HRESULT STDMETHODCALLTYPE FilterGraph::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IFilterGraph || riid == IID_IGraphBuilder) {
        *ppv = static_cast<IGraphBuilder*>(this);
    } else if (riid == IID_IMediaControl) {
        *ppv = static_cast<IMediaControl*>(this);
    } else if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx) {
        *ppv = static_cast<IMediaEventEx*>(this);
    } else if (riid == IID_IMediaEventSink) {
        *ppv = static_cast<IMediaEventSink*>(this);
    } else if (riid == IID_IMediaFilter || riid == IID_IPersist) {
        *ppv = static_cast<IMediaFilter*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE FilterGraph::AddRef() {
    return ++refs_;
}

ULONG STDMETHODCALLTYPE FilterGraph::Release() {
    // The count is kept in a local because refs_ no longer exists once the object is deleted. The
    // atomic decrement lets exactly one caller see zero.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

// ---- Filters --------------------------------------------------------------------------------------

bool FilterGraph::ContainsLocked(IBaseFilter* filter) const {
    for (const Entry& entry : filters_)
        if (entry.filter == filter) return true;
    return false;
}

// Picks a name no entry uses yet. If "Decoder" is taken, a second request for it gives "Decoder 2"
// with renamed true, and a third "Decoder 3". Unnamed filters become "Filter", "Filter 2" and so
// on with renamed false, since the caller asked for no particular name.
std::u16string FilterGraph::UniqueNameLocked(LPCWSTR requested, bool* renamed) const {
    auto taken = [this](const std::u16string& name) {
        for (const Entry& entry : filters_)
            if (entry.name == name) return true;
        return false;
    };
    *renamed = false;
    if (requested != nullptr && !taken(requested)) return requested;
    // A taken name gets a number appended (and the caller hears VFW_S_DUPLICATE_NAME); a filter added
    // without a name is called "Filter", numbered the same way.
    *renamed = requested != nullptr;
    std::u16string base = requested != nullptr ? std::u16string(requested) : std::u16string(u"Filter");
    if (requested == nullptr && !taken(base)) return base;
    // Leaves eight characters below MAX_FILTER_NAME for the space and the number. Only names about
    // to be numbered are shortened; a free requested name is returned above at its full length.
    if (base.size() > MAX_FILTER_NAME - 8) base.resize(MAX_FILTER_NAME - 8);
    // Counting starts at 2 because the holder of the plain name is the first. The list is finite,
    // so a free number turns up.
    for (int n = 2;; ++n) {
        std::u16string candidate = base + u" ";
        for (const char c : std::to_string(n)) candidate.push_back(static_cast<char16_t>(c));
        if (!taken(candidate)) return candidate;
    }
}

HRESULT STDMETHODCALLTYPE FilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
    if (pFilter == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    // A filter may be listed only once; a second entry would make it join, stop and be released
    // twice.
    if (ContainsLocked(pFilter)) return E_INVALIDARG;
    bool renamed = false;
    std::u16string name = UniqueNameLocked(pName, &renamed);
    // The filter joins before it is stored, so a refusal returns with filters_ unchanged. The name
    // is settled first because the filter receives it in this call.
    const HRESULT joined = pFilter->JoinFilterGraph(this, name.c_str());
    if (FAILED(joined)) return joined;
    pFilter->SetSyncSource(nullptr);
    // This is the reference that Entry holds; RemoveFilter or the destructor gives it back.
    pFilter->AddRef();
    filters_.push_back({pFilter, std::move(name)});
    return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
}

void FilterGraph::DisconnectAllPins(IBaseFilter* filter) {
    std::vector<IPin*> pins = PinsOf(filter);
    for (IPin* pin : pins) {
        ComPtr<IPin> peer;
        if (pin->ConnectedTo(peer.Out()) == S_OK && peer.get() != nullptr) {
            // IPin::Disconnect breaks only its own side of a connection, so both ends are called.
            // The ComPtr keeps the peer pin alive until both calls are done.
            peer->Disconnect();
            pin->Disconnect();
        }
    }
    ReleaseAll(pins);
}

HRESULT STDMETHODCALLTYPE FilterGraph::RemoveFilter(IBaseFilter* pFilter) {
    if (pFilter == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    for (auto it = filters_.begin(); it != filters_.end(); ++it) {
        if (it->filter != pFilter) continue;
        // The pins are disconnected while the entry's reference still holds the filter, and that
        // reference is given up last.
        DisconnectAllPins(pFilter);
        pFilter->JoinFilterGraph(nullptr, nullptr);
        // Erasing invalidates the iterator, which is why the code goes on with pFilter and returns
        // without another loop step.
        filters_.erase(it);
        pFilter->Release();
        return S_OK;
    }
    return VFW_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE FilterGraph::EnumFilters(IEnumFilters** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // These are plain copies without references. FilterEnum takes its own in its constructor, and
    // lock_ keeps the entries in place until then. Later additions or removals do not show up in
    // the enumerator.
    std::vector<IBaseFilter*> filters;
    for (const Entry& entry : filters_) filters.push_back(entry.filter);
    *ppEnum = new (std::nothrow) FilterEnum(filters, 0);
    return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE FilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
    if (pName == nullptr || ppFilter == nullptr) return E_POINTER;
    *ppFilter = nullptr;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (const Entry& entry : filters_) {
        if (entry.name == pName) {
            *ppFilter = entry.filter;
            // The caller gets its own reference and must release it; the one in the entry stays
            // with the graph.
            entry.filter->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// ---- Connections ----------------------------------------------------------------------------------

bool FilterGraph::OwnsPinLocked(IPin* pin, PIN_DIRECTION direction, HRESULT* failure) const {
    // Checks that a pin belongs to a filter of this graph and points the expected way. The failure
    // code is written only when the answer is false, and membership is tested before direction.
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) {
        *failure = E_FAIL;
        return false;
    }
    // After this release the pointer is only compared with the list, not called through.
    if (info.pFilter != nullptr) info.pFilter->Release();
    if (info.pFilter == nullptr || !ContainsLocked(info.pFilter)) {
        *failure = VFW_E_NOT_IN_GRAPH;
        return false;
    }
    if (info.dir != direction) {
        *failure = VFW_E_INVALID_DIRECTION;
        return false;
    }
    return true;
}

HRESULT STDMETHODCALLTYPE FilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
    if (ppinOut == nullptr || ppinIn == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    HRESULT failure = S_OK;
    // The output pin is checked first, so its error wins if both are wrong. Two pins of this graph
    // passed in swapped order give VFW_E_INVALID_DIRECTION.
    if (!OwnsPinLocked(ppinOut, PINDIR_OUTPUT, &failure) || !OwnsPinLocked(ppinIn, PINDIR_INPUT, &failure))
        return failure;
    // The output pin drives the negotiation: it proposes types, the input pin accepts or refuses.
    return ppinOut->Connect(ppinIn, pmt);
}

HRESULT STDMETHODCALLTYPE FilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
    // The null media type leaves the pins free to agree on any type.
    return ConnectDirect(ppinOut, ppinIn, nullptr);
}

HRESULT STDMETHODCALLTYPE FilterGraph::Reconnect(IPin* ppin) {
    if (ppin == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    ComPtr<IPin> peer;
    if (ppin->ConnectedTo(peer.Out()) != S_OK || peer.get() == nullptr) return VFW_E_NOT_CONNECTED;
    // The caller may pass either end, so the pair is sorted into output and input, as
    // ConnectDirect demands.
    IPin* out = DirectionOf(ppin) == PINDIR_OUTPUT ? ppin : peer.get();
    IPin* in = out == ppin ? peer.get() : ppin;
    // Both ends must be free before a new connection can be made. If the new negotiation fails,
    // its error is returned and the pins stay disconnected.
    out->Disconnect();
    in->Disconnect();
    // ConnectDirect takes lock_ again on the same thread, which works because the mutex is
    // recursive.
    return ConnectDirect(out, in, nullptr);
}

HRESULT STDMETHODCALLTYPE FilterGraph::Disconnect(IPin* ppin) {
    if (ppin == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    // Acts on the given pin alone. To break a connection fully, the caller makes a second call for
    // the pin at the other end.
    return ppin->Disconnect();
}

HRESULT STDMETHODCALLTYPE FilterGraph::SetDefaultSyncSource() {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::Render(IPin*) {
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE FilterGraph::RenderFile(LPCWSTR, LPCWSTR) {
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE FilterGraph::AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter** ppFilter) {
    // The out pointer is cleared even though the call is refused, so the caller is not left with a
    // stale value to release.
    if (ppFilter != nullptr) *ppFilter = nullptr;
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE FilterGraph::SetLogFile(DWORD_PTR) {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE FilterGraph::Abort() {
    return S_OK;
}
HRESULT STDMETHODCALLTYPE FilterGraph::ShouldOperationContinue() {
    return S_OK;
}

// ---- IDispatch ------------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE FilterGraph::GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE FilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo**) {
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE FilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE FilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                              UINT*) {
    return E_NOTIMPL;
}

// ---- State ----------------------------------------------------------------------------------------

std::vector<IBaseFilter*> FilterGraph::DownstreamFirstLocked() const {
    // Depth-first walk that adds a filter to the list only after everything downstream of it. For
    // source A to B to renderer C, visiting A descends to C and the result is C, B, A; the later
    // visits to B and C return at once.
    std::vector<IBaseFilter*> order;
    std::set<IBaseFilter*> visited;
    std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* filter) {
        // Marking the filter before descending keeps it from being listed twice where branches
        // rejoin, and ends the recursion if connections form a loop.
        if (!visited.insert(filter).second) return;
        std::vector<IPin*> pins = PinsOf(filter);
        for (IPin* pin : pins) {
            if (DirectionOf(pin) != PINDIR_OUTPUT) continue;
            IBaseFilter* downstream = PeerFilter(pin);
            // A pin may be connected to a filter that was not added here; such a filter is not
            // driven by this graph.
            if (downstream != nullptr && ContainsLocked(downstream)) visit(downstream);
        }
        ReleaseAll(pins);
        order.push_back(filter);
    };
    for (const Entry& entry : filters_) visit(entry.filter);
    return order;
}

std::vector<IBaseFilter*> FilterGraph::SinksLocked() const {
    std::vector<IBaseFilter*> sinks;
    for (const Entry& entry : filters_) {
        // In a chain from source to decoder to renderer only the renderer qualifies. A filter with
        // no connections sets neither flag and is left out, so it is not counted among the sinks.
        bool connectedInput = false, connectedOutput = false;
        std::vector<IPin*> pins = PinsOf(entry.filter);
        for (IPin* pin : pins) {
            if (PeerFilter(pin) == nullptr) continue;
            (DirectionOf(pin) == PINDIR_OUTPUT ? connectedOutput : connectedInput) = true;
        }
        ReleaseAll(pins);
        if (connectedInput && !connectedOutput) sinks.push_back(entry.filter);
    }
    return sinks;
}

HRESULT FilterGraph::PauseLocked() {
    const bool fromStopped = state_ == State_Stopped;
    // Arming comes before the first filter is paused, because a filter may report events while it
    // changes state. Pausing a running graph does not arm again.
    if (fromStopped) events_.Arm(SinksLocked());
    // Downstream filters go first so that they are ready to receive before the filters feeding
    // them begin to deliver.
    for (IBaseFilter* filter : DownstreamFirstLocked()) {
        const HRESULT hr = filter->Pause();
        if (FAILED(hr)) {
            // A graph that cannot pause is left stopped as a whole.
            StopLocked();
            return hr;
        }
    }
    // Reached only when every filter accepted the call; a failure on the way has gone through
    // StopLocked instead.
    state_ = State_Paused;
    return S_OK;
}

// Stops every filter even if some fail, and returns the first failure. Results of S_OK, E_FAIL,
// E_UNEXPECTED give E_FAIL, yet state_ still becomes State_Stopped and events_ is disarmed.
HRESULT FilterGraph::StopLocked() {
    HRESULT result = S_OK;
    for (IBaseFilter* filter : DownstreamFirstLocked()) {
        const HRESULT hr = filter->Stop();
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    state_ = State_Stopped;
    events_.Disarm();
    return result;
}

HRESULT STDMETHODCALLTYPE FilterGraph::Pause() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return PauseLocked();
}

HRESULT STDMETHODCALLTYPE FilterGraph::Run() {
    return Run(0);
}

HRESULT STDMETHODCALLTYPE FilterGraph::Run(REFERENCE_TIME tStart) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // A repeated call leaves the filters alone, and its tStart is ignored.
    if (state_ == State_Running) return S_OK;
    // Filters go from Stopped to Running by way of Paused, so a stopped graph is paused first
    // under the same lock. From Paused this step is skipped.
    if (state_ == State_Stopped) {
        const HRESULT paused = PauseLocked();
        if (FAILED(paused)) return paused;
    }
    for (IBaseFilter* filter : DownstreamFirstLocked()) {
        const HRESULT hr = filter->Run(tStart);
        if (FAILED(hr)) {
            // Some filters may already be running, so the whole graph is stopped rather than left
            // half started.
            StopLocked();
            return hr;
        }
    }
    state_ = State_Running;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::Stop() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return StopLocked();
}

HRESULT STDMETHODCALLTYPE FilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
    if (State == nullptr) return E_POINTER;
    std::vector<IBaseFilter*> filters;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        *State = state_;
        for (const Entry& entry : filters_) {
            // The extra reference keeps each filter alive after the lock is dropped, when another
            // thread could remove it from the graph. It is given back in the loop below.
            entry.filter->AddRef();
            filters.push_back(entry.filter);
        }
    }
    // Filters are asked without the graph lock: a filter may block until its transition completes.
    HRESULT result = S_OK;
    for (IBaseFilter* filter : filters) {
        FILTER_STATE own = State_Stopped;
        // The timeout goes to each filter in turn, so the total wait can exceed it: three filters
        // with 100 ms each may take about 300 ms.
        const HRESULT hr = filter->GetState(dwMilliSecsTimeout, &own);
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        if (hr == VFW_S_STATE_INTERMEDIATE) result = hr;
        // Recorded only while all earlier answers were S_OK, so it ranks lowest: S_OK,
        // VFW_S_CANT_CUE, VFW_S_STATE_INTERMEDIATE gives VFW_S_STATE_INTERMEDIATE.
        if (hr == VFW_S_CANT_CUE && result == S_OK) result = hr;
        filter->Release();
    }
    return result;
}

HRESULT STDMETHODCALLTYPE FilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
    if (pfs == nullptr) return E_POINTER;
    FILTER_STATE state = State_Stopped;
    // The cast keeps the bit pattern, so -1 becomes 0xFFFFFFFF, the Windows value for an infinite
    // wait. The state is handed to the caller even if hr reports a failure.
    const HRESULT hr = GetState(static_cast<DWORD>(msTimeout), &state);
    *pfs = state;
    return hr;
}

HRESULT STDMETHODCALLTYPE FilterGraph::StopWhenReady() {
    // The lock spans both steps, so no other thread can change the state between them. A failed
    // pause has already stopped the graph.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const HRESULT paused = PauseLocked();
    if (FAILED(paused)) return paused;
    return StopLocked();
}

HRESULT STDMETHODCALLTYPE FilterGraph::RenderFile(BSTR) {
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE FilterGraph::AddSourceFilter(BSTR, IDispatch** ppUnk) {
    if (ppUnk != nullptr) *ppUnk = nullptr;
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE FilterGraph::get_FilterCollection(IDispatch** ppUnk) {
    if (ppUnk != nullptr) *ppUnk = nullptr;
    return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE FilterGraph::get_RegFilterCollection(IDispatch** ppUnk) {
    if (ppUnk != nullptr) *ppUnk = nullptr;
    return E_NOTIMPL;
}

// ---- Events ---------------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE FilterGraph::GetEventHandle(OAEVENT* hEvent) {
    if (hEvent == nullptr) return E_POINTER;
    *hEvent = reinterpret_cast<OAEVENT>(events_.handle());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                                                LONG msTimeout) {
    // lock_ is not taken, so a caller waiting here does not hold up Pause, Run or Stop on other
    // threads.
    return events_.GetEvent(lEventCode, lParam1, lParam2, msTimeout);
}

HRESULT STDMETHODCALLTYPE FilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
    if (pEvCode == nullptr) return E_POINTER;
    {
        // The lock covers only the state check. Held during the wait, it would block a Stop from
        // another thread for the whole timeout.
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (state_ != State_Running) {
            *pEvCode = 0;
            return VFW_E_WRONG_STATE;
        }
    }
    return events_.WaitForCompletion(msTimeout, pEvCode);
}

HRESULT STDMETHODCALLTYPE FilterGraph::CancelDefaultHandling(LONG lEvCode) {
    // EC_COMPLETE is the one event whose default handling can be switched here; other codes are
    // rejected without any change.
    if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
    events_.SetDefaultCompletion(false);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::RestoreDefaultHandling(LONG lEvCode) {
    if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
    events_.SetDefaultCompletion(true);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::SetNotifyWindow(OAHWND, LONG, LONG_PTR) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
    if (lNoNotifyFlags != 0 && lNoNotifyFlags != 1) return E_INVALIDARG;
    notifyFlags_ = lNoNotifyFlags;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
    if (lplNoNotifyFlags == nullptr) return E_POINTER;
    *lplNoNotifyFlags = notifyFlags_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    // Runs without lock_ because filters may call from their own threads while Pause or Stop holds
    // it; waiting for the lock here could deadlock the two.
    events_.Notify(EventCode, EventParam1, EventParam2);
    return S_OK;
}

// ---- IMediaFilter ---------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE FilterGraph::GetClassID(CLSID* pClassID) {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = CLSID_FilterGraph;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterGraph::SetSyncSource(IReferenceClock* pClock) {
    return pClock == nullptr ? S_OK : E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE FilterGraph::GetSyncSource(IReferenceClock** pClock) {
    if (pClock == nullptr) return E_POINTER;
    *pClock = nullptr;
    return S_FALSE;
}

HRESULT CreateFilterGraph(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    FilterGraph* graph = new (std::nothrow) FilterGraph;
    if (graph == nullptr) return E_OUTOFMEMORY;
    // The new graph starts with one reference. A successful query makes it two and the Release
    // below brings it back to one, owned by the caller. If the interface is unknown, that Release
    // reaches zero and deletes the graph, and *ppv is null.
    const HRESULT hr = graph->QueryInterface(riid, ppv);
    graph->Release();
    return hr;
}
