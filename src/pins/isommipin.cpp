#include "pins/isommipin.h"

#include <new>

#include "iso/codec_profile.h"
#include "pins/stream_classifier.h"
#include "pins/stream_state_reset.h"

CISOMMIPin::CISOMMIPin(CBaseFilter* filter, MuxPinOwner* owner, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("ISOMM input pin", filter, lock, phr, OLESTR("Input")), owner_(owner) {}

CISOMMIPin::~CISOMMIPin() = default;

HRESULT CISOMMIPin::CheckMediaType(const CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Video) && !IsEqualGUID(pmt->majortype, MEDIATYPE_Audio))
        return E_FAIL;
    // A type that would connect and then leave no track is refused now, so that the graph can look for
    // another (a decoder, another of the upstream pin's types).
    return IsWritableType(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CISOMMIPin::CheckConnect(IPin* pPin) {
    const HRESULT hr = CBaseInputPin::CheckConnect(pPin);
    if (owner_ == nullptr) return E_POINTER;
    m_pFilter->IncrementPinVersion();
    return hr;
}

bool CISOMMIPin::ConnectedMedia(PinMedia* media) const {
    if (IsEqualGUID(m_mt.majortype, MEDIATYPE_Video)) {
        *media = PinMedia::kVideo;
        return true;
    }
    if (IsEqualGUID(m_mt.majortype, MEDIATYPE_Audio)) {
        *media = PinMedia::kAudio;
        return true;
    }
    return false;
}

HRESULT CISOMMIPin::CompleteConnect(IPin* pReceivePin) {
    const HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    // A connection the base refused is undone without a peer: a claim made for it would never be released.
    if (owner_ == nullptr || FAILED(hr)) return hr;
    PinMedia media;
    if (ConnectedMedia(&media) && !owner_->ClaimConnection(media)) return E_FAIL;
    return hr;
}

HRESULT CISOMMIPin::BreakConnect() {
    const HRESULT hr = CBaseInputPin::BreakConnect();
    if (owner_ == nullptr) return E_POINTER;
    m_pFilter->IncrementPinVersion();
    // A refused second connection has no peer any more: the existing connection keeps its claim.
    PinMedia media;
    if (IsConnected() && ConnectedMedia(&media)) owner_->ReleaseConnection(media);
    MuxManager& engine = owner_->Engine();
    if (IsVideoKind(stream_.kind) && engine.VideoStream() == &stream_) engine.SetVideoStream(nullptr);
    if (IsAudioKind(stream_.kind) && engine.AudioStream() == &stream_) engine.SetAudioStream(nullptr);
    return hr;
}

HRESULT CISOMMIPin::Active() {
    firstSamplePending_ = 1;
    stream_.kind = StreamKind::kNone;
    endOfStreamSeen_ = 0;
    streamTime_.store(-1, std::memory_order_relaxed);
    baseTime_ = firstStartTime_ = -1;
    avcHoldMode_ = 0;
    avcAssemblyBuffer_.reset();
    avcAssemblyCapacity_ = 0;
    heldLength_ = heldSync_ = 0;
    heldStart_ = heldStop_ = 0;
    drainingParser_ = 0;
    uncarriedReported_ = 0;
    if (owner_ == nullptr) return E_POINTER;

    // The join point is set only while the filter is stopped (at the output's connection and at Stop),
    // so the copy taken here holds for the whole run and the intake reads it without the stream lock.
    join_ = owner_->Join();
    if (!join_.active) ResetStreamState(stream_);
    const HRESULT hr = CBaseInputPin::Active();
    if (FAILED(hr)) return hr;

    // An HEVC connection starts with a fresh frame parser, whatever the format block or file type says.
    if (IsEqualGUID(m_mt.majortype, MEDIATYPE_Video) && ClassifyVideoSubtype(m_mt.subtype) == StreamKind::kHevc) {
        hevcParser_.reset();
    }
    const StreamDescription description = DescribeStream(m_mt, owner_->Config(), stream_);
    owner_->NoteStreamDescribed(description);
    MuxManager& engine = owner_->Engine();
    switch (description.action) {
        case EngineStreamAction::kClearVideo:
            engine.SetVideoStream(nullptr);
            break;
        case EngineStreamAction::kClearAudio:
            engine.SetAudioStream(nullptr);
            break;
        case EngineStreamAction::kRegisterVideo:
            if (stream_.kind == StreamKind::kH264) {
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
