// Throughput of the start-code search, the sample converters, the sample queue and the movie-header
// finaliser on inputs shaped like real ones: Annex B pictures of a 20 Mbit/s 1080p stream, and a 10-hour
// 60 fps recording's tables.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "analysis/avc_convert.h"
#include "analysis/hevc_convert.h"
#include "analysis/start_code.h"
#include "engine/data_queue.h"
#include "engine/header_refresh.h"
#include "iso/file_profile.h"
#include "iso/header_slots.h"
#include "iso/movie_box.h"
#include "media/stream_state.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One picture of `size` bytes: an access unit delimiter and `slices` slices behind 4-byte start codes,
// their bodies random but free of start codes, as an encoder's emulation prevention leaves them.
Bytes Picture(std::size_t size, int slices, std::uint8_t delimiter, std::uint8_t slice) {
    std::mt19937 rng(42);
    Bytes out = {0, 0, 0, 1, delimiter, 0x10};
    const std::size_t body = size / static_cast<std::size_t>(slices);
    for (int s = 0; s < slices; ++s) {
        out.insert(out.end(), {0, 0, 0, 1, slice, 0x9A});
        int zeros = 0;
        for (std::size_t i = 0; i < body; ++i) {
            auto b = static_cast<std::uint8_t>(rng());
            if (zeros >= 2 && b <= 3) out.push_back(3), zeros = 0;  // emulation prevention
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
    }
    return out;
}

template <void (*Convert)(StreamState&, const std::uint8_t*, std::uint32_t, SampleBuffer&, std::uint32_t*)>
void ConvertPictures(benchmark::State& state, StreamKind kind, const Bytes& picture) {
    auto s = std::make_unique<StreamState>();
    s->kind = kind;
    SampleBuffer payload;
    for (auto _ : state) {
        std::uint32_t length = 0;
        Convert(*s, picture.data(), static_cast<std::uint32_t>(picture.size()), payload, &length);
        benchmark::DoNotOptimize(payload.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * picture.size()));
}

// 20 Mbit/s at 25 fps: 100 kB a picture.
void BM_ConvertAvcSample(benchmark::State& state) {
    static const Bytes picture = Picture(100000, static_cast<int>(state.range(0)), 0x09, 0x41);
    ConvertPictures<ConvertAvcSample>(state, StreamKind::kH264, picture);
}
BENCHMARK(BM_ConvertAvcSample)->Arg(1)->Arg(8);

void BM_ConvertHevcSample(benchmark::State& state) {
    static const Bytes picture = Picture(100000, static_cast<int>(state.range(0)), 0x46, 0x02);
    ConvertPictures<ConvertHevcSample>(state, StreamKind::kHevc, picture);
}
BENCHMARK(BM_ConvertHevcSample)->Arg(1)->Arg(8);

// The start-code search alone, over a picture's units from first to last, as the converters walk them.
void BM_FindStartCodes(benchmark::State& state) {
    static const Bytes picture = Picture(100000, static_cast<int>(state.range(0)), 0x09, 0x41);
    for (auto _ : state) {
        std::size_t codes = 0;
        for (std::size_t one = FindStartCodeOne(picture.data(), 0, picture.size()); one < picture.size();
             one = FindStartCodeOne(picture.data(), one + 1, picture.size()))
            ++codes;
        benchmark::DoNotOptimize(codes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * picture.size()));
}
BENCHMARK(BM_FindStartCodes)->Arg(1)->Arg(8);

// A worker that keeps up: each picture is pushed through a one-second (20 Mbit) ring, taken where it
// lies there and popped.
void BM_DataQueuePushPop(benchmark::State& state) {
    DataQueue q;
    q.Initialize(2500000);
    const Bytes picture(static_cast<std::size_t>(state.range(0)), 0x5A);
    QueuedSample sample;
    RingSpans bytes;
    for (auto _ : state) {
        q.Push(1, 1, 400000, 0, static_cast<std::uint32_t>(picture.size()), picture.data(), 0);
        q.Peek(&sample, &bytes);
        benchmark::DoNotOptimize(bytes.first);
        q.Pop(&sample);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * picture.size()));
}
BENCHMARK(BM_DataQueuePushPop)->Arg(100000)->Arg(200);

