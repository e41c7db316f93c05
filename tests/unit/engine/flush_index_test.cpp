/*
 * Checks how the engine hands its sample tables to an index callback: samples are added straight
 * to two stream states, FlushIndex is called, and the records that reach the callback are compared
 * with the input. The engine keeps a flushed count per track, so a flush covers just the samples
 * added since the previous one. Without a callback, or while the audio track is empty, it fails
 * and delivers nothing; otherwise the video record comes before the audio record.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/mux_manager.h"
#include "engine/sample_recorder.h"

namespace {

struct Captured {
    SideFileRecordDesc record;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint64_t> offsets;
};

// The record holds its sizes and offsets as pointers with a count of n, so copying the struct
// alone would keep only the pointers; the elements go into vectors for the checks made after the
// flush has returned.
HRESULT Capture(void* context, const SideFileRecordDesc* record) {
    auto* out = static_cast<std::vector<Captured>*>(context);
    Captured c{*record, {}, {}};
    c.sizes.assign(record->sizes, record->sizes + record->n);
    c.offsets.assign(record->offsets, record->offsets + record->n);
    out->push_back(c);
    return S_OK;
}

}  // namespace

TEST(FlushIndex, HandsOverTheSamplesSinceTheLastFlushOfBothTracks) {
    MuxManager engine;
    std::vector<Captured> records;
    auto video = std::make_unique<StreamState>();
    video->kind = StreamKind::kH264;
    auto audio = std::make_unique<StreamState>();
    audio->kind = StreamKind::kAac;
    engine.SetVideoStream(video.get());
    engine.SetAudioStream(audio.get());
    EXPECT_EQ(engine.FlushIndex(), E_POINTER);  // no callback
    engine.SetIndexCallback(&Capture, &records);
    for (std::uint32_t i = 0; i < 30; ++i)
        RecordSample(video.get(), 1000, i * 400000, 400000, i == 0, 100 + i * 1000);
    EXPECT_EQ(engine.FlushIndex(), E_POINTER);  // the audio track has no sample yet
    EXPECT_TRUE(records.empty());
    RecordSample(audio.get(), 10, 0, 213333, 1, 50000);
    RecordSample(audio.get(), 12, 213333, 213333, 1, 50010);
    ASSERT_EQ(engine.FlushIndex(), S_OK);
    ASSERT_EQ(records.size(), 2u);
    const SideFileRecordDesc& v = records[0].record;
    EXPECT_EQ(v.track, 0u);
    EXPECT_EQ(v.n, 30u);
    // Sync is missing here since only the first frame has it set; audio below lacks the size flag
    // because 10 and 12 differ.
    EXPECT_EQ(v.flags, kSideSizesEqual | kSideDurationsEqual);
    EXPECT_EQ(v.endOffset, 100u + 29 * 1000 + 1000);
    EXPECT_EQ(v.lastDecodeTime, video->lastDecodeTime);
    const SideFileRecordDesc& a = records[1].record;
    EXPECT_EQ(a.track, 1u);
    EXPECT_EQ(a.n, 2u);
    EXPECT_EQ(a.flags, kSideDurationsEqual | kSideSyncEqual);
    EXPECT_EQ(a.endOffset, 50022u);
    EXPECT_EQ(records[1].sizes, (std::vector<std::uint32_t>{10, 12}));
    EXPECT_EQ(engine.FlushedCount(0), 30u);
    EXPECT_EQ(engine.FlushedCount(1), 2u);

    RecordSample(video.get(), 1000, 30 * 400000, 400000, 0, 31100);
    RecordSample(audio.get(), 14, 426666, 213333, 1, 50022);
    ASSERT_EQ(engine.FlushIndex(), S_OK);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[2].record.n, 1u);
    EXPECT_EQ(records[2].offsets, (std::vector<std::uint64_t>{31100}));
    EXPECT_EQ(records[3].sizes, (std::vector<std::uint32_t>{14}));
}

TEST(FlushIndex, CountsBeyondTheTableGiveEmptyRecords) {
    MuxManager engine;
    std::vector<Captured> records;
    auto video = std::make_unique<StreamState>();
    auto audio = std::make_unique<StreamState>();
    engine.SetVideoStream(video.get());
    engine.SetAudioStream(audio.get());
    engine.SetIndexCallback(&Capture, &records);
    RecordSample(video.get(), 1, 0, 1, 1, 0);
    RecordSample(audio.get(), 1, 0, 1, 1, 1);
    // Five flushed against one recorded video sample must give n = 0, not the wrapped result of 1
    // - 5 in unsigned arithmetic; audio, at zero flushed, still delivers its one sample.
    engine.SetFlushedCounts(5, 0);
    ASSERT_EQ(engine.FlushIndex(), S_OK);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].record.n, 0u);
    EXPECT_EQ(records[1].record.n, 1u);
}
