#include "engine/mux_manager.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "engine/sample_recorder.h"
#include "iso/codec_profile.h"
#include "iso/timescale.h"
#include "platform/dshow.h"

namespace {

constexpr std::int64_t kOneSecond = 10000000;
// Empty passes of the current queue (each a wait of at most 1 ms), with the other producer blocked, before
// the worker forces a switch; and the shorter count once a forced switch has happened.
constexpr std::int64_t kStallPolls = 30000;
constexpr std::int64_t kStallPollsAfterFiring = 10;
constexpr DWORD kWorkerDone = 1;

// Silent AAC frames (raw, 1024 samples) used to fill a gap before the first audio sample.
constexpr std::uint8_t kSilentAacStereo[] = {0x21, 0x00, 0x49, 0x90, 0x02, 0x19, 0x00, 0x23, 0x80};
constexpr std::uint8_t kSilentAac51[] = {0x00, 0xb4, 0x83, 0xfc, 0x08, 0x21, 0x41, 0xfe, 0xd6,
                                         0x80, 0x85, 0xa0, 0x20, 0x8d, 0x07, 0xfb, 0x5a, 0x02,
                                         0x16, 0x80, 0x86, 0x0c, 0x88, 0x3f, 0xc0, 0x8e};

// Samples per chunk of an audio-only file: about 8192 bytes' worth of playing time at the average rate.
std::uint32_t AudioOnlySamplesPerChunk(const StreamState& audio) {
    const std::uint32_t perChunk = (audio.sampleRate * 8192u) / audio.audioAvgBitrate;
    return std::max<std::uint32_t>(perChunk, 1);
}

bool IsXavc(const StreamState* state) {
    return state != nullptr && state->xavcMode;
}

std::uint64_t SampleCount(const StreamState& s) {
    return s.sampleSizes.Count();
}

// Milliseconds covered by `samples` nominal durations after the media duration of `s`.
double XavcMilliseconds(const StreamState& s, std::uint64_t samples) {
    if (s.mediaTimescale <= 0) return 0.0;
    const std::uint64_t units = samples * s.nominalSampleDuration + s.xavcMediaDuration;
    return static_cast<double>(units * 1000) / static_cast<double>(s.mediaTimescale);
}

}  // namespace

// The worker's private state and its loop; one object per worker thread.
class MuxManager::Worker {
  public:
    explicit Worker(MuxManager& engine) : e_(engine), batch_(engine.holdCallback_, engine.holdContext_) {
        streams_[kVideo] = {e_.videoQueue_.get(), e_.videoState_, &e_.videoEnded_};
        streams_[kAudio] = {e_.audioQueue_.get(), e_.audioState_, &e_.audioEnded_};
        for (int i = 0; i < 2; ++i) {
            done_[i] = streams_[i].state == nullptr;
            if (!done_[i]) ++active_;
        }
        bothStates_ = active_ == 2;
        runStart_ = e_.endTime_.load();
    }

    DWORD Run() {
        StreamState* audio = streams_[kAudio].state;
        // An audio-only file is chunked by count; without an average bit rate it keeps ordinary chunks.
        if (active_ == 1 && audio != nullptr && audio->audioAvgBitrate != 0) {
            audio->fixedChunking = true;
            audio->samplesPerChunk = AudioOnlySamplesPerChunk(*audio);
        }
        for (;;) {
            Pass();
            if (e_.stopRequested_.load() != 0) {
                Drain();
                return kWorkerDone;
            }
            if (done_[kVideo] && done_[kAudio]) return kWorkerDone;
        }
    }

  private:
    static constexpr int kVideo = 0;
    static constexpr int kAudio = 1;

    struct Stream {
        DataQueue* queue;
        StreamState* state;
        std::atomic<std::uint32_t>* ended;
    };