// Producer and worker on their own threads, as in a run: 20000 small samples (range 0 bytes each) through
// a ring of range 1 bytes, the worker taking each where it lies as soon as it is there. A large ring
// measures a worker that keeps up; a small one a producer that waits for room, woken as samples go.
void BM_DataQueueAcrossThreads(benchmark::State& state) {
    constexpr int kSamples = 20000;
    const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    const auto size = static_cast<std::uint32_t>(payload.size());
    for (auto _ : state) {
        DataQueue q;
        q.Initialize(static_cast<std::uint32_t>(state.range(1)));
        std::thread producer([&] {
            for (int i = 0; i < kSamples; ++i) q.Push(1, 0, i + 1, i, size, payload.data(), 0);
        });
        QueuedSample sample;
        RingSpans bytes;
        for (int taken = 0; taken < kSamples;) {
            if (q.Peek(&sample, &bytes) == 0) continue;
            benchmark::DoNotOptimize(bytes.first);
            q.Pop(nullptr);
            ++taken;
        }
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_DataQueueAcrossThreads)->Args({200, 1 << 20})->Args({200, 4096})->UseRealTime();

constexpr std::uint64_t kFrame = 166833;  // 100 ns units at 59.94 fps

// The tables of `kSamples` pictures of 60 fps video with B-frame reordering.
std::unique_ptr<StreamState> SixtyFpsVideo(std::uint32_t kSamples) {
    auto video = std::make_unique<StreamState>();
    video->kind = StreamKind::kH264;
    video->mediaTimescale = 60000;
    video->width = 1920;
    video->height = 1080;
    std::uint64_t offset = 48;
    for (std::uint32_t i = 0; i < kSamples; ++i) {
        const std::uint32_t size = i % 60 == 0 ? 90000 : 8000 + (i * 7919) % 4000;
        // Decode order I P B B: presentation times lead by one or two frames.
        const std::uint64_t order = i % 3 == 1 ? i + 2 : i % 3 == 2 ? i - 1 : i;
        video->sampleSizes.Append(size);
        video->samplePresentationTimes.Append(order * kFrame);
        video->sampleDurations.Append(kFrame);
        video->syncFlags.Append(i % 60 == 0 ? 1 : 0);
        video->sampleOffsets.Append(offset);
        offset += size;
    }
    video->duration = kSamples * kFrame;
    return video;
}

// The tables of `seconds` of 48 kHz stereo AAC at 128 kbit/s, its frames interleaved with the video's
// in one-second runs as the worker writes them.
std::unique_ptr<StreamState> AacAudio(std::uint32_t seconds) {
    auto audio = std::make_unique<StreamState>();
    audio->kind = StreamKind::kAac;
    audio->trackId = 2;
    audio->sampleRate = 48000;
    audio->channels = 2;
    audio->bitsPerSample = 16;
    audio->mediaTimescale = 48000;
    audio->audioAvgBitrate = 128000;
    audio->audioMaxBitrate = 160000;
    audio->decoderConfig[0] = 0x11;
    audio->decoderConfig[1] = 0x90;
    audio->decoderConfigLength = 2;
    constexpr std::uint64_t kAacFrame = 213333;  // 1024 samples at 48 kHz, 100 ns units
    const auto frames = static_cast<std::uint32_t>(std::uint64_t{seconds} * 10000000 / kAacFrame);
    std::uint64_t offset = 1 << 20;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::uint32_t size = 300 + (i * 7919) % 80;
        audio->sampleSizes.Append(size);
        audio->samplePresentationTimes.Append(i * kAacFrame);
        audio->sampleDurations.Append(kAacFrame);
        audio->syncFlags.Append(1);
        // A new run, and so a new chunk, every 47 frames: the video's second lies between.
        if (i % 47 == 0) offset += 2500000;
        audio->sampleOffsets.Append(offset);
        offset += size;
    }
    audio->duration = frames * kAacFrame;
    return audio;
}

MovieInfo SixtyFpsMovie() {
    MovieInfo info;
    info.fileType = kFileMp4;
    info.connectedPins = 1;
    info.now = {2026, 12, 24, 12, 0, 0};
    return info;
}

