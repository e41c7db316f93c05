// The streaming side of the input pin: Receive and EndOfStream, on the upstream filter's thread.
#include <cstring>
#include <new>

#include "analysis/ac3_header.h"
#include "analysis/avc_convert.h"
#include "analysis/mpeg_audio_header.h"
#include "analysis/payload_extraction.h"
#include "iso/codec_profile.h"
#include "pins/intake_rules.h"
#include "pins/isommipin.h"
#include "pins/uncarried_description.h"

namespace {

// Time stamps of the sample: both 0 when it has none. A start without a stop comes back with the stop
// the sample reports for it (start + 1).
HRESULT ReadTimes(IMediaSample* sample, REFERENCE_TIME& start, REFERENCE_TIME& stop) {
    REFERENCE_TIME s = 0;
    REFERENCE_TIME e = 0;
    const HRESULT hr = sample->GetTime(&s, &e);
    if (FAILED(hr)) return hr;
    start = s;
    stop = e;
    return hr;
}

}  // namespace

HRESULT STDMETHODCALLTYPE CISOMMIPin::Receive(IMediaSample* pSample) {
    CAutoLock streaming(&receiveLock_);
    if (owner_ == nullptr) return E_POINTER;
    const MuxSettings& config = owner_->Config();
    const bool draining = drainingParser_ != 0;
    if (pSample == nullptr && !(draining && config.frameParserEnabled != 0)) return E_POINTER;
    const StreamKind kind = stream_.kind;

    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT checks = S_OK;
    const JoinPoint& join = join_;
    if (!draining) {
        checks = CBaseInputPin::Receive(pSample);
        // S_FALSE (flushing) is no failure: such a sample is stored like any other.
        if (ReadTimes(pSample, start, stop) == S_OK) SnapToJoin(join, kind, start, stop);
        if (start < 0) return checks;
        ShiftByJoin(join, kind, start, stop);
        if (FAILED(checks)) return checks;
    }
    if (kind == StreamKind::kNone) return checks;

    IMediaSample* sample = pSample;
    if (kind == StreamKind::kHevc && config.frameParserEnabled != 0) {
        if (!hevcParser_) {
            if (draining) return S_OK;  // nothing was parsed
            hevcParser_.reset(new (std::nothrow) CH265FrameParser);
            if (!hevcParser_) return AbortStream(E_OUTOFMEMORY);
        }
        IMediaSample* unit = nullptr;
        const HRESULT parsed = hevcParser_->ParseSample(pSample, &unit);
        if (FAILED(parsed)) return draining ? parsed : AbortStream(parsed);
        if (unit == nullptr) return S_OK;
        // The unit carries the times of the input it began in, as received: it joins a continued file
        // exactly as an unparsed sample would.
        REFERENCE_TIME unitStart = 0;
        REFERENCE_TIME unitStop = 0;
        const HRESULT times = ReadTimes(unit, unitStart, unitStop);
        if (SUCCEEDED(times)) {
            if (times == S_OK) SnapToJoin(join, kind, unitStart, unitStop);
            ShiftByJoin(join, kind, unitStart, unitStop);
            start = unitStart;
            stop = unitStop;
        }
        sample = unit;
    }
    if (sample == nullptr) return E_POINTER;

    BYTE* data = nullptr;
    const LONG length = sample->GetActualDataLength();
    if (length <= 0 || FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;

    // A second stream behind the first (another picture size or profile) would be decoded with the
    // first's parameters: it ends the stream, which keeps what came before it.
    if (kind == StreamKind::kH264 && AvcSampleChangesStream(stream_, data, static_cast<std::uint32_t>(length)))
        return AbortStream(VFW_E_INVALIDMEDIATYPE);

    // Parameter sets are captured even from samples that the rules below drop.
    stream_.avcSampleClass = 3;
    std::uint32_t payloadLength = 0;
    {
        CAutoLock parameterSets(&parameterSetLock_);
        ExtractSamplePayload(stream_, data, static_cast<std::uint32_t>(length), payload_, &payloadLength);
    }
    const std::uint8_t* payload = payload_.get();
    if (uncarriedReported_ == 0) {
        const LONG_PTR lost = UncarriedDescription(stream_, config.fileType);
        if (lost != 0) {
            uncarriedReported_ = 1;
            m_pFilter->NotifyEvent(M4MUX_EC_FLAVOUR_CANNOT_CARRY, lost, FileTypeFlag(config.fileType));
        }
    }
    if (kind == StreamKind::kH264)
        stream_.avcFrameMbsOnly.store(stream_.avc.sps[0].parsed.frame_mbs_only_flag,
                                      std::memory_order_relaxed);

    bool hold = false;
    if (kind == StreamKind::kH264) {
        if (!avcAssemblyBuffer_) return E_POINTER;
        switch (PairAvcViews(payload, payloadLength)) {
            case AvcPairing::kRefuse:
                return E_UNEXPECTED;
            case AvcPairing::kDone:
                return S_OK;
            case AvcPairing::kHold:
                hold = true;
                break;
            case AvcPairing::kSubmit:
                break;
        }
    }

    // A parser unit without a stop time lasts one frame, a field picture half of one (the format's frame
    // time counts both fields).
    if (kind == StreamKind::kHevc && stop - start == 1 &&
        static_cast<std::int32_t>(stream_.frameDuration) > 1) {
        const bool field = hevcParser_ && hevcParser_->Cutter().FieldTimingSeen();
        stop = start + static_cast<std::int32_t>(stream_.frameDuration) / (field ? 2 : 1);
    }

    if (kind == StreamKind::kAc3 && firstSamplePending_ != 0) {
        Ac3Header header;
        if (ReadAc3Header(data, static_cast<std::size_t>(length), header)) {
            stream_.ac3Fscod = header.fscod;
            stream_.ac3Bsid = header.bsid;
            stream_.ac3Bsmod = header.bsmod;
            stream_.ac3Acmod = header.acmod;
            stream_.ac3Lfeon = header.lfeon;
        }
    }

    if (IsMpegAudioKind(kind) && firstSamplePending_ != 0) {
        MpegAudioHeader header;
        if (ReadMpegAudioHeader(data, static_cast<std::size_t>(length), header)) {
            if (ApplyMpegAudioHeader(header, join.active, stream_))
                owner_->NoteAudioChannels(stream_.channels);
            // A splitter hands on the encoder's header frame as it hands on the others; the track begins
            // with the first frame of sound.
            if (IsMpegAudioInfoFrame(data, static_cast<std::size_t>(length), header)) return S_OK;
        }
    }

    if (payloadLength == 0) return S_OK;

    std::uint32_t sync = sample->IsSyncPoint() == S_OK ? 1 : 0;
    if (IsVideoKind(kind) && sync != 0) owner_->NoteKeyFrame(start);
    if (MarksNalKeyFrames(kind)) sync = stream_.nalKeyFrame;

    if (firstSamplePending_ != 0) {
        TakeFirstSample(start, stop);
        sync = 1;  // a track begins with a sync sample, whatever the encoder says
    }

    // Only this thread writes it; the application reads it.
    if (stop - baseTime_ > streamTime_.load(std::memory_order_relaxed))
        streamTime_.store(stop - baseTime_, std::memory_order_relaxed);
    if (start < baseTime_) return S_OK;

    if (hold) {
        if (StoreHeld(0, payload, payloadLength)) {
            heldLength_ = payloadLength;
            heldSync_ = sync;
            heldStart_ = start;
            heldStop_ = stop;
        }
        return S_OK;
    }
    // The engine copies the bytes. A sample refused because the engine is stopping is answered as
    // refused, so that the upstream filter knows it was not recorded; one after the stream's end is
    // lost; one the engine has no memory for ends the stream.
    const HRESULT submitted = owner_->Engine().SubmitSample({.trackId = stream_.trackId,
                                                             .kind = kind,
                                                             .syncPoint = sync,
                                                             .startTime = start,
                                                             .stopTime = stop,
                                                             .baseTime = baseTime_,
                                                             .bytes = payload,
                                                             .size = payloadLength});
    if (submitted == E_OUTOFMEMORY && !draining) return AbortStream(submitted);
    if (submitted == VFW_E_WRONG_STATE) return submitted;
    return S_OK;
}

bool CISOMMIPin::HoldsUnparsedUnit() {
    CAutoLock streaming(&receiveLock_);
    return hevcParser_ && hevcParser_->Cutter().PendingBytes() > 0;
}

HRESULT CISOMMIPin::AbortStream(HRESULT hr) {
    EndOfStream();
    m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
    m_bRunTimeError = true;
    return hr;
}

void CISOMMIPin::TakeFirstSample(REFERENCE_TIME start, REFERENCE_TIME stop) {
    baseTime_ = owner_->Config().continueStream != 0 ? 0 : start;
    firstStartTime_ = start;
    if (stream_.xavcMode && ApplyXavcTiming(stream_, stop - start)) owner_->SwitchMovieTimescale(24000);
    owner_->NoteFirstSample(stream_.trackId, start);
    stream_.firstStartTime = baseTime_;
    firstSamplePending_ = 0;
    owner_->Engine().NoteFirstVideoStart(stream_.kind, start);
}

CISOMMIPin::AvcPairing CISOMMIPin::PairAvcViews(const std::uint8_t* payload, std::uint32_t length) {
    // Classes from the H.264 extraction: 0 base view only, 1 non-base view only, 2 both, 3 not classified.
    const std::uint32_t sampleClass = stream_.avcSampleClass;
    if (sampleClass == 3) {
        if (avcHoldMode_ == 1) SubmitHeld();
        return AvcPairing::kSubmit;
    }
    if (avcHoldMode_ == 0) {
        if (firstSamplePending_ != 0) {
            if (sampleClass == 0) return AvcPairing::kHold;  // single view or pairs: the next sample tells
            if (sampleClass == 1) return AvcPairing::kRefuse;
            avcHoldMode_ = 2;
            return AvcPairing::kSubmit;
        }
        avcHoldMode_ = sampleClass == 0 ? 1 : 2;
    }
    if (avcHoldMode_ == 1) {
        SubmitHeld();
        return AvcPairing::kSubmit;
    }
    // A base view still waiting when another base view or a whole pair arrives has no partner coming:
    // it is stored alone, before the new unit.
    if (sampleClass == 0 || sampleClass == 2) SubmitHeld();
    if (sampleClass == 0) return AvcPairing::kHold;  // waits for its non-base view
    if (sampleClass == 2) return AvcPairing::kSubmit;
    // A non-base view without a waiting base view is stored with its own times.
    if (heldLength_ == 0) return AvcPairing::kSubmit;
    if (StoreHeld(heldLength_, payload, length)) {
        SubmitHeldWith(heldLength_ + length);
    }
    heldLength_ = heldSync_ = 0;
    heldStart_ = heldStop_ = 0;
    return AvcPairing::kDone;
}

bool CISOMMIPin::StoreHeld(std::uint32_t keep, const std::uint8_t* bytes, std::uint32_t length) {
    const std::uint64_t needed = std::uint64_t{keep} + length;
    if (needed > 0xFFFFFFFFu) return false;
    if (needed > avcAssemblyCapacity_) {
        std::unique_ptr<BYTE[]> grown(new (std::nothrow) BYTE[static_cast<std::size_t>(needed)]);
        if (!grown) return false;
        if (keep > 0) std::memcpy(grown.get(), avcAssemblyBuffer_.get(), keep);
        avcAssemblyBuffer_ = std::move(grown);
        avcAssemblyCapacity_ = static_cast<std::uint32_t>(needed);
    }
    if (length > 0) std::memcpy(avcAssemblyBuffer_.get() + keep, bytes, length);
    return true;
}

void CISOMMIPin::SubmitHeldWith(std::uint32_t length) {
    owner_->Engine().SubmitSample({.trackId = stream_.trackId,
                                   .kind = stream_.kind,
                                   .syncPoint = heldSync_,
                                   .startTime = heldStart_,
                                   .stopTime = heldStop_,
                                   .baseTime = baseTime_,
                                   .bytes = avcAssemblyBuffer_.get(),
                                   .size = length});
}

void CISOMMIPin::SubmitHeld() {
    if (heldLength_ == 0) return;
    SubmitHeldWith(heldLength_);
    heldLength_ = heldSync_ = 0;
    heldStart_ = heldStop_ = 0;
}

HRESULT STDMETHODCALLTYPE CISOMMIPin::EndOfStream() {
    {
        // Not held while the filter's end-of-stream waits for the engine below.
        CAutoLock streaming(&receiveLock_);
        CBaseInputPin::EndOfStream();
        endOfStreamSeen_ = 1;
        if (owner_ == nullptr) return E_POINTER;
        MuxManager& engine = owner_->Engine();
        const StreamKind kind = stream_.kind;
        if (IsAudioKind(kind)) {
            engine.SetAudioEnded();
        } else if (kind == StreamKind::kHevc && owner_->Config().frameParserEnabled != 0) {
            drainingParser_ = 1;
            Receive(nullptr);  // the access unit still in the parser
            drainingParser_ = 0;
            engine.SetVideoEnded();
        } else if (kind == StreamKind::kH264) {
            // A stream of one access unit: it is still held. (A base view waiting for its partner is not.)
            if (avcHoldMode_ == 0) SubmitHeld();
            engine.SetVideoEnded();
        } else if (IsVideoKind(kind)) {
            engine.SetVideoEnded();
        }
    }

    // The other input has already signalled its end to the engine when it queues behind the first.
    return owner_->EndOfStreamFromPin();
}
