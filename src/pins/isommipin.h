// CISOMMIPin: an "Input" pin of the multiplexer. It accepts any video or any audio connection (one of
// each per filter) and, when the filter leaves Stopped, describes its connection into its StreamState and
// registers that stream with the engine.
#pragma once

#include <cstdint>
#include <memory>

#include "pins/stream_state.h"
#include "platform/base/streams.h"

class CISOMMF;

class CISOMMIPin : public CBaseInputPin {
  public:
    CISOMMIPin(CISOMMF* owner, CCritSec* lock, HRESULT* phr);
    ~CISOMMIPin() override;

    // Video or audio major types only; the subtype is judged at activation.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    // One video and one audio connection per filter: a second of either kind is refused with E_FAIL.
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    // Resets the stream and describes the connection (see stream_classifier.h).
    HRESULT Active() override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin, ULONG* nPin) override;

    const StreamState& Stream() const { return stream_; }
    StreamState& Stream() { return stream_; }
    REFERENCE_TIME StreamTime() const { return streamTime_; }
    std::uint32_t AvcAssemblyCapacity() const { return avcAssemblyCapacity_; }

  protected:
    CISOMMF* owner_;
    REFERENCE_TIME streamTime_ = -1;      // latest sample stop time minus baseTime_
    REFERENCE_TIME baseTime_ = -1;        // start time of the first sample (0 under absolute times)
    REFERENCE_TIME firstStartTime_ = -1;  // start time of the first sample as received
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
    std::uint32_t drainingParser_ = 0;
};
