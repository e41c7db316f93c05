// CISOMMIPin: an "Input" pin of the multiplexer. It accepts any video or any audio connection (one of
// each per filter) and, when the filter leaves Stopped, describes its connection into its StreamState and
// registers that stream with the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "analysis/sample_buffer.h"
#include "media/stream_state.h"
#include "pins/h265_frame_parser.h"
#include "pins/mux_pin_owner.h"
#include "platform/base/streams.h"

class CISOMMIPin : public CBaseInputPin {
  public:
    // `filter` and `owner` are the same object, seen as the graph's filter and as the pins' owner.
    CISOMMIPin(CBaseFilter* filter, MuxPinOwner* owner, CCritSec* lock, HRESULT* phr);
    ~CISOMMIPin() override;

    // Video or audio major types only (E_FAIL), of a subtype and format block the filter writes
    // (VFW_E_TYPE_NOT_ACCEPTED).
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    // One video and one audio connection per filter: a second of either kind is refused with E_FAIL.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    // Resets the stream and describes the connection (see stream_classifier.h).
    HRESULT Active() override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin, ULONG* nPin) override;

    // Sample intake (isommipin_intake.cpp): stamps, analyses and hands each sample to the engine, under
    // the receive lock.
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    // Drains what the analysers hold, tells the engine, and for the input that completes the filter's
    // end-of-stream count waits for the engine and ends the output stream.
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    // Whether the HEVC frame parser still holds bytes of an access unit it has not handed on: a stop
    // without the stream's end loses them. Taken under the receive lock, so call it only once the engine
    // refuses samples (a Receive waiting on the engine then returns).
    bool HoldsUnparsedUnit();

    const StreamState& Stream() const { return stream_; }
    StreamState& Stream() { return stream_; }
    // Read by the application's thread (IQVM4MuxInfo) while the streaming thread advances it.
    REFERENCE_TIME StreamTime() const { return streamTime_.load(std::memory_order_relaxed); }
    std::uint32_t AvcAssemblyCapacity() const { return avcAssemblyCapacity_; }
    // The HEVC frame parser of the intake; activation of an HEVC connection deletes the previous run's.
    std::unique_ptr<CH265FrameParser>& HevcParser() { return hevcParser_; }
    // Held by the intake while it captures parameter sets into the stream record, and by whoever reads
    // them while the stream runs (the header kept current); never held while a sample is submitted.
    CCritSec& ParameterSetLock() { return parameterSetLock_; }

  protected:
    MuxPinOwner* owner_;
    std::atomic<REFERENCE_TIME> streamTime_{-1};  // latest sample stop time minus baseTime_
    REFERENCE_TIME baseTime_ = -1;                // start time of the first sample (0 under absolute times)
    REFERENCE_TIME firstStartTime_ = -1;          // start time of the first sample as received
    std::uint32_t firstSamplePending_ = 1;
    std::uint32_t endOfStreamSeen_ = 0;
    StreamState stream_;
    std::uint32_t avcHoldMode_ = 0;
    std::unique_ptr<BYTE[]> avcAssemblyBuffer_;  // H.264 only: holds back one access unit
    std::uint32_t avcAssemblyCapacity_ = 0;
    std::uint32_t heldLength_ = 0;
    std::uint32_t heldSync_ = 0;
    REFERENCE_TIME heldStart_ = 0;
    REFERENCE_TIME heldStop_ = 0;
    std::unique_ptr<CH265FrameParser> hevcParser_;
    std::uint32_t drainingParser_ = 0;
    std::uint32_t uncarriedReported_ = 0;  // M4MUX_EC_FLAVOUR_CANNOT_CARRY sent this run
    JoinPoint join_{};  // the owner's join point, as activation found it
    SampleBuffer payload_;  // the current sample's stored bytes, reused from sample to sample
    CCritSec parameterSetLock_;
    CCritSec receiveLock_;  // held through Receive and EndOfStream: the parser is theirs while they run

  private:
    // What the H.264 view pairing decides for the current access unit.
    enum class AvcPairing { kSubmit, kHold, kDone, kRefuse };
    AvcPairing PairAvcViews(const std::uint8_t* payload, std::uint32_t length);
    // Copies an access unit into avcAssemblyBuffer_ (after `keep` held bytes); false when it cannot grow.
    bool StoreHeld(std::uint32_t keep, const std::uint8_t* bytes, std::uint32_t length);
    // Submits the held access unit, if any, and forgets it.
    void SubmitHeld();
    // Submits the first `length` bytes of avcAssemblyBuffer_ with the held access unit's times.
    void SubmitHeldWith(std::uint32_t length);
    void TakeFirstSample(REFERENCE_TIME start, REFERENCE_TIME stop);
    // The connection's media as the owner counts it: video or audio, or neither (false).
    bool ConnectedMedia(PinMedia* media) const;
    // A sample the stream cannot take (no memory for it) ends the stream rather than vanishing: the
    // stream's end is signalled, the graph gets EC_ERRORABORT with hr, and later samples are refused.
    HRESULT AbortStream(HRESULT hr);
};