// The header of 10 hours of 60 fps video: 2.16 million samples with B-frame reordering.
void BM_FinaliseTenHourRecording(benchmark::State& state) {
    const std::unique_ptr<StreamState> video = SixtyFpsVideo(10 * 3600 * 60);
    const MovieInfo info = SixtyFpsMovie();
    const std::vector<const StreamState*> tracks{video.get()};
    for (auto _ : state) {
        const std::vector<std::uint8_t> moov = BuildMovieBox(info, tracks, PlanTracks(info, tracks));
        benchmark::DoNotOptimize(moov.data());
        state.counters["moov_bytes"] = static_cast<double>(moov.size());
    }
}
BENCHMARK(BM_FinaliseTenHourRecording)->Unit(benchmark::kMillisecond);

// The same recording with its audio track: 1.69 million AAC frames beside the video's 2.16 million.
void BM_FinaliseTenHourRecordingWithAudio(benchmark::State& state) {
    const std::unique_ptr<StreamState> video = SixtyFpsVideo(10 * 3600 * 60);
    const std::unique_ptr<StreamState> audio = AacAudio(10 * 3600);
    MovieInfo info = SixtyFpsMovie();
    info.connectedPins = 2;
    const std::vector<const StreamState*> tracks{video.get(), audio.get()};
    for (auto _ : state) {
        const std::vector<std::uint8_t> moov = BuildMovieBox(info, tracks, PlanTracks(info, tracks));
        benchmark::DoNotOptimize(moov.data());
        state.counters["moov_bytes"] = static_cast<double>(moov.size());
    }
}
BENCHMARK(BM_FinaliseTenHourRecordingWithAudio)->Unit(benchmark::kMillisecond);

// One refresh of the header kept current after `hours` of 60 fps video (its build and the slot image
// written), and what the refresh schedule costs over a 10-hour recording at 20 Mbit/s: the share of the
// bytes written that are headers, the count of refreshes and the longest interval (the loss bound), with
// the header growing as these tables make it grow.
void BM_RefreshHeaderKeptCurrent(benchmark::State& state) {
    const double hours = static_cast<double>(state.range(0)) / 10;
    const auto samples = static_cast<std::uint32_t>(hours * 3600 * 60);
    const std::unique_ptr<StreamState> video = SixtyFpsVideo(samples);
    const MovieInfo info = SixtyFpsMovie();
    const std::vector<const StreamState*> tracks{video.get()};
    const std::uint64_t size = BuildMovieBox(info, tracks, PlanTracks(info, tracks)).size();
    const HeaderSlots slots = SplitReserve(28, TwoSlotReserveSize(size));
    for (auto _ : state) {
        const std::vector<std::uint8_t> moov = BuildMovieBox(info, tracks, PlanTracks(info, tracks));
        const std::vector<std::uint8_t> image = SlotImage(slots, 1, moov);
        benchmark::DoNotOptimize(image.data());
    }
    state.counters["moov_bytes"] = static_cast<double>(size);

    constexpr double kMediaRate = 20e6 / 8;
    const double perSecond = static_cast<double>(size) / (hours * 3600);
    RefreshSchedule schedule;
    schedule.Start(2 * 10000000LL);
    double headerBytes = 0, longest = 0, last = 0;
    int refreshes = 0;
    for (int second = 1; second <= 10 * 3600; ++second) {
        const auto media = static_cast<std::uint64_t>(second * kMediaRate);
        if (!schedule.Due(second * 10000000LL, media)) continue;
        const double header = perSecond * second;
        schedule.Written(second * 10000000LL, media, static_cast<std::uint64_t>(header));
        headerBytes += header;
        longest = std::max(longest, second - last);
        last = second;
        ++refreshes;
    }
    state.counters["refreshes_10h"] = refreshes;
    state.counters["refresh_bytes_pct_10h"] = 100 * headerBytes / (10 * 3600 * kMediaRate);
    state.counters["longest_interval_s"] = longest;
}
BENCHMARK(BM_RefreshHeaderKeptCurrent)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
