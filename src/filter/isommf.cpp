/*
 * Builds and tears down the multiplexer filter, manages its pins and carries the engine's output
 * to the file. The engine calls back through static functions that get the filter as context; its
 * writes end in WriteSequential or WriteDirect, which advance one shared position under the filter
 * lock and keep the first failure. The control methods check pointers and the stopped state, then
 * leave the rules to helpers that work on the settings and records.
 */
#include "filter/isommf.h"

#include <algorithm>
#include <new>

#include "engine/output_writer.h"
#include "filter/control_rules.h"
#include "filter/header_labels.h"
#include "filter/registry_switches.h"

CUnknown* CISOMMF::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    // A construction failure is reported too, not only a failed allocation.
    HRESULT hr = S_OK;
    // The object is returned even when its constructor reported a failure, so the caller must look
    // at *phr as well as the pointer.
    CISOMMF* filter = new (std::nothrow) CISOMMF(pUnk, &hr);
    if (phr != nullptr) *phr = filter != nullptr ? hr : E_OUTOFMEMORY;
    return filter;
}

CISOMMF::CISOMMF(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(nullptr, pUnk, &filterLock_, CLSID_QVM4Muxer, phr),
      outputPin_(this, this, &filterLock_, phr) {
    AddInputPin(nullptr);  // without it the first GetPinCount makes one
    const RegistrySwitches switches = ReadRegistrySwitches();
    if (switches.showPropertyPage) settings_.showPropertyPage = 1;
    if (switches.disableFrameParser) settings_.frameParserEnabled = 0;
    // The callbacks cast the void* context straight back to CISOMMF*. With several base classes it
    // must therefore be this exact pointer, not one converted to a base.
    engine_.SetWriteCallback(&CISOMMF::EngineWrite, this);
    engine_.SetIndexCallback(&CISOMMF::EngineSideFileCallback, this);
    engine_.SetHoldCallback(&CISOMMF::EngineHold, this);
    engine_.SetKeyFrameCallback(&CISOMMF::EngineKeyFrame, this);
}

CISOMMF::~CISOMMF() {
    // The worker goes first, as its callbacks use the lock, the output pin and the side file of
    // this object.
    engine_.StopWorker();
    records_.payload = UserPayload{};
    // The seeking object refers to the first input pin: it goes before the pins do.
    if (position_ != nullptr) position_->Release();
    position_ = nullptr;
    while (!inputPins_.empty()) {
        CISOMMIPin* pin = inputPins_.front().get();
        if (IPin* peer = pin->GetConnected()) {
            // The peer is told first, while the pin still holds its reference to it; the pin's own
            // Disconnect gives that reference up.
            peer->Disconnect();
            pin->Disconnect();
        }
        inputPins_.erase(inputPins_.begin());
        IncrementPinVersion();
    }
    records_.sphericalVideo.reset();
    records_.spatialAudio.reset();
}

HRESULT CISOMMF::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualGUID(riid, IID_IQVM4MUXER)) return GetInterface(static_cast<IQVM4MUXER*>(this), ppv);
    if (IsEqualGUID(riid, IID_IQVM4MuxInfo)) return GetInterface(static_cast<IQVM4MuxInfo*>(this), ppv);
    if (IsEqualGUID(riid, IID_ISpecifyPropertyPages)) {
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    }
    if (IsEqualGUID(riid, IID_IMediaPosition) || IsEqualGUID(riid, IID_IMediaSeeking)) {
        // Made once, on the first request for either interface, and bound to the first input pin;
        // later requests get the same object. FALSE marks the filter as not being a renderer.
        if (position_ == nullptr) {
            CISOMMIPin* first = InputPinAt(0);
            const HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, first, &position_);
            if (FAILED(hr)) {
                position_ = nullptr;
                return hr;
            }
        }
        return position_->QueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CISOMMIPin* CISOMMF::FindInputPin(bool connected, int index) const {
    for (const auto& pin : inputPins_) {
        // The index counts down only on pins in the wanted state, as && skips the decrement for
        // the others. With pins connected, free, connected, FindInputPin(true, 1) passes the
        // first, ignores the second and returns the third.
        if ((pin->IsConnected() != FALSE) == connected && index-- == 0) return pin.get();
    }
    return nullptr;
}

