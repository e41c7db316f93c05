// The times a container's frames are delivered with: presentation times from the run's origin as the
// container states them, and durations that make the decoding times step through the sorted presentation
// times, whatever the reordering, the frame rate or the gaps.
#include <gtest/gtest.h>

#include <vector>

#include "container/container_frames.h"

namespace {

struct Collect : EsFrameSink {
    bool Take(const EsFrame& frame, const std::uint8_t* bytes) override {
        frames.push_back(frame);
        firstBytes.push_back(frame.size != 0 && bytes != nullptr ? bytes[0] : 0);
        return frames.size() < stopAfter;
    }
    bool WantsBytes() const override { return true; }
    std::vector<EsFrame> frames;
    std::vector<std::uint8_t> firstBytes;
    std::size_t stopAfter = 1000;
};

struct Case {
    const char* name;
    std::vector<std::int64_t> pts;     // decoding order, 100 ns
    std::vector<std::int64_t> stated;  // the container's durations (0: none)
    std::int64_t origin;
    std::vector<std::int64_t> expected;  // the durations delivered
};

const Case kCases[] = {
    {"constant rate in order", {0, 400, 800, 1200}, {0, 0, 0, 400}, 0, {400, 400, 400, 400}},
    {"B-frames: I P B B P B B",
     {0, 1200, 400, 800, 2400, 1600, 2000},
     {},
     0,
     {400, 400, 400, 400, 400, 400, 400}},
    {"variable rate",
     {0, 400, 800, 1600, 2400, 2600},
     {0, 0, 0, 0, 0, 200},
     0,
     {400, 400, 800, 800, 200, 200}},
    {"a gap in the audio",
     {0, 213, 426, 1426, 1639},
     {213, 213, 213, 213, 213},
     0,
     {213, 213, 1000, 213, 213}},
    {"the last frame without a stated duration keeps the one before", {0, 300, 600}, {}, 0, {300, 300, 300}},
    {"a repeated time keeps the stated duration",
     {0, 400, 400, 800},
     {400, 400, 400, 400},
     0,
     {400, 400, 400, 400}},
    {"late stream: times from the origin", {5000, 5400}, {400, 400}, 1000, {400, 400}},
};

TEST(ContainerFrameTimes, DurationsFollowTheSortedPresentationTimes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ContainerFrameTimes times(c.origin);
        Collect sink;
        for (std::size_t i = 0; i < c.pts.size(); ++i) {
            const std::uint8_t byte = static_cast<std::uint8_t>(i + 1);
            ContainerPacket p;
            p.pts = c.pts[i];
            p.duration = i < c.stated.size() ? c.stated[i] : 0;
            p.data = &byte;
            p.size = 1;
            p.key = i == 0;
            ASSERT_TRUE(times.Add(p, sink));
        }
        ASSERT_TRUE(times.Finish(sink));
        ASSERT_EQ(sink.frames.size(), c.pts.size());
        for (std::size_t i = 0; i < c.pts.size(); ++i) {
            EXPECT_EQ(sink.frames[i].pts, c.pts[i] - c.origin) << "frame " << i;
            EXPECT_EQ(sink.frames[i].duration, c.expected[i]) << "frame " << i;
            EXPECT_EQ(sink.frames[i].sync, i == 0) << "frame " << i;
            EXPECT_EQ(sink.firstBytes[i], i + 1) << "each frame keeps its own bytes";
        }
    }
}

// Frames are handed on once the reordering window is full, not kept to the end; a sink that ends the scan
// ends it.
TEST(ContainerFrameTimes, HoldsNoMoreThanTheReorderDepthAndStopsWhenTheSinkDoes) {
    ContainerFrameTimes times(0);
    Collect sink;
    sink.stopAfter = 3;
    const std::uint8_t byte = 0;
    bool going = true;
    std::size_t added = 0;
    for (; going && added < 100; ++added) {
        ContainerPacket p;
        p.pts = static_cast<std::int64_t>(added) * 400;
        p.data = &byte;
        p.size = 1;
        going = times.Add(p, sink);
        EXPECT_LE(added + 1 - sink.frames.size(), ContainerFrameTimes::kReorderDepth + 1);
    }
    EXPECT_FALSE(going);
    EXPECT_EQ(sink.frames.size(), 3u);
    EXPECT_EQ(added, ContainerFrameTimes::kReorderDepth + 3);
}

}  // namespace
