// The filter's Pause: the pins describe their streams (in the base class), then the engine starts and a
// new file gets its leading boxes.
#include <algorithm>
#include <vector>

#include "engine/engine_start.h"
#include "engine/file_source_count.h"
#include "filter/isommf.h"
#include "iso/codec_profile.h"
#include "iso/file_head.h"
#include "iso/header_slots.h"

FileHeadInfo CISOMMF::HeadInfo() const {
    const MuxSettings& s = settings_;
    const MuxRunState::StreamLocked facts = StreamFacts();
    FileHeadInfo info;
    info.fileType = s.fileType;
    info.pspMp42Brand = s.pspMp42Brand == 1;
    const CISOMMIPin* first = FindInputPin(true, 0);
    info.singleAudioStream =
        first != nullptr && FindInputPin(true, 1) == nullptr && IsAudioKind(first->Stream().kind);
    info.writeUuidBox = s.writeUuidBox != 0;
    info.reserveHeader = s.reserveHeader == 1;
    info.reservedSize = run_.filterLocked.reservedHeaderSize;
    info.audioAvgBitrate = s.bitrates.dwAudioAvgBitrate;
    info.videoAvgBitrate = s.bitrates.dwVideoAvgBitrate;
    info.videoMaxBitrate = s.bitrates.dwVideoMaxBitrate;
    info.audioSampleRate = facts.audio.sampleRate;
    info.audioChannels = facts.audio.channels;
    info.videoWidth = facts.video.width;
    info.videoHeight = facts.video.height;
    info.videoFrameDuration = facts.video.frameDuration;
    return info;
}

void CISOMMF::WriteLeadingBoxes() {
    // The boxes without the reserved area, which is written as zeros in pieces where it belongs.
    FileHeadInfo info = HeadInfo();
    const std::uint64_t reserved = info.reserveHeader ? info.reservedSize : 0;
    info.reserveHeader = false;
    const std::vector<std::uint8_t> head = BuildLeadingBoxes(info);
    const auto split = static_cast<std::uint32_t>(ReservedAreaStart(info));
    // Results are not examined: a failing output shows at Stop, whose writes go to the same stream.
    WriteSequential(head.data(), split, nullptr);
    std::uint64_t left = reserved;
    if (robust_.kept) {
        // The slots start as boxes a reader walks over.
        const std::vector<std::uint8_t> slots = EmptySlotsHead(robust_.slots);
        WriteSequential(slots.data(), static_cast<std::uint32_t>(slots.size()), nullptr);
        left -= slots.size();
    }
    static constexpr std::uint8_t kZeros[CISOMMOPin::kBufferSize] = {};
    while (left > 0) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, sizeof kZeros));
        WriteSequential(kZeros, n, nullptr);
        left -= n;
    }
    WriteSequential(head.data() + split, static_cast<std::uint32_t>(head.size() - split), nullptr);
}

HRESULT STDMETHODCALLTYPE CISOMMF::Pause() {
    CAutoLock lock(&filterLock_);
    const HRESULT hr = CBaseFilter::Pause();  // activates the pins: each describes its stream
    if (FAILED(hr)) {
        // A pin that could not become active (the output's allocator, say) leaves the filter stopped:
        // the pins activated before it are made inactive again and no worker starts, so a later Pause
        // begins from the state this one found.
        const int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin != nullptr && pin->IsConnected()) pin->Inactive();
        }
        return hr;
    }

    const std::uint32_t stallSwitch = StallSwitchFor(settings_.fileType, CountFileSources(this));
    if (settings_.runGate == 1) engine_.SetIntakeGate(MuxManager::kGateHold);
    if (fileStarted_) return hr;

    const bool continuing = Join().active;
    if (!continuing) {
        // A new recording: its side-file records and the engine's flush marks start afresh, also when
        // the filter records a second time without being reconnected.
        engine_.SetFlushedCounts(0, 0);
        if (settings_.continueMode == M4MuxContinueSideFile) StartSideFile();
    }
    if (engine_.CreateQueues(settings_.bitrates.dwVideoAvgBitrate, settings_.bitrates.dwAudioAvgBitrate,
                             stallSwitch) == 0) {
        // The queues are sized by the bitrates: without them no sample could be taken. The filter stays
        // stopped.
        CBaseFilter::Stop();
        return E_OUTOFMEMORY;
    }
    engine_.StartWorker(MuxManager::kWorkerPriority);

    std::vector<StreamState*> connected;
    for (int i = 0; CISOMMIPin* pin = FindInputPin(true, i); ++i) connected.push_back(&pin->Stream());
    connectedInputs_ =
        NumberTracks(connected.data(), static_cast<std::uint32_t>(connected.size()), settings_.fileType);

    ConnectedVideo video;
    ConnectedAudio audio;
    {
        CAutoLock facts(&streamLock_);
        MuxRunState::StreamLocked& s = run_.streamLocked;
        s.movieTimescale = MuxRunState::kMovieTimescale;  // not the last run's switch
        s.earliestStartTime = -1;
        s.earliestTrackId = -1;
        s.lastKeyFrameTime = 0;
        video = s.video;
        audio = s.audio;
    }
    {
        CAutoLock ended(&endOfStreamLock_);
        run_.endOfStreamCount = 0;
    }

    run_.filterLocked.runStart = 0;
    // Only a new file with a reserved header keeps it current, never a continued one.
    robust_.kept = false;
    robust_.recoverableUntil.store(0);
    robust_.reserveLeft.store(0);
    run_.filterLocked.firstWriteFailure = S_OK;
    if (!continuing) {
        run_.filterLocked.bytesWritten = 0;
        if (settings_.reserveHeader == 1) {
            std::vector<EstimateStream> streams;
            for (const StreamState* s : connected)
                streams.push_back({s->kind, video.frameDuration, audio.sampleRate});
            // A movie header cannot be larger than its 32-bit size field says.
            const std::uint64_t estimate = EstimateHeaderSize(settings_.expectedDuration, settings_.fileType,
                                                              settings_.interleaveMode, streams);
            run_.filterLocked.reservedHeaderSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                KeepsHeaderCurrent() ? StartHeaderSlots(estimate) : estimate, 0xFFFFFFFFu));
        }
        WriteLeadingBoxes();
    } else if (run_.filterLocked.continued.finishedFile) {
        // The new media data open behind the stored file, which stays as it is until Stop.
        const std::vector<std::uint8_t> header = BuildMediaDataHeader();
        WriteSequential(header.data(), static_cast<std::uint32_t>(header.size()), nullptr);
    }
    fileStarted_ = true;
    return hr;
}