CISOMMIPin* CISOMMF::InputPinAt(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= inputPins_.size()) return nullptr;
    return inputPins_[static_cast<std::size_t>(index)].get();
}

HRESULT CISOMMF::AddInputPin(CISOMMIPin** ppPin) {
    if (ppPin != nullptr) *ppPin = nullptr;
    HRESULT hr = S_OK;
    std::unique_ptr<CISOMMIPin> pin(new (std::nothrow) CISOMMIPin(this, this, &filterLock_, &hr));
    if (!pin) return E_OUTOFMEMORY;
    CISOMMIPin* added = pin.get();
    inputPins_.push_back(std::move(pin));
    IncrementPinVersion();
    if (ppPin != nullptr) *ppPin = added;
    return hr;
}

int CISOMMF::GetPinCount() {
    int connected = 0;
    while (FindInputPin(true, connected) != nullptr) ++connected;
    // Asking for the count can therefore add a pin and change the pin version. The sum below gives
    // 2 with no input connected, and 3 with one or two.
    if (FindInputPin(false, 0) == nullptr) AddInputPin(nullptr);
    return std::min(connected + 1, 2) + 1;
}

CBasePin* CISOMMF::GetPin(int n) {
    // The output comes last, so its index moves from 1 to 2 when the first input connects.
    if (n == GetPinCount() - 1) return &outputPin_;
    return InputPinAt(n);
}

HRESULT CISOMMF::Run(REFERENCE_TIME tStart) {
    const HRESULT hr = CBaseFilter::Run(tStart);
    CAutoLock lock(&filterLock_);
    // A Run after a pause finds the time already set and keeps it, so the start stays that of the
    // first Run.
    if (run_.filterLocked.runStart == 0) run_.filterLocked.runStart = SystemSeconds1904();
    if (settings_.runGate == 1) engine_.SetIntakeGate(MuxManager::kGateRunning);
    return hr;
}

int CISOMMF::EngineWrite(void* filter, const std::uint8_t* data, std::uint32_t length, std::int64_t* position,
                         int target) {
    if (filter == nullptr) return 1;
    auto* self = static_cast<CISOMMF*>(filter);
    const HRESULT hr = target != 0 ? self->WriteSequential(data, length, position)
                                   : self->WriteDirect(data, length, position);
    // The engine learns only success or failure; the HRESULT itself is kept by KeepWriteFailure.
    return SUCCEEDED(hr) ? 1 : 0;
}

// Calls must come in pairs on one thread, since a critical section belongs to the thread that
// entered it.
void CISOMMF::EngineHold(void* filter, int hold) {
    if (filter == nullptr) return;
    CCritSec& lock = static_cast<CISOMMF*>(filter)->filterLock_;
    if (hold != 0) {
        lock.Lock();
    } else {
        lock.Unlock();
    }
}

HRESULT CISOMMF::WriteSequential(const std::uint8_t* bytes, std::uint32_t length, std::int64_t* offset) {
    CAutoLock lock(&filterLock_);
    std::int64_t& position = run_.filterLocked.bytesWritten;
    const std::int64_t start = position;
    const HRESULT hr =
        ::DeliverSequential(outputPin_.Allocator(), outputPin_.Receiver(), bytes, length, position, offset);
    if (SUCCEEDED(hr)) return hr;
    // A graph stops its downstream filters first: a file writer that no longer takes samples still has
    // its stream, where the rest of this write goes, as the writes after Stop do.
    const auto delivered = static_cast<std::uint32_t>(position - start);
    // If a 300-byte write at 1000 fails after 100 bytes, the position is 1100: the other 200 bytes
    // go there, and the caller is still given 1000, where the block begins. Only a failure of this
    // second attempt is kept.
    if (offset != nullptr) *offset = start;
    return KeepWriteFailure(
        ::WriteDirect(outputPin_.GetConnected(), bytes + delivered, length - delivered, position, nullptr));
}