    // One pass of the loop.
    void Pass() {
        // A stream that was never registered has nowhere to record its samples: they are dropped, so that
        // its producer does not block on a full queue.
        for (Stream& s : streams_) {
            if (s.queue != nullptr && s.state == nullptr) DropQueued(*s.queue);
        }
        Stream& cur = streams_[current_];
        if (cur.state == nullptr) {
            // An unregistered stream is never written: a sample its producer queued since the drop above
            // waits for the next pass's drop, and the run goes to the other stream.
            switchNow_ = true;
        } else if (cur.queue != nullptr) {
            QueuedSample entry;
            if (cur.queue->Peek(&entry) == 0) {
                OnEmptyQueue(cur);
            } else {
                bool write = true;
                if (active_ >= 2) {
                    DecideRunEnd(entry);
                    if (e_.stallSwitchEnabled_ != 0) {
                        if (stallCountdown_ <= 0) switchNow_ = false;
                        stallCountdown_ = stallFired_ ? kStallPollsAfterFiring : kStallPolls;
                    }
                    write = !switchNow_;
                }
                if (active_ < 2) FlushAlone(entry);
                if (write) WriteHead(cur);
            }
        }
        if (switchNow_) Switch();
    }

    // A stream recorded alone (the only input, or the one left after the other ended) is still recorded in
    // the side file: its records pair with records of no samples, at each video key frame or each second of
    // audio, before the entry is written.
    void FlushAlone(const QueuedSample& entry) {
        const bool due = current_ == kVideo ? entry.syncPoint != 0
                                            : !flushedAlone_ || entry.startTime - lastAloneFlush_ >= kOneSecond;
        if (!due) return;
        flushedAlone_ = true;
        lastAloneFlush_ = entry.startTime;
        batch_.End();
        e_.FlushIndex();
    }

    // The worker waits on the current queue's data event rather than polling: a linked entry, the stream's
    // end, a stop request and the other producer starting to wait for room all signal it, each after the
    // change the tests below read. Only while a blocked producer counts towards a forced switch does the
    // wait end after 1 ms, one count of the countdown.
    void OnEmptyQueue(const Stream& cur) {
        batch_.End();
        if (done_[current_]) {
            switchNow_ = true;
            return;
        }
        cur.queue->PrepareWait();
        const Stream& other = streams_[1 - current_];
        const bool otherBlocked = other.queue != nullptr && other.queue->IsProducerWaiting() != 0;
        const bool countsStall = e_.stallSwitchEnabled_ != 0 && otherBlocked;
        bool forced = false;
        if (countsStall && stallCountdown_-- <= 0) {
            switchNow_ = true;
            stallFired_ = true;
            forced = true;
        }
        if (cur.ended->load() != 0 && cur.queue->IsEmpty() != 0) {
            done_[current_] = true;
            --active_;
            return;
        }
        // An unregistered other stream's blocked producer is released by the next pass's drop.
        if (forced || e_.stopRequested_.load() != 0 || (otherBlocked && other.state == nullptr)) return;
        cur.queue->WaitForData(countsStall ? 1 : INFINITE);
    }

