#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "engine/mux_manager.h"
#include "unit/engine/engine_harness.h"
#include "unit/engine/worker_samples.h"

namespace {

// The index carried by the payload recorded as sample i of `s`, checking that the bytes at the recorded
// offset are exactly those submitted. -1 for bytes that are not a submitted payload of `tag`.
std::int64_t RecordedIndex(const EngineHarness& h, const StreamState& s, std::uint64_t i, std::uint8_t tag) {
    const auto file = h.downstream.Bytes();
    const std::uint64_t offset = s.sampleOffsets.Get(i);
    const std::uint32_t size = s.sampleSizes.Get(i);
    // The conditions are ordered so that file[offset] is read only when the whole sample lies in
    // the file. Silence inserted by the engine gives -1 too, as it is no submitted payload.
    if (size < 5 || offset + size > file.size() || file[offset] != tag) return -1;
    std::uint32_t index = 0;
    for (int b = 0; b < 4; ++b) index |= static_cast<std::uint32_t>(file[offset + 1 + b]) << (8 * b);
    const auto expected = Payload(tag, index, size);
    if (!std::equal(expected.begin(), expected.end(), file.begin() + static_cast<std::ptrdiff_t>(offset)))
        return -1;
    return index;
}

// The written samples of both tracks in file order, as (track tag, index) runs: {tag, first, last}.
struct WriteRun {
    std::uint8_t tag;
    std::int64_t first;
    std::int64_t last;
    bool operator==(const WriteRun&) const = default;
};

// Sorting by offset is what reveals the interleaving, as each table knows only its own track. A
// sample extends the last run only if it has the same tag and the next index: video 0 to 24
// followed by audio 0 to 45 gives {1, 0, 24} and {2, 0, 45}, and a skipped index opens a new run.
std::vector<WriteRun> RunsInFileOrder(const EngineHarness& h, const StreamState& video,
                                      const StreamState& audio) {
    std::vector<std::pair<std::uint64_t, std::pair<std::uint8_t, std::int64_t>>> all;
    for (std::uint64_t i = 0; i < video.sampleSizes.Count(); ++i) {
        all.push_back({video.sampleOffsets.Get(i), {1, RecordedIndex(h, video, i, 1)}});
    }
    for (std::uint64_t i = 0; i < audio.sampleSizes.Count(); ++i) {
        all.push_back({audio.sampleOffsets.Get(i), {2, RecordedIndex(h, audio, i, 2)}});
    }
    std::sort(all.begin(), all.end());
    std::vector<WriteRun> runs;
    for (const auto& [offset, sample] : all) {
        if (!runs.empty() && runs.back().tag == sample.first && runs.back().last + 1 == sample.second) {
            runs.back().last = sample.second;
        } else {
            runs.push_back({sample.first, sample.second, sample.second});
        }
    }
    return runs;
}

}  // namespace

TEST(MuxWorker, VideoOnlyIsWrittenInArrivalOrderWithoutRunDecisions) {
    EngineHarness h;
    auto video = MakeVideo();
    h.Start(video.get(), nullptr);
    for (std::uint32_t i = 0; i < 60; ++i) {
        ASSERT_EQ(SubmitVideo(h.engine, i, i * kFrame40ms, (i + 1) * kFrame40ms, i % 10 == 0, 200 + i), S_OK);
    }
    EndAndJoin(h);
    ASSERT_EQ(video->sampleSizes.Count(), 60u);
    std::uint64_t expectedOffset = EngineHarness::kLeadingBytes;
    for (std::uint32_t i = 0; i < 60; ++i) {
        EXPECT_EQ(RecordedIndex(h, *video, i, 1), i);
        EXPECT_EQ(video->sampleOffsets.Get(i), expectedOffset);
        EXPECT_EQ(video->syncFlags.Get(i), i % 10 == 0 ? 1u : 0u);
        EXPECT_EQ(video->samplePresentationTimes.Get(i), i * kFrame40ms);
        expectedOffset += 200 + i;
    }
    // The side file still protects it: a pair at each key frame after the first (the video record and
    // one of no samples for the audio it lacks).
    EXPECT_EQ(h.IndexRecords(), 10);
    EXPECT_EQ(h.engine.EndTime(), 60 * kFrame40ms);
    for (const WriteLogEntry& w : h.Log()) EXPECT_EQ(w.target, kWriteSequential);
}