HRESULT CISOMMF::WriteDirect(const std::uint8_t* bytes, std::uint32_t length, std::int64_t* offset) {
    CAutoLock lock(&filterLock_);
    return KeepWriteFailure(
        ::WriteDirect(outputPin_.GetConnected(), bytes, length, run_.filterLocked.bytesWritten, offset));
}

HRESULT CISOMMF::KeepWriteFailure(HRESULT hr) {
    if (FAILED(hr) && SUCCEEDED(run_.filterLocked.firstWriteFailure)) run_.filterLocked.firstWriteFailure = hr;
    return hr;
}

HRESULT CISOMMF::GetSupportedFileTypes(DWORD* mask) {
    if (mask == nullptr) return E_POINTER;
    *mask = M4MuxFileTypeAll;
    return S_OK;
}

HRESULT CISOMMF::SetFileType(DWORD flag) {
    // Changes are refused with E_ACCESSDENIED unless stopped, here and in SetBitrate and
    // SetDescription, whereas SetInfo answers VFW_E_WRONG_STATE.
    if (!IsStopped()) return E_ACCESSDENIED;
    return ApplyFileTypeFlag(settings_, flag);
}

HRESULT CISOMMF::GetFileType(DWORD* flag) {
    if (flag == nullptr) return E_POINTER;
    *flag = FileTypeFlag(settings_.fileType);
    return S_OK;
}

HRESULT CISOMMF::SetBitrate(BitrateRecord* record) {
    if (record == nullptr) return E_POINTER;
    if (!IsStopped()) return E_ACCESSDENIED;
    return ApplyBitrate(settings_, *record);
}

HRESULT CISOMMF::GetBitrate(BitrateRecord* record) {
    if (record == nullptr) return E_POINTER;
    ReadBitrate(settings_, *record);
    return S_OK;
}

HRESULT CISOMMF::SetDescription(const WCHAR* text, MuxDateTime dateTime) {
    if (!IsStopped()) return E_ACCESSDENIED;
    return ApplyDescription(settings_, text, dateTime);
}

HRESULT CISOMMF::GetDescription(const WCHAR** text, MuxDateTime* dateTime) {
    // The text handed out is the filter's own storage, not a copy: the caller must not free it or
    // use it after the filter is gone.
    if (text == nullptr || dateTime == nullptr) return E_POINTER;
    *text = settings_.description;
    *dateTime = settings_.modificationTime;
    return S_OK;
}

HRESULT CISOMMF::GetStreamTime(DWORD selector, REFERENCE_TIME* time) {
    if (time == nullptr) return E_POINTER;
    std::vector<PinStreamTime> pins;
    for (const auto& pin : inputPins_) {
        if (pin->IsConnected()) pins.push_back({pin->Stream().kind, pin->StreamTime()});
    }
    *time = SelectStreamTime(selector, pins);
    return S_OK;
}

HRESULT CISOMMF::GetInfo(DWORD id, void* buffer) {
    // The key-frame time and join point are copied together under the stream lock. The two header
    // values are atomics, so this call does not take the filter lock, which RefreshHeader holds
    // while it flushes to disk.
    const MuxRunState::StreamLocked facts = StreamFacts();
    return GetInfoValue(settings_,
                        {facts.lastKeyFrameTime, facts.join, robust_.recoverableUntil.load(),
                         robust_.reserveLeft.load()},
                        IsStopped() != FALSE, id, buffer);
}

HRESULT CISOMMF::SetInfo(DWORD id, const void* argument) {
    return SetInfoValue(settings_, records_, IsStopped() != FALSE, id, argument);
}

HRESULT CISOMMF::GetPages(CAUUID* pPages) {
    if (pPages == nullptr) return E_POINTER;
    pPages->cElems = 0;
    pPages->pElems = nullptr;
    // Without the switch the list is empty: a caller asking for pages gets none and no error to show.
    if (settings_.showPropertyPage == 0) return S_OK;
    // The caller frees the list with CoTaskMemFree, hence this allocator. If it fails, the count
    // is still 0.
    auto* pages = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (pages == nullptr) return E_OUTOFMEMORY;
    pages[0] = CLSID_QVM4MuxerPropertyPage;
    pPages->cElems = 1;
    pPages->pElems = pages;
    return S_OK;
}