    void DecideRunEnd(const QueuedSample& entry) {
        StreamState* video = streams_[kVideo].state;
        StreamState* audio = streams_[kAudio].state;
        StreamState* cur = streams_[current_].state;
        if (bothStates_ && !IsXavc(video)) {
            const std::uint64_t larger = std::max(video->compositionBaseline, audio->compositionBaseline);
            RaiseBaseline(video, larger);
            RaiseBaseline(audio, larger);
        }
        const std::int64_t delta = entry.startTime - runStart_;
        if (!haveLast_) {
            if (current_ == kAudio) switchNow_ = true;
        } else if (entry.trackId != lastTrackId_) {
            // The first sample after a switch is always written.
        } else if (current_ == kAudio && IsXavc(cur) &&
                   SampleCount(*audio) - audioCountAtRunEnd_ >= cur->xavcAudioRunLimit) {
            // An XAVC S audio run holds at most the run limit of samples; the rest waits for the next run.
            switchNow_ = true;
            audioCountAtRunEnd_ = SampleCount(*audio);
        } else if (current_ == kVideo && entry.syncPoint != 0) {
            indexFlushPending_ = true;
            switchNow_ = true;
        } else if (delta >= kOneSecond) {
            switchNow_ = true;
        } else if (current_ == kVideo) {
            if (IsXavc(cur) && delta >= cur->xavcVideoRunLimit) switchNow_ = true;
        } else if (entry.startTime > otherLastStart_) {
            if (!IsXavc(cur)) {
                switchNow_ = true;
            } else if (bothStates_) {
                const bool caughtUp = XavcMilliseconds(*audio, 1) >= XavcMilliseconds(*video, 1) ||
                                      XavcMilliseconds(*audio, 2) >= XavcMilliseconds(*video, 2);
                if (caughtUp) {
                    switchNow_ = true;
                    audioCountAtRunEnd_ = SampleCount(*audio);
                }
            }
            if (indexFlushPending_) {
                indexFlushPending_ = false;
                batch_.End();
                e_.FlushIndex();
            }
        }
    }

    // Writes the head entry from where its bytes lie in the ring, then removes it.
    void WriteHead(const Stream& cur) {
        QueuedSample entry;
        RingSpans bytes;
        if (cur.queue->Peek(&entry, &bytes) == 0) return;
        if (current_ == kVideo && entry.syncPoint != 0 && e_.keyFrameCallback_ != nullptr) {
            batch_.End();  // the callback writes and flushes under the lock itself
            e_.keyFrameCallback_(e_.keyFrameContext_, entry.startTime);
        }
        batch_.Enter();
        std::int64_t endTime = e_.endTime_.load();
        if (entry.stopTime > endTime) e_.endTime_.store(entry.stopTime);

        bool write = true;
        if (current_ == kAudio && e_.audioAligned_ == 0) {
            const bool aligns = IsXavc(cur.state) ? bothStates_ : active_ == 2;
            write = !aligns || Align(entry);
        }
        if (write) WriteAndRecord(cur, entry, bytes, kWriteSequential);
        cur.queue->Pop(nullptr);
        batch_.EndIfFull(entry.size);
    }

    // Places the first audio sample against the video start. False when the sample is to be discarded.
    bool Align(const QueuedSample& entry) {
        const std::int64_t videoStart = e_.videoFirstStart_.load();
        if (e_.continuing_ != 0) {
            e_.audioAligned_ = 1;
        } else if (e_.videoFirstStartKnown_.load() == 0) {
            // No video start to align against yet: the audio starts its track by itself.
        } else if (entry.startTime < videoStart) {
            return false;
        } else if (entry.startTime > videoStart) {
            e_.audioAligned_ = 1;
            // Without a filler frame for its format the track starts at this sample; the finished file
            // delays it by an edit list, so its presentation times start at 0 as the durations do.
            StreamState* audio = streams_[kAudio].state;
            if (e_.FillAudioGap(audio, videoStart, entry.startTime) == 0)
                audio->firstStartTime = entry.startTime;
        }
        return true;
    }

    // A sample that wraps round the ring's end goes out in two writes. Only this thread writes while the
    // worker runs, so the second continues the first in the file; a failed write leaves the sample out of
    // the tables, whatever part of it reached the file.
    void WriteAndRecord(const Stream& cur, const QueuedSample& entry, const RingSpans& bytes, int target) {
        std::int64_t offset = 0;
        std::int64_t secondOffset = 0;
        if (e_.Write(bytes.first, bytes.firstSize, &offset, target) == 0 ||
            (bytes.secondSize != 0 && e_.Write(bytes.second, bytes.secondSize, &secondOffset, target) == 0)) {
            LeaveOut(cur.state, entry);
            return;
        }
        lastWrittenStart_ = entry.startTime;
        lastTrackId_ = entry.trackId;
        haveLast_ = true;
        StreamState* state = cur.state;
        if (e_.audioAligned_ == 0 && state == streams_[kAudio].state) {
            e_.audioAligned_ = 1;
            state->firstStartTime = entry.startTime;
        }
        RecordSample(state, entry.size, static_cast<std::uint64_t>(entry.startTime - state->firstStartTime),
                     static_cast<std::uint64_t>(entry.stopTime - entry.startTime), entry.syncPoint,
                     static_cast<std::uint64_t>(offset));
    }