struct ChunkingCase {
    std::uint32_t avgBitrate;
    std::uint8_t fixedChunking;
    std::uint32_t samplesPerChunk;
};

class AudioOnlyChunking : public testing::TestWithParam<ChunkingCase> {};

TEST_P(AudioOnlyChunking, SetBeforeTheFirstSampleWhichStartsTheTrack) {
    const ChunkingCase& c = GetParam();
    EngineHarness h;
    auto audio = MakeAudio(StreamKind::kAac, 48000, 2);
    audio->audioAvgBitrate = c.avgBitrate;
    h.Start(nullptr, audio.get());
    for (std::uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(SubmitAudio(h.engine, StreamKind::kAac, i, 3000000 + i * kAac48k, kAac48k), S_OK);
    EndAndJoin(h);
    EXPECT_EQ(audio->fixedChunking, c.fixedChunking);
    EXPECT_EQ(audio->samplesPerChunk, c.samplesPerChunk);
    ASSERT_EQ(audio->sampleSizes.Count(), 5u);
    // With no video, the track's origin is its own first sample, so a start of 3000000 is stored
    // as time 0 and the later ones relative to it.
    EXPECT_EQ(audio->firstStartTime, 3000000);
    EXPECT_EQ(audio->samplePresentationTimes.Get(0), 0u);
    EXPECT_EQ(audio->samplePresentationTimes.Get(4), 4u * kAac48k);
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(RecordedIndex(h, *audio, i, 2), i);
}

// The third row traces the lower bound: 48000 × 8192 = 393216000 divided by 4294967295 is 0 in
// integers, and the expected result is 1. In the second row the rate would be a zero divisor, so
// fixed chunking stays off.
INSTANTIATE_TEST_SUITE_P(Table, AudioOnlyChunking,
                         testing::Values(ChunkingCase{128000, 1, 3072},     // 48000 × 8192 / 128000
                                         ChunkingCase{0, 0, 0},             // no rate: ordinary chunks
                                         ChunkingCase{0xFFFFFFFF, 1, 1}));  // never below one sample

struct GapCase {
    StreamKind kind;
    std::uint32_t rate;
    std::uint32_t channels;
    std::int64_t audioStart;
    std::int64_t frameDuration;
    std::uint32_t fillers;
    std::int64_t trackStart;  // the part of the gap no whole frame fills: the track starts that late
    std::uint32_t fillerSize;
};

class AudioGap : public testing::TestWithParam<GapCase> {};

TEST_P(AudioGap, LateAudioIsPrecededBySilenceEndingAtItsStart) {
    const GapCase& c = GetParam();
    EngineHarness h;
    auto video = MakeVideo();
    auto audio = MakeAudio(c.kind, c.rate, c.channels);
    h.Start(video.get(), audio.get());
    h.engine.NoteFirstVideoStart(StreamKind::kH264, 0);
    for (std::uint32_t i = 0; i < 30; ++i) {
        ASSERT_EQ(SubmitVideo(h.engine, i, i * kFrame40ms, (i + 1) * kFrame40ms, i == 0), S_OK);
    }
    for (std::uint32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(SubmitAudio(h.engine, c.kind, i, c.audioStart + i * c.frameDuration, c.frameDuration),
                  S_OK);
    }
    EndAndJoin(h);
    ASSERT_EQ(audio->sampleSizes.Count(), c.fillers + 4u);
    // Silence starts the track with the video, less than a frame after it, and its frames follow each
    // other: sound plays at its decoding times, so every time is the sum of the durations before it and
    // the first frame of sound comes exactly at its source time. Without a filler the track starts at its
    // first sample.
    EXPECT_EQ(audio->firstStartTime, c.fillers > 0 ? c.trackStart : c.audioStart);
    EXPECT_EQ(c.trackStart + c.fillers * c.frameDuration, c.fillers > 0 ? c.audioStart : c.trackStart);
    for (std::uint32_t k = 0; k < c.fillers; ++k) {
        EXPECT_EQ(audio->samplePresentationTimes.Get(k), k * static_cast<std::uint64_t>(c.frameDuration)) << k;
        EXPECT_EQ(audio->sampleDurations.Get(k), static_cast<std::uint64_t>(c.frameDuration));
        EXPECT_EQ(audio->sampleSizes.Get(k), c.fillerSize);
    }
    EXPECT_EQ(audio->samplePresentationTimes.Get(c.fillers),
              static_cast<std::uint64_t>(c.audioStart - audio->firstStartTime));
    EXPECT_EQ(RecordedIndex(h, *audio, c.fillers, 2), 0);
    if (c.fillers > 0) {
        const auto file = h.downstream.Bytes();
        const std::uint64_t offset = audio->sampleOffsets.Get(0);
        const std::uint8_t stereoSilence[] = {0x21, 0x00, 0x49, 0x90, 0x02, 0x19, 0x00, 0x23, 0x80};
        if (c.kind == StreamKind::kAac && c.channels == 2) {
            EXPECT_TRUE(
                std::equal(std::begin(stereoSilence), std::end(stereoSilence), file.begin() + offset));
        }
        if (c.kind == StreamKind::kPcmLittleEndian) {
            EXPECT_TRUE(std::all_of(file.begin() + offset, file.begin() + offset + c.fillerSize,
                                    [](std::uint8_t b) { return b == 0; }));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AudioGap,
    testing::Values(GapCase{StreamKind::kAac, 48000, 2, 5000000, 213333, 23, 93341, 9},  // 0.5 s at 48 kHz
                    GapCase{StreamKind::kAac, 44100, 6, 5000000, 232199, 21, 123821, 26},
                    GapCase{StreamKind::kPcmLittleEndian, 48000, 2, 100000, 208, 480, 160, 4},
                    GapCase{StreamKind::kAac, 48000, 4, 5000000, 213333, 0, 0, 0},  // no filler frame for 4 ch
                    GapCase{StreamKind::kAc3, 48000, 2, 5000000, 320000, 0, 0, 0}));

TEST(MuxWorker, AudioBeforeTheFirstVideoSampleIsDiscarded) {
    EngineHarness h;
    auto video = MakeVideo();
    auto audio = MakeAudio(StreamKind::kAac, 48000, 2);
    h.Start(video.get(), audio.get());
    const std::int64_t videoStart = 1000000;
    h.engine.NoteFirstVideoStart(StreamKind::kH264, videoStart);
    for (std::uint32_t i = 0; i < 30; ++i) {
        ASSERT_EQ(
            SubmitVideo(h.engine, i, videoStart + i * kFrame40ms, videoStart + (i + 1) * kFrame40ms, i == 0),
            S_OK);
    }
    for (std::uint32_t i = 0; i < 6; ++i) {
        // Without the cast, i - 2 would wrap to a huge unsigned number for i = 0 and 1. Those two
        // frames start before the video, the second ending exactly at its start, and are dropped;
        // frame 2 starts together with the video and is kept.
        ASSERT_EQ(SubmitAudio(h.engine, StreamKind::kAac, i,
                              videoStart + (static_cast<std::int64_t>(i) - 2) * kAac48k, kAac48k),
                  S_OK);
    }
    EndAndJoin(h);
    ASSERT_EQ(audio->sampleSizes.Count(), 4u);
    EXPECT_EQ(RecordedIndex(h, *audio, 0, 2), 2);
    EXPECT_EQ(audio->firstStartTime, videoStart);
    EXPECT_EQ(audio->samplePresentationTimes.Get(0), 0u);
}

// Only as many runs as firstRuns lists are compared, so the tail of the file, where the tracks run
// out, is left open.
struct RunCase {
    std::vector<std::uint32_t> syncIndices;
    std::vector<WriteRun> firstRuns;
    bool flushes;
};

class RunEnds : public testing::TestWithParam<RunCase> {};

TEST_P(RunEnds, VideoAfterOneSecondOrBeforeASyncAudioWhenPastTheVideo) {
    const RunCase& c = GetParam();
    EngineHarness h;
    auto video = MakeVideo();
    auto audio = MakeAudio(StreamKind::kAac, 48000, 2);
    h.Start(video.get(), audio.get());
    h.engine.NoteFirstVideoStart(StreamKind::kH264, 0);
    for (std::uint32_t i = 0; i < 60; ++i) {
        const bool sync = std::find(c.syncIndices.begin(), c.syncIndices.end(), i) != c.syncIndices.end();
        ASSERT_EQ(SubmitVideo(h.engine, i, i * kFrame40ms, (i + 1) * kFrame40ms, sync), S_OK);
    }
    for (std::uint32_t i = 0; i < 110; ++i)
        ASSERT_EQ(SubmitAudio(h.engine, StreamKind::kAac, i, i * kAac48k, kAac48k), S_OK);
    EndAndJoin(h);
    const std::vector<WriteRun> runs = RunsInFileOrder(h, *video, *audio);
    ASSERT_GE(runs.size(), c.firstRuns.size());
    for (std::size_t i = 0; i < c.firstRuns.size(); ++i) {
        EXPECT_EQ(runs[i], c.firstRuns[i])
            << "run " << i << ": " << int(runs[i].tag) << " " << runs[i].first << ".." << runs[i].last;
    }
    EXPECT_EQ(video->sampleSizes.Count(), 60u);
    EXPECT_EQ(audio->sampleSizes.Count(), 110u);
    EXPECT_EQ(h.IndexRecords() > 0, c.flushes);
    // The side file is written with the write lock given up, as it may call out to the graph.
    EXPECT_EQ(h.IndexRecordsInBatch(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunEnds,
    testing::Values(
        // No sync sample after the first: video runs of one second measured from the last audio start.
        // The index is flushed only once the video has ended, for the audio that goes on alone.
        RunCase{{0}, {{1, 0, 24}, {2, 0, 45}, {1, 25, 48}, {2, 46, 90}}, true},
        // A sync sample ends the video run before it, and the audio run that follows flushes the index.
        RunCase{{0, 10}, {{1, 0, 9}, {2, 0, 16}, {1, 10, 33}, {2, 17, 61}}, true}));

// Samples still queued at Stop are written, however far beyond the furthest time the run reached:
// the two queues merged by start time, through the direct path.
TEST(MuxWorker, DrainAfterStopWritesEverySampleTheQueuesHold) {
    EngineHarness h;
    auto video = MakeVideo();
    auto audio = MakeAudio(StreamKind::kAac, 48000, 2);
    h.Start(video.get(), audio.get());
    h.engine.NoteFirstVideoStart(StreamKind::kH264, 0);
    for (std::uint32_t i = 0; i < 25; ++i) {
        ASSERT_EQ(SubmitVideo(h.engine, i, i * kFrame40ms, (i + 1) * kFrame40ms, i == 0, 100), S_OK);
    }
    // Starts one second after the run began, so the run ends before it; the worker then waits for audio.
    ASSERT_EQ(SubmitVideo(h.engine, 25, 25 * kFrame40ms, 9000000, false, 100), S_OK);
    ASSERT_EQ(SubmitVideo(h.engine, 26, 26 * kFrame40ms, 27 * kFrame40ms, false, 100), S_OK);
    ASSERT_TRUE(h.WaitForBytes(25 * 100));
    // Audio from the video's start to well past its end: the worker takes the audio up to the video's
    // last time, then waits for video that never comes, so the rest is still queued at the stop.
    for (std::uint32_t i = 0; i < 60; ++i) {
        ASSERT_EQ(SubmitAudio(h.engine, StreamKind::kAac, i, i * kAac48k, kAac48k, 50), S_OK);
    }
    h.engine.StopWorker();
    EXPECT_EQ(h.engine.LastWorkerExitCode(), 1u);
    ASSERT_EQ(video->sampleSizes.Count(), 27u);
    ASSERT_EQ(audio->sampleSizes.Count(), 60u);
    for (std::uint32_t i = 25; i < 27; ++i) EXPECT_EQ(RecordedIndex(h, *video, i, 1), i);
    for (std::uint32_t i = 0; i < 60; ++i) EXPECT_EQ(RecordedIndex(h, *audio, i, 2), i);
    EXPECT_EQ(audio->samplePresentationTimes.Get(59), 59u * kAac48k);
    EXPECT_EQ(h.engine.EndTime(), 60 * kAac48k);
    const auto log = h.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().target, kWriteDirect);
    EXPECT_EQ(static_cast<std::uint64_t>(log.back().offset), audio->sampleOffsets.Get(59));
    EXPECT_EQ(SubmitVideo(h.engine, 27, 27 * kFrame40ms, 28 * kFrame40ms, false), E_FAIL);
}

TEST(MuxWorker, RunGateHoldsSamplesUntilRun) {
    EngineHarness h;
    auto video = MakeVideo();
    h.Start(video.get(), nullptr);
    h.engine.SetIntakeGate(MuxManager::kGateHold);
    // Submit blocks its caller while the gate holds, so it runs on a thread of its own.
    // std::launch::async is needed: a deferred call would start only at get() and report deferred
    // instead of timeout.
    auto submit =
        std::async(std::launch::async, [&] { return SubmitVideo(h.engine, 0, 0, kFrame40ms, true, 100); });
    EXPECT_EQ(submit.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(h.BytesWritten(), EngineHarness::kLeadingBytes);
    h.engine.SetIntakeGate(MuxManager::kGateRunning);
    EXPECT_EQ(submit.get(), S_OK);
    EXPECT_TRUE(h.WaitForBytes(100));
    EndAndJoin(h);
    EXPECT_EQ(video->sampleSizes.Count(), 1u);
}

TEST(MuxWorker, GateHeldAtStopReleasesTheProducer) {
    EngineHarness h;
    auto video = MakeVideo();
    h.Start(video.get(), nullptr);
    h.engine.SetIntakeGate(MuxManager::kGateHold);
    auto submit =
        std::async(std::launch::async, [&] { return SubmitVideo(h.engine, 0, 0, kFrame40ms, true, 100); });
    EXPECT_EQ(submit.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    h.engine.StopWorker();
    EXPECT_EQ(submit.get(), VFW_E_WRONG_STATE) << "never taken, so refused";
    EXPECT_EQ(video->sampleSizes.Count(), 0u);
}

TEST(MuxWorker, SubmitIsRefusedWithoutWorkerForEndedStreamsAndUnknownKinds) {
    EngineHarness h;
    auto video = MakeVideo();
    auto audio = MakeAudio(StreamKind::kAac, 48000, 2);
    EXPECT_EQ(SubmitVideo(h.engine, 0, 0, kFrame40ms, true), E_FAIL);
    h.Start(video.get(), audio.get());
    const std::uint8_t byte = 0;
    EXPECT_EQ(h.engine.SubmitSample({.trackId = kVideoTrack, .kind = StreamKind::kNone, .syncPoint = 1, .stopTime = 1,
                                     .bytes = &byte, .size = 1}),
              E_FAIL);
    EXPECT_EQ(h.engine.SubmitSample({.trackId = kVideoTrack, .kind = static_cast<StreamKind>(14), .syncPoint = 1,
                                     .stopTime = 1, .bytes = &byte, .size = 1}),
              E_FAIL);
    // Ending works per stream: audio is refused from here on while video is still accepted, and
    // the worker is waited for once both have ended.
    h.engine.SetAudioEnded();
    EXPECT_EQ(SubmitAudio(h.engine, StreamKind::kAac, 0, 0, kAac48k), E_FAIL);
    EXPECT_EQ(SubmitVideo(h.engine, 0, 0, kFrame40ms, true), S_OK);
    h.engine.SetVideoEnded();
    EXPECT_EQ(SubmitVideo(h.engine, 1, kFrame40ms, 2 * kFrame40ms, false), E_FAIL);
    h.engine.WaitForWorker();
    EXPECT_EQ(video->sampleSizes.Count(), 1u);
    EXPECT_EQ(audio->sampleSizes.Count(), 0u);
}

// A queue that refuses every push (here: bytes it is told of but not given) does not hold the
// producer's thread for ever: after its attempts the submit fails and the stream can end.
TEST(MuxWorker, SubmitGivesUpOnAQueueThatKeepsRefusing) {
    EngineHarness h;
    auto video = MakeVideo();
    h.Start(video.get(), nullptr);
    auto submit = std::async(std::launch::async, [&] {
        return h.engine.SubmitSample(
            {.trackId = kVideoTrack, .kind = StreamKind::kH264, .syncPoint = 1, .stopTime = kFrame40ms, .size = 4});
    });
    // The outcome is noted before the stop, so a submit that only the stop could end counts as a
    // failure instead of hanging the test in get().
    const bool returned = submit.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    h.engine.StopWorker();  // ends a submit that would not end by itself
    EXPECT_TRUE(returned);
    EXPECT_EQ(submit.get(), E_OUTOFMEMORY);
    EXPECT_EQ(video->sampleSizes.Count(), 0u);
}

TEST(MuxWorker, XavcAudioRunsAreCappedAndTheBaselinesStayApart) {
    EngineHarness h;
    auto video = MakeVideo();
    video->xavcMode = true;
    video->mediaTimescale = 30000;
    video->xavcVideoRunLimit = 1;
    auto audio = MakeAudio(StreamKind::kAac, 48000, 2);
    audio->xavcMode = true;
    audio->nominalSampleDuration = 1024;
    audio->xavcAudioRunLimit = 2;
    h.Start(video.get(), audio.get());
    h.engine.NoteFirstVideoStart(StreamKind::kH264, 0);
    // The audio times below are multiplied before the division by 4, so audio frame 4 starts at
    // 333667, exactly with video frame 1; stepping by the truncated 83416 would give 333664 and
    // drift further with each video frame.
    constexpr std::int64_t kFrame = 333667;
    for (std::uint32_t i = 0; i < 40; ++i)
        ASSERT_EQ(SubmitVideo(h.engine, i, i * kFrame, (i + 1) * kFrame, i == 0), S_OK);
    // Four audio frames per video frame: more than a run may take.
    for (std::uint32_t i = 0; i < 160; ++i)
        ASSERT_EQ(SubmitAudio(h.engine, StreamKind::kAac, i, i * kFrame / 4, kFrame / 4), S_OK);
    EndAndJoin(h);
    EXPECT_EQ(video->sampleSizes.Count(), 40u);
    // The cap ends a run; the frames beyond it wait for the next run instead of being lost.
    ASSERT_EQ(audio->sampleSizes.Count(), 160u);
    for (std::uint32_t i = 0; i < 160; ++i) EXPECT_EQ(RecordedIndex(h, *audio, i, 2), i);
    // While the video lasts, every audio run holds at most the limit; after its end the rest follows.
    const std::uint64_t videoEnd = video->sampleOffsets.Get(39);
    for (const WriteRun& run : RunsInFileOrder(h, *video, *audio)) {
        // run.first serves as a table position as well, which holds because the loop above expects
        // payload i at position i of the audio table.
        if (run.tag == 2 && audio->sampleOffsets.Get(static_cast<std::uint64_t>(run.first)) < videoEnd) {
            EXPECT_LE(run.last - run.first + 1, 2) << run.first;
        }
    }
    EXPECT_NE(video->compositionBaseline, audio->compositionBaseline);
}

// The XAVC S run limit shapes runs of two streams; a stream written alone has no runs to shape.
TEST(MuxWorker, XavcAudioAloneWritesEveryFrame) {
    EngineHarness h;
    auto audio = MakeAudio(StreamKind::kAac, 48000, 2);
    audio->xavcMode = true;
    audio->nominalSampleDuration = 1024;
    // The limit stays as MakeAudio returns it. The 100 frames submitted are more than twice 47, so
    // a cap applied to a lone stream would show in the count.
    ASSERT_EQ(audio->xavcAudioRunLimit, 47u);
    h.Start(nullptr, audio.get());
    for (std::uint32_t i = 0; i < 100; ++i)
        ASSERT_EQ(SubmitAudio(h.engine, StreamKind::kAac, i, i * kAac48k, kAac48k), S_OK);
    EndAndJoin(h);
    ASSERT_EQ(audio->sampleSizes.Count(), 100u);
    for (std::uint32_t i = 0; i < 100; ++i) EXPECT_EQ(RecordedIndex(h, *audio, i, 2), i);
}

TEST(MuxWorker, SamplesOfAnUnregisteredStreamAreDroppedAndTheOtherStreamIsWritten) {
    EngineHarness h;
    auto audio = MakeAudio(StreamKind::kAac, 48000, 2);
    // The video queue gets 1000 bytes and the audio queue 1 MiB, so the 50 video submits can
    // return only if their samples are discarded while they arrive.
    h.Start(nullptr, audio.get(), 1000, 1 << 20);
    // A video pin that was not registered (for example after a short format block) still submits; far more
    // than its queue holds.
    auto video = std::async(std::launch::async, [&] {
        for (std::uint32_t i = 0; i < 50; ++i)
            SubmitVideo(h.engine, i, i * kFrame40ms, (i + 1) * kFrame40ms, true);
    });
    const bool videoReturned = video.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(videoReturned) << "the unregistered producer stayed blocked";
    for (std::uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(SubmitAudio(h.engine, StreamKind::kAac, i, i * kAac48k, kAac48k), S_OK);
    // A stuck producer has to be released before get(), which would wait for it; the expectation
    // above has already failed by then, so the test ends with a failure rather than a hang.
    if (!videoReturned) {
        h.engine.StopWorker();
        h.engine.WakeQueues();
    }
    video.get();
    EndAndJoin(h);
    EXPECT_EQ(audio->sampleSizes.Count(), 5u);
    // Five audio samples of 50 bytes are all that may reach the file, so the dropped video leaves
    // neither bytes nor gaps.
    EXPECT_EQ(h.BytesWritten() - EngineHarness::kLeadingBytes, 5 * 50);
}

namespace {

// Eight audio frames of which the writes `failFrom` to `failFrom + failures - 1` fail (0: none), as a disk
// that returns EIO for a moment does.
struct WriteFailureCase {
    const char* name;
    int failFrom;
    int failures;
};

class WriteFailure : public testing::TestWithParam<WriteFailureCase> {};

std::ostream& operator<<(std::ostream& os, const WriteFailureCase& c) {
    return os << c.name;
}

TEST_P(WriteFailure, TheSamplesAroundAFailedWriteKeepTheirTimes) {
    const WriteFailureCase& c = GetParam();
    EngineHarness h;
    auto audio = MakeAudio(StreamKind::kAac, 48000, 2);
    h.downstream.FailReceiveFrom(c.failFrom, E_FAIL, c.failures);
    h.Start(nullptr, audio.get());
    const std::int64_t t0 = 2000000;
    for (std::uint32_t i = 0; i < 8; ++i)
        ASSERT_EQ(SubmitAudio(h.engine, StreamKind::kAac, i, t0 + i * kAac48k, kAac48k), S_OK);
    EndAndJoin(h);

    const std::uint64_t n = audio->sampleSizes.Count();
    ASSERT_EQ(n, 8u - c.failures);
    EXPECT_EQ(h.engine.DroppedSamples(1), static_cast<std::uint32_t>(c.failures));
    // Sound plays at its decoding times: the track's start plus the durations before each sample. Every
    // sample in the file plays where the source put it, and the last ends where the source's does.
    std::int64_t decode = audio->firstStartTime;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::int64_t index = RecordedIndex(h, *audio, i, 2);
        ASSERT_GE(index, 0);
        EXPECT_EQ(decode, t0 + index * kAac48k) << "sample " << index;
        decode += static_cast<std::int64_t>(audio->sampleDurations.Get(i));
    }
    EXPECT_EQ(decode, t0 + 8 * kAac48k);
}

INSTANTIATE_TEST_SUITE_P(Table, WriteFailure,
                         testing::Values(WriteFailureCase{"the fourth write fails", 4, 1},
                                         WriteFailureCase{"the third and fourth fail", 3, 2},
                                         WriteFailureCase{"the last fails", 8, 1}));

}  // namespace
