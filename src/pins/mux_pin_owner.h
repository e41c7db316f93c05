// MuxPinOwner: what the pins need of the filter that owns them. They read its configuration, which
// IQVM4MUXER and IQVM4MuxInfo change only while the filter is Stopped; what they learn while connecting
// and running they report through the named operations below, each of which takes the lock that guards
// what it changes inside (CISOMMF, the implementation, names the locks in its run-time record).
#pragma once

#include <cstdint>

#include "engine/mux_manager.h"
#include "filter/mux_settings.h"
#include "pins/stream_classifier.h"
#include "pins/stream_facts.h"
#include "platform/dshow.h"

class MuxPinOwner {
  public:
    virtual const MuxSettings& Config() const = 0;
    // The engine the pins register their streams with and hand their samples to; it locks for itself.
    virtual MuxManager& Engine() = 0;
    // Where a continued recording joins the stored media; not active while nothing is continued.
    virtual JoinPoint Join() const = 0;

    // The graph's thread, as pins connect and disconnect. One video and one audio connection at a time:
    // false, with nothing claimed, while one of `media` is connected.
    virtual bool ClaimConnection(PinMedia media) = 0;
    virtual void ReleaseConnection(PinMedia media) = 0;
    // The output pin's connection in a continue mode (see filter/continuation.h).
    virtual HRESULT ContinueAtConnect(IStream* stream) = 0;

    // A pin's activation, in Pause: the bit rates and connected-stream values its description settled.
    virtual void NoteStreamDescribed(const StreamDescription& description) = 0;

    // The streaming threads.
    // A stream's first sample: the earliest start over all streams, and the track that has it.
    virtual void NoteFirstSample(std::uint32_t trackId, REFERENCE_TIME start) = 0;
    // A 23.976 fps XAVC S stream moves the movie to the film timescale.
    virtual void SwitchMovieTimescale(std::uint32_t timescale) = 0;
    // The channel count an MPEG audio stream's first frame header states.
    virtual void NoteAudioChannels(std::uint32_t channels) = 0;
    // The start time of a video sync sample (M4MuxInfoLastSyncTime).
    virtual void NoteKeyFrame(REFERENCE_TIME start) = 0;
    // Counts an input's end of stream. The first input to end waits, holding the count's lock, until the
    // worker has written both streams, and ends the output stream: that result, else S_OK.
    virtual HRESULT EndOfStreamFromPin() = 0;

  protected:
    ~MuxPinOwner() = default;
};