    // A sample whose write failed is not in the file: the one before it lasts until the next begins, so
    // that the samples after it keep their times (a track's times are the sums of its durations).
    void LeaveOut(StreamState* state, const QueuedSample& entry) {
        e_.droppedSamples_[state == streams_[kAudio].state ? 1 : 0].fetch_add(1);
        const std::uint64_t n = state->sampleDurations.Count();
        if (n == 0) return;
        const auto duration = static_cast<std::uint64_t>(entry.stopTime - entry.startTime);
        if (duration == 0) return;
        state->sampleDurations.Set(n - 1, state->sampleDurations.Get(n - 1) + duration);
        if (n > 1) state->sampleDurations.SetAllEqual(0);
    }

    void Switch() {
        if (current_ == kVideo) {
            if (done_[kAudio]) return;
            current_ = kAudio;
            switchNow_ = false;
            otherLastStart_ = lastWrittenStart_;
            runStart_ = lastWrittenStart_;
        } else {
            if (done_[kVideo]) return;
            current_ = kVideo;
            switchNow_ = false;
            const StreamState* video = streams_[kVideo].state;
            if (IsXavc(video)) {
                lastWrittenStart_ = static_cast<std::int64_t>(FromTimescale(
                    video->xavcMediaDuration, static_cast<std::uint32_t>(video->mediaTimescale)));
            }
            runStart_ = lastWrittenStart_;
        }
    }

    // After a stop request every accepted sample is still written, directly, the two queues merged by
    // start time: a producer that saw the request was refused, so once none is inside SubmitSample the
    // queues hold all there is.
    void Drain() {
        while (e_.submitting_.load() != 0) Sleep(1);
        for (;;) {
            int pick = -1;
            QueuedSample heads[2];
            for (int i : {kVideo, kAudio}) {
                const Stream& s = streams_[i];
                if (s.queue == nullptr || s.state == nullptr || s.queue->Peek(&heads[i]) == 0) continue;
                if (pick < 0 || heads[i].startTime < heads[pick].startTime) pick = i;
            }
            if (pick < 0) return;
            Stream& s = streams_[pick];
            current_ = pick;
            QueuedSample entry;
            RingSpans bytes;
            if (s.queue->Peek(&entry, &bytes) == 0) return;
            if (entry.stopTime > e_.endTime_.load()) e_.endTime_.store(entry.stopTime);
            if (pick != kAudio || e_.audioAligned_ != 0 || !bothStates_ || Align(entry))
                WriteAndRecord(s, entry, bytes, kWriteDirect);
            s.queue->Pop(nullptr);
        }
    }

    static void DropQueued(DataQueue& queue) {
        while (queue.Pop(nullptr) != 0) {
        }
    }

    MuxManager& e_;
    WriteBatch batch_;
    Stream streams_[2] = {};
    int current_ = kVideo;
    int active_ = 0;
    bool done_[2] = {false, false};
    bool bothStates_ = false;
    bool switchNow_ = false;
    bool haveLast_ = false;
    std::uint32_t lastTrackId_ = 0;
    std::int64_t lastWrittenStart_ = -1;
    std::int64_t runStart_ = 0;
    std::int64_t otherLastStart_ = -1;
    std::int64_t stallCountdown_ = kStallPolls;
    bool stallFired_ = false;
    bool indexFlushPending_ = false;
    bool flushedAlone_ = false;  // FlushAlone has flushed, at lastAloneFlush_
    std::int64_t lastAloneFlush_ = 0;
    std::uint64_t audioCountAtRunEnd_ = 0;
};

