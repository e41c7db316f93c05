// The filter as its pins' owner: the operations through which the pins report what they learn, each
// under the lock of the run-time group it changes (mux_run_state.h).
#include "filter/continuation.h"
#include "filter/isommf.h"

JoinPoint CISOMMF::Join() const {
    CAutoLock lock(&streamLock_);
    return run_.streamLocked.join;
}

bool CISOMMF::ClaimConnection(PinMedia media) {
    CAutoLock lock(&filterLock_);
    bool& connected =
        media == PinMedia::kVideo ? run_.filterLocked.videoPinConnected : run_.filterLocked.audioPinConnected;
    if (connected) return false;
    connected = true;
    return true;
}

void CISOMMF::ReleaseConnection(PinMedia media) {
    CAutoLock lock(&filterLock_);
    (media == PinMedia::kVideo ? run_.filterLocked.videoPinConnected : run_.filterLocked.audioPinConnected) =
        false;
}

HRESULT CISOMMF::ContinueAtConnect(IStream* stream) {
    return ::ContinueAtConnect(this, stream);
}

void CISOMMF::NoteStreamDescribed(const StreamDescription& description) {
    {
        // The bit rates are configuration that activation completes: they stay settled for GetBitrate and
        // the next run.
        CAutoLock lock(&filterLock_);
        settings_.bitrates = description.bitrates;
    }
    CAutoLock lock(&streamLock_);
    if (description.video) run_.streamLocked.video = *description.video;
    if (description.audio) run_.streamLocked.audio = *description.audio;
}

void CISOMMF::NoteFirstSample(std::uint32_t trackId, REFERENCE_TIME start) {
    // Both inputs may take their first sample at once; the time and its track go together.
    CAutoLock lock(&streamLock_);
    MuxRunState::StreamLocked& s = run_.streamLocked;
    if (s.earliestStartTime == -1 || s.earliestStartTime > start) {
        s.earliestStartTime = start;
        s.earliestTrackId = static_cast<std::int32_t>(trackId);
    }
}

void CISOMMF::SwitchMovieTimescale(std::uint32_t timescale) {
    CAutoLock lock(&streamLock_);
    run_.streamLocked.movieTimescale = timescale;
}

void CISOMMF::NoteAudioChannels(std::uint32_t channels) {
    CAutoLock lock(&streamLock_);
    run_.streamLocked.audio.channels = channels;
}

void CISOMMF::NoteKeyFrame(REFERENCE_TIME start) {
    CAutoLock lock(&streamLock_);
    run_.streamLocked.lastKeyFrameTime = start;
}

HRESULT CISOMMF::EndOfStreamFromPin() {
    // The lock stays held while the first input to end waits for the worker: the other input, which has
    // told the engine its end already, queues on it.
    CAutoLock lock(&endOfStreamLock_);
    if (++run_.endOfStreamCount != GetPinCount() - 2) return S_OK;
    engine_.WaitForWorker();
    return outputPin_.DeliverEndOfStream();
}

MuxRunState::StreamLocked CISOMMF::StreamFacts() const {
    CAutoLock lock(&streamLock_);
    return run_.streamLocked;
}

MuxRunState CISOMMF::RunState() const {
    MuxRunState copy;
    {
        CAutoLock lock(&filterLock_);
        copy.filterLocked = run_.filterLocked;
    }
    copy.streamLocked = StreamFacts();
    CAutoLock lock(&endOfStreamLock_);
    copy.endOfStreamCount = run_.endOfStreamCount;
    return copy;
}

void CISOMMF::SetJoin(const JoinPoint& join) {
    CAutoLock lock(&streamLock_);
    run_.streamLocked.join = join;
}

void CISOMMF::SetBytesWritten(std::int64_t position) {
    CAutoLock lock(&filterLock_);
    run_.filterLocked.bytesWritten = position;
}

void CISOMMF::RecordAfresh() {
    CAutoLock lock(&filterLock_);
    settings_.continueStream = 0;
}

void CISOMMF::ContinueStoredMedia(const ContinuedLayout& layout, std::int64_t position) {
    CAutoLock lock(&filterLock_);
    run_.filterLocked.continued = layout;
    run_.filterLocked.bytesWritten = position;
}
