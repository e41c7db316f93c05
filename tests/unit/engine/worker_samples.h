// The streams and samples the worker's tests feed an EngineHarness with, and the end of such a run.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "unit/engine/engine_harness.h"

constexpr std::int64_t kFrame40ms = 400000;
// The length of a 1024-sample AAC frame at 48 kHz in 100 ns units: 1024 * 10,000,000 / 48,000 =
// 213,333.3, cut to a whole number.
constexpr std::int64_t kAac48k = 213333;
constexpr std::uint32_t kVideoTrack = 1;
constexpr std::uint32_t kAudioTrack = 2;

// Payload of sample `index` of a stream: a tag, the index, then bytes that depend on both.
inline std::vector<std::uint8_t> Payload(std::uint8_t tag, std::uint32_t index, std::uint32_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(tag * 13 + index * 7 + i);
    // Only payloads of 5 bytes or more have room for the tag and the little-endian index; shorter
    // ones keep the plain pattern. Tag 1 and index 258 begin 1, 2, 1, 0, 0, and byte 5 is 13 +
    // 1806 + 5 = 1824, cut to 32.
    if (size >= 5) {
        bytes[0] = tag;
        for (int b = 0; b < 4; ++b) bytes[1 + b] = static_cast<std::uint8_t>(index >> (8 * b));
    }
    return bytes;
}

inline std::unique_ptr<StreamState> MakeVideo() {
    auto s = std::make_unique<StreamState>();
    s->kind = StreamKind::kH264;
    s->trackId = kVideoTrack;
    s->avcFrameMbsOnly = 1;
    return s;
}

inline std::unique_ptr<StreamState> MakeAudio(StreamKind kind, std::uint32_t rate, std::uint32_t channels) {
    auto s = std::make_unique<StreamState>();
    s->kind = kind;
    s->trackId = kAudioTrack;
    s->sampleRate = rate;
    s->channels = channels;
    s->bitsPerSample = 16;
    // One tick per audio sample, so a 1024-sample frame lasts exactly 1024 ticks.
    s->mediaTimescale = static_cast<std::int32_t>(rate);
    s->audioAvgBitrate = 128000;
    return s;
}

inline HRESULT SubmitVideo(MuxManager& engine, std::uint32_t index, std::int64_t start, std::int64_t stop, bool sync,
                    std::uint32_t size = 300) {
    // The payload lives only until this function returns, so the pointer handed over is good for
    // the length of the call.
    const auto bytes = Payload(1, index, size);
    return engine.SubmitSample({.trackId = kVideoTrack, .kind = StreamKind::kH264, .syncPoint = sync ? 1u : 0u,
                                .startTime = start, .stopTime = stop, .bytes = bytes.data(), .size = size});
}

inline HRESULT SubmitAudio(MuxManager& engine, StreamKind kind, std::uint32_t index, std::int64_t start,
                    std::int64_t duration, std::uint32_t size = 50) {
    const auto bytes = Payload(2, index, size);
    return engine.SubmitSample({.trackId = kAudioTrack, .kind = kind, .syncPoint = 1, .startTime = start,
                                .stopTime = start + duration, .bytes = bytes.data(), .size = size});
}

// Ends both streams even when a run has only one, then waits for the worker, so that a test reads
// its results after the last write.
inline void EndAndJoin(EngineHarness& h) {
    h.engine.SetVideoEnded();
    h.engine.SetAudioEnded();
    h.engine.WaitForWorker();
    EXPECT_EQ(h.engine.LastWorkerExitCode(), 1u);
}