MuxManager::~MuxManager() {
    StopWorker();
}

void MuxManager::SetWriteCallback(EngineWriteCallback callback, void* context) {
    writeCallback_ = callback;
    writeContext_ = context;
}

void MuxManager::SetIndexCallback(EngineSideFileCallback callback, void* context) {
    indexCallback_ = callback;
    indexContext_ = context;
}

void MuxManager::SetHoldCallback(EngineHoldCallback callback, void* context) {
    holdCallback_ = callback;
    holdContext_ = context;
}

void MuxManager::SetKeyFrameCallback(EngineKeyFrameCallback callback, void* context) {
    keyFrameCallback_ = callback;
    keyFrameContext_ = context;
}

int MuxManager::CreateQueues(std::uint32_t videoCapacity, std::uint32_t audioCapacity,
                             std::uint32_t stallSwitch) {
    videoQueue_.reset();
    audioQueue_.reset();
    std::unique_ptr<DataQueue> video(new (std::nothrow) DataQueue);
    std::unique_ptr<DataQueue> audio(new (std::nothrow) DataQueue);
    if (video == nullptr || audio == nullptr) return 0;
    if (video->Initialize(videoCapacity) == 0 || audio->Initialize(audioCapacity) == 0) return 0;
    video->SetPeer(audio.get());
    audio->SetPeer(video.get());
    videoQueue_ = std::move(video);
    audioQueue_ = std::move(audio);
    stallSwitchEnabled_ = stallSwitch;
    return 1;
}

int MuxManager::StartWorker(int priority) {
    if (worker_.load() != nullptr) return 1;
    stopRequested_.store(0);
    videoEnded_.store(0);
    audioEnded_.store(0);
    endTime_.store(continuing_ != 0 ? continueEndTime_ : 0);
    for (auto& dropped : droppedSamples_) dropped.store(0);
    // Each run places its audio against its own first video sample.
    audioAligned_ = 0;
    videoFirstStart_.store(-1);
    videoFirstStartKnown_.store(0);
    HANDLE thread = CreateThread(nullptr, 0, &MuxManager::WorkerEntry, this, 0, nullptr);
    if (thread == nullptr) return 0;
    SetThreadPriority(thread, priority);
    worker_.store(thread);
    return 1;
}

DWORD WINAPI MuxManager::WorkerEntry(LPVOID self) {
    MuxManager& engine = *static_cast<MuxManager*>(self);
    Worker worker(engine);
    return worker.Run();
}

void MuxManager::JoinWorker() {
    ScopedLock hold(workerLock_);
    HANDLE thread = worker_.load();
    if (thread == nullptr) return;
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    if (GetExitCodeThread(thread, &code) != 0) lastExitCode_ = code;
    CloseHandle(thread);
    worker_.store(nullptr);
}

int MuxManager::StopWorker() {
    if (worker_.load() != nullptr) {
        stopRequested_.store(1);
        WakeQueues();  // a producer waiting for room gives its sample up, refused
        WakeWorker(videoQueue_.get());
        WakeWorker(audioQueue_.get());
    }
    JoinWorker();
    return 1;
}

int MuxManager::WaitForWorker() {
    JoinWorker();
    return 1;
}

void MuxManager::WakeWorker(DataQueue* queue) {
    if (queue != nullptr) queue->WakeConsumer();
}

void MuxManager::SetVideoEnded() {
    videoEnded_.store(1);
    WakeWorker(videoQueue_.get());
}

void MuxManager::SetAudioEnded() {
    audioEnded_.store(1);
    WakeWorker(audioQueue_.get());
}

void MuxManager::WakeQueues() {
    if (videoQueue_ != nullptr) videoQueue_->WakeAll();
    if (audioQueue_ != nullptr) audioQueue_->WakeAll();
}

