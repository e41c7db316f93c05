#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "engine/mux_manager.h"
#include "unit/engine/engine_harness.h"

namespace {

// Times are in units of 100 ns: 3000 video steps of 40 ms make 120 s and 5600 audio steps of
// 21.3333 ms make about 119.5 s, so the tracks overlap for nearly the whole run.
constexpr std::uint32_t kVideoSamples = 3000;
constexpr std::uint32_t kAudioSamples = 5600;
constexpr std::int64_t kVideoStep = 400000;
constexpr std::int64_t kAudioStep = 213333;

// Needs a size of at least 5, as byte 0 takes the tag and bytes 1 to 4 the index, lowest byte
// first; index 300 gives 2C 01 00 00. The rest is a pattern modulo 256 that also depends on the
// position, so shifted or mixed data shows up.
std::vector<std::uint8_t> Payload(std::uint8_t tag, std::uint32_t index, std::uint32_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint32_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(tag * 29 + index * 3 + i * 5);
    bytes[0] = tag;
    for (int b = 0; b < 4; ++b) bytes[1 + b] = static_cast<std::uint8_t>(index >> (8 * b));
    return bytes;
}

// Sizes from 5 bytes up, now and then above a delivery buffer or above the queue's ring.
std::vector<std::uint32_t> RandomSizes(std::uint32_t n, std::uint32_t seed, std::uint32_t typical,
                                       std::uint32_t rare) {
    std::mt19937 random(seed);
    std::vector<std::uint32_t> sizes(n);
    for (auto& s : sizes) s = (random() % 100 == 0) ? rare : 5 + random() % typical;
    return sizes;
}

// Submits the samples in order; `accepted` counts those the engine took.
void Produce(MuxManager& engine, std::uint8_t tag, StreamKind kind, std::int64_t step,
             const std::vector<std::uint32_t>& sizes, std::uint64_t& accepted) {
    for (std::uint32_t i = 0; i < sizes.size(); ++i) {
        const auto bytes = Payload(tag, i, sizes[i]);
        const std::int64_t start = i * step;
        const HRESULT hr = engine.SubmitSample({.trackId = tag,
                             .kind = kind,
                             .syncPoint = tag == 1 ? std::uint32_t{i % 25 == 0} : 1u,
                             .startTime = start,
                             .stopTime = start + step,
                             .bytes = bytes.data(),
                             .size = sizes[i]});
        if (hr == S_OK) ++accepted;
    }
}

// Checks that every recorded sample of `s` lies at its recorded offset with exactly its bytes, in
// submission order; returns the bytes the table accounts for.
std::uint64_t CheckTrack(const std::vector<std::uint8_t>& file, const StreamState& s, std::uint8_t tag,
                         const std::vector<std::uint32_t>& sizes) {
    std::uint64_t total = 0;
    std::int64_t previous = -1;
    for (std::uint64_t i = 0; i < s.sampleSizes.Count(); ++i) {
        const std::uint64_t offset = s.sampleOffsets.Get(i);
        const std::uint32_t size = s.sampleSizes.Get(i);
        EXPECT_LE(offset + size, file.size());
        // The expectations do not end the function, so this return is what keeps the reads below
        // inside the file.
        if (offset + size > file.size() || size < 5) return total;
        std::uint32_t index = 0;
        for (int b = 0; b < 4; ++b) index |= static_cast<std::uint32_t>(file[offset + 1 + b]) << (8 * b);
        EXPECT_EQ(file[offset], tag);
        // Indices have to rise but may skip, because a stopped run can leave samples out.
        EXPECT_GT(static_cast<std::int64_t>(index), previous);
        EXPECT_LT(index, sizes.size());
        if (index >= sizes.size()) return total;
        EXPECT_EQ(size, sizes[index]);
        const auto expected = Payload(tag, index, size);
        EXPECT_TRUE(
            std::equal(expected.begin(), expected.end(), file.begin() + static_cast<std::ptrdiff_t>(offset)))
            << "track " << int(tag) << " sample " << index;
        previous = index;
        total += size;
    }
    return total;
}

struct StressOutcome {
    std::uint64_t videoRecorded;
    std::uint64_t audioRecorded;
    int directWrites;
};

// Two producers and the worker; with `stopEarly` the engine is stopped half-way, as Stop does.
StressOutcome RunStress(bool stopEarly, std::uint32_t seed) {
    EngineHarness h;
    StreamState video;
    video.kind = StreamKind::kH264;
    video.trackId = 1;
    StreamState audio;
    audio.kind = StreamKind::kAac;
    audio.trackId = 2;
    audio.sampleRate = 48000;
    audio.channels = 2;
    audio.audioAvgBitrate = 128000;
    const auto videoSizes = RandomSizes(kVideoSamples, seed, 20000, 300000);
    const auto audioSizes = RandomSizes(kAudioSamples, seed + 1, 1500, 70000);
    h.Start(&video, &audio, 256 * 1024, 64 * 1024);
    h.engine.NoteFirstVideoStart(StreamKind::kH264, 0);

    std::uint64_t submittedBytes = 0;
    for (auto s : videoSizes) submittedBytes += s;
    for (auto s : audioSizes) submittedBytes += s;
    std::uint64_t videoAccepted = 0;
    std::uint64_t audioAccepted = 0;
    std::thread videoProducer(Produce, std::ref(h.engine), 1, StreamKind::kH264, kVideoStep, std::cref(videoSizes),
                              std::ref(videoAccepted));
    std::thread audioProducer(Produce, std::ref(h.engine), 2, StreamKind::kAac, kAudioStep, std::cref(audioSizes),
                              std::ref(audioAccepted));
    if (stopEarly) {
        EXPECT_TRUE(h.WaitForBytes(static_cast<std::int64_t>(submittedBytes / 2)));
        h.engine.StopWorker();
        h.engine.WakeQueues();
        videoProducer.join();
        audioProducer.join();
    } else {
        videoProducer.join();
        audioProducer.join();
        h.engine.SetVideoEnded();
        h.engine.SetAudioEnded();
        h.engine.WaitForWorker();
    }
    EXPECT_EQ(h.engine.LastWorkerExitCode(), 1u);

    const auto file = h.downstream.Bytes();
    const auto counts = h.downstream.WriteCounts();
    const std::uint64_t accounted =
        CheckTrack(file, video, 1, videoSizes) + CheckTrack(file, audio, 2, audioSizes);
    const std::int64_t written = h.BytesWritten() - EngineHarness::kLeadingBytes;
    EXPECT_EQ(accounted, static_cast<std::uint64_t>(written));
    EXPECT_EQ(counts.size(), static_cast<std::size_t>(h.BytesWritten()));
    std::size_t wrongCounts = 0;
    for (std::size_t i = EngineHarness::kLeadingBytes; i < counts.size(); ++i) wrongCounts += counts[i] != 1;
    EXPECT_EQ(wrongCounts, 0u) << "bytes written other than once";
    // A stop loses nothing the engine took: every accepted sample is in the tables.
    EXPECT_EQ(video.sampleSizes.Count(), videoAccepted);
    EXPECT_EQ(audio.sampleSizes.Count(), audioAccepted);
    return {video.sampleSizes.Count(), audio.sampleSizes.Count(), h.downstream.DirectWrites()};
}

}  // namespace

TEST(MuxStress, EveryRecordedSampleLiesAtItsOffsetAfterAFullRun) {
    const StressOutcome outcome = RunStress(false, 17);
    EXPECT_EQ(outcome.videoRecorded, kVideoSamples);
    EXPECT_EQ(outcome.audioRecorded, kAudioSamples);
    EXPECT_EQ(outcome.directWrites, 0);
}

TEST(MuxStress, StoppingMidwayDrainsThroughTheDirectPathWithoutOverlap) {
    // Whether the queues hold drainable samples at the moment of the stop depends on timing: most rounds
    // take the direct path, but on a loaded machine six rounds in a row once did not. The rounds end at
    // the first that takes it.
    int directWrites = 0;
    for (std::uint32_t round = 0; round < 30 && directWrites == 0; ++round) {
        // What the stop refused is not recorded, what it took is (RunStress checks both counts).
        directWrites += RunStress(true, 100 + round).directWrites;
    }
    EXPECT_GT(directWrites, 0);
}
