#include "pins/isommipin.h"

#include <new>

#include "filter/isommf.h"
#include "pins/stream_classifier.h"
#include "pins/stream_state_reset.h"

CISOMMIPin::CISOMMIPin(CISOMMF* owner, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("ISOMM input pin", owner, lock, phr, OLESTR("Input")), owner_(owner) {}

CISOMMIPin::~CISOMMIPin() = default;

HRESULT CISOMMIPin::CheckMediaType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    if (IsEqualGUID(pmt->majortype, MEDIATYPE_Video) || IsEqualGUID(pmt->majortype, MEDIATYPE_Audio))
        return S_OK;
    return E_FAIL;
}

HRESULT CISOMMIPin::CheckConnect(IPin* pPin) {
    const HRESULT hr = CBaseInputPin::CheckConnect(pPin);
    if (owner_ == nullptr) return E_POINTER;
    owner_->IncrementPinVersion();
    return hr;
}

HRESULT CISOMMIPin::CompleteConnect(IPin* pReceivePin) {
    const HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    // A connection the base refused is undone without a peer: a flag set for it would never be cleared.
    if (owner_ == nullptr || FAILED(hr)) return hr;
    MuxSettings& settings = owner_->Settings();
    if (IsEqualGUID(m_mt.majortype, MEDIATYPE_Video)) {
        if (settings.videoPinConnected == 1) return E_FAIL;
        settings.videoPinConnected = 1;
    } else if (IsEqualGUID(m_mt.majortype, MEDIATYPE_Audio)) {
        if (settings.audioPinConnected == 1) return E_FAIL;
        settings.audioPinConnected = 1;
    }
    return hr;
}

HRESULT CISOMMIPin::BreakConnect() {
    const HRESULT hr = CBaseInputPin::BreakConnect();
    if (owner_ == nullptr) return E_POINTER;
    owner_->IncrementPinVersion();
    MuxSettings& settings = owner_->Settings();
    // A refused second connection has no peer any more: the existing connection keeps its flag.
    if (IsConnected()) {
        if (IsEqualGUID(m_mt.majortype, MEDIATYPE_Video)) settings.videoPinConnected = 0;
        if (IsEqualGUID(m_mt.majortype, MEDIATYPE_Audio)) settings.audioPinConnected = 0;
    }
    MuxManager& engine = owner_->Engine();
    if (IsVideoKind(stream_.kind) && engine.VideoStream() == &stream_) engine.SetVideoStream(nullptr);
    if (IsAudioKind(stream_.kind) && engine.AudioStream() == &stream_) engine.SetAudioStream(nullptr);
    return hr;
}

HRESULT CISOMMIPin::Active() {
    firstSamplePending_ = 1;
    stream_.kind = kKindNone;
    endOfStreamSeen_ = 0;
    streamTime_.store(-1, std::memory_order_relaxed);
    baseTime_ = firstStartTime_ = -1;
    avcHoldMode_ = 0;
    avcAssemblyBuffer_.reset();
    avcAssemblyCapacity_ = 0;
    heldLength_ = heldSync_ = 0;
    heldStart_ = heldStop_ = 0;
    drainingParser_ = 0;
    if (owner_ == nullptr) return E_POINTER;

    MuxSettings& settings = owner_->Settings();
    if (settings.continueActive == 0) ResetStreamState(stream_);
    const HRESULT hr = CBaseInputPin::Active();
    if (FAILED(hr)) return hr;

    // An HEVC connection starts with a fresh frame parser, whatever the format block or file type says.
    if (IsEqualGUID(m_mt.majortype, MEDIATYPE_Video) && ClassifyVideoSubtype(m_mt.subtype) == kKindHevc) {
        hevcParser_.reset();
    }
    MuxManager& engine = owner_->Engine();
    switch (DescribeStream(m_mt, settings, stream_)) {
        case EngineStreamAction::kClearVideo:
            engine.SetVideoStream(nullptr);
            break;
        case EngineStreamAction::kClearAudio:
            engine.SetAudioStream(nullptr);
            break;
        case EngineStreamAction::kRegisterVideo:
            if (stream_.kind == kKindH264) {
                const std::uint32_t capacity = ::AvcAssemblyCapacity(stream_.videoMaxBitrate);
                avcAssemblyBuffer_.reset(new (std::nothrow) BYTE[capacity]);
                avcAssemblyCapacity_ = avcAssemblyBuffer_ ? capacity : 0;
            }
            engine.SetVideoStream(&stream_);
            break;
        case EngineStreamAction::kRegisterAudio:
            engine.SetAudioStream(&stream_);
            break;
        case EngineStreamAction::kNone:
            break;
    }
    return hr;
}

HRESULT CISOMMIPin::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}