HRESULT MuxManager::SubmitSample(const SubmittedSample& sample) {
    // Counted before the stop request is read: the draining worker waits for every count to go, so a
    // sample is either refused here or queued before the drain looks.
    struct Inside {
        std::atomic<std::uint32_t>& count;
        explicit Inside(std::atomic<std::uint32_t>& c) : count(c) { count.fetch_add(1); }
        ~Inside() { count.fetch_sub(1); }
    } inside(submitting_);
    const StreamKind kind = sample.kind;
    if (worker_.load() == nullptr) return E_FAIL;
    DataQueue* queue = nullptr;
    if (IsVideoKind(kind)) {
        if (videoEnded_.load() == 0) queue = videoQueue_.get();
    } else if (IsAudioKind(kind)) {
        if (audioEnded_.load() == 0) queue = audioQueue_.get();
    }
    if (queue == nullptr) return E_FAIL;
    for (std::uint32_t refused = 0;; ++refused) {
        std::uint32_t gate = intakeGate_.load();
        while (stopRequested_.load() == 0 && gate != kGateRunning && gate != kGateOpen) {
            Sleep(1);
            gate = intakeGate_.load();
        }
        if (stopRequested_.load() != 0) return VFW_E_WRONG_STATE;
        if (queue->Push(sample.trackId, sample.syncPoint, sample.stopTime, sample.startTime, sample.size, sample.bytes,
                        sample.baseTime) == 1)
            break;
        if (stopRequested_.load() != 0) return VFW_E_WRONG_STATE;
        // A refused push (no memory for the entry, or a wake-up before the stop request) is retried
        // for a while: memory that stays short ends the sample rather than the producer's thread.
        if (refused + 1 >= kPushAttempts) return E_OUTOFMEMORY;
        Sleep(1);
    }
    return S_OK;
}

void MuxManager::NoteFirstVideoStart(StreamKind kind, std::int64_t startTime) {
    if (!IsVideoKind(kind) || videoFirstStartKnown_.load() != 0) return;
    videoFirstStart_.store(startTime);
    videoFirstStartKnown_.store(1);
}

void MuxManager::SetContinueState(std::uint32_t continuing, std::int64_t continueEndTime) {
    continuing_ = continuing;
    continueEndTime_ = continueEndTime;
}

void MuxManager::SetFlushedCounts(std::uint32_t video, std::uint32_t audio) {
    flushedCount_[0] = video;
    flushedCount_[1] = audio;
}

HRESULT MuxManager::FlushIndex() {
    StreamState* states[2] = {videoState_, audioState_};
    if (indexCallback_ == nullptr || (states[0] == nullptr && states[1] == nullptr)) return E_POINTER;
    bool news = false;
    for (std::uint32_t track = 0; track < 2; ++track) {
        if (states[track] == nullptr) continue;
        if (SampleCount(*states[track]) == 0) return E_POINTER;
        news = news || SampleCount(*states[track]) > flushedCount_[track];
    }
    if (!news) return S_FALSE;  // a pair of nothing would say nothing
    for (std::uint32_t track = 0; track < 2; ++track) {
        if (states[track] == nullptr) {
            // A recording of one input pairs its records with records of no samples for the track it lacks.
            SideFileRecordDesc none;
            none.track = static_cast<std::uint8_t>(track);
            indexCallback_(indexContext_, &none);
            continue;
        }
        StreamState& s = *states[track];
        const std::uint32_t count = static_cast<std::uint32_t>(SampleCount(s));
        const std::uint32_t from = flushedCount_[track];
        SideFileRecordDesc record;
        record.track = static_cast<std::uint8_t>(track);
        record.endOffset = s.sampleOffsets.Get(count - 1) + s.sampleSizes.Get(count - 1);
        record.lastDecodeTime = s.lastDecodeTime;
        record.lastCompositionTime = s.lastCompositionTime;
        record.compositionBaseline = s.compositionBaseline;
        record.n = count > from ? count - from : 0;
        // A record of no samples stores no arrays, so none is marked as stored once.
        record.flags = record.n == 0 ? 0 :
            static_cast<std::uint8_t>((s.sampleSizes.AllEqual() != 0 ? kSideSizesEqual : 0) |
                                      (s.sampleDurations.AllEqual() != 0 ? kSideDurationsEqual : 0) |
                                      (s.samplePresentationTimes.AllEqual() != 0 ? kSideTimesEqual : 0) |
                                      (s.syncFlags.AllEqual() != 0 ? kSideSyncEqual : 0) |
                                      (s.sampleOffsets.AllEqual() != 0 ? kSideOffsetsEqual : 0));
        // The 64-bit lists are packed; the record takes their new values as plain arrays.
        std::vector<std::uint64_t> wide(3 * static_cast<std::size_t>(record.n));
        s.sampleDurations.CopyOut(from, record.n, wide.data());
        s.samplePresentationTimes.CopyOut(from, record.n, wide.data() + record.n);
        s.sampleOffsets.CopyOut(from, record.n, wide.data() + 2 * record.n);
        record.sizes = s.sampleSizes.ElementAddress(from);
        record.durations = wide.data();
        record.presentationTimes = wide.data() + record.n;
        record.syncFlags = s.syncFlags.ElementAddress(from);
        record.offsets = wide.data() + 2 * record.n;
        indexCallback_(indexContext_, &record);
        flushedCount_[track] += record.n;
    }
    return S_OK;
}

int MuxManager::Write(const std::uint8_t* data, std::uint32_t length, std::int64_t* position,
                      int target) const {
    if (writeCallback_ == nullptr) return 0;
    return writeCallback_(writeContext_, data, length, position, target);
}

int MuxManager::FillAudioGap(StreamState* state, std::int64_t videoStart, std::int64_t audioStart) {
    if (writeCallback_ == nullptr || state == nullptr) return 0;
    const StreamKind kind = state->kind;
    const bool pcm = IsPcmKind(kind);
    const bool aac = kind == StreamKind::kAac && (state->sampleRate == 44100 || state->sampleRate == 48000);
    if (!pcm && !aac) return 0;
    const std::int64_t gap = audioStart - videoStart;

    std::vector<std::uint8_t> silence;
    std::int64_t d = 0;
    if (pcm) {
        if (state->sampleRate == 0) return 0;
        silence.assign(static_cast<std::size_t>(state->bitsPerSample / 8) * state->channels, 0);
        d = kOneSecond / state->sampleRate;
    } else {
        if (state->channels == 2) {
            silence.assign(std::begin(kSilentAacStereo), std::end(kSilentAacStereo));
        } else if (state->channels == 6) {
            silence.assign(std::begin(kSilentAac51), std::end(kSilentAac51));
        } else {
            return 0;
        }
        d = static_cast<std::int64_t>((1024.0f / static_cast<float>(state->sampleRate)) * 10000000.0f);
    }
    if (silence.empty() || d <= 0) return 0;
    // Only a track that gets its silence starts with the video (or less than a frame after it: sound
    // plays at its decoding times, so the part of the gap that no whole frame fills goes in front of the
    // track, which the edit list delays by it); without it, it keeps its own start.
    const std::int64_t remainder = gap % d;
    state->firstStartTime = videoStart + remainder;
    state->compositionBaseline = static_cast<std::uint64_t>(d);
    const auto length = static_cast<std::uint32_t>(silence.size());
    for (std::int64_t t = 0; t + d <= gap - remainder; t += d) {
        std::int64_t offset = 0;
        Write(silence.data(), length, &offset, kWriteSequential);
        RecordSample(state, length, static_cast<std::uint64_t>(t), static_cast<std::uint64_t>(d), 1,
                     static_cast<std::uint64_t>(offset));
    }
    return 1;
}
