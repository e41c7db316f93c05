// The second scan of an input: the first scan's frames again, with the same times, each with its bytes
// from the scan's window; a frame too large for the window comes without them, and the sink can end the
// scan. The packed list the first scan leaves for it reads back what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "es/es_stream.h"
#include "unit/host/trickle_source.h"

namespace {

Bytes Fixture(const std::string& name) {
    std::ifstream f(std::string(QVM_FIXTURES) + "/streams/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Keeps the frames, and whether each came with the input's bytes at its offset.
class Checker : public EsFrameSink {
  public:
    Checker(const Bytes& input, std::size_t stopAfter) : input_(input), stopAfter_(stopAfter) {}
    bool Take(const EsFrame& f, const std::uint8_t* bytes) override {
        frames.push_back(f);
        withBytes.push_back(bytes != nullptr);
        if (bytes != nullptr && std::memcmp(bytes, input_.data() + f.offset, f.size) != 0)
            wrongBytes.push_back(f);
        return frames.size() < stopAfter_;
    }
    bool WantsBytes() const override { return true; }
    std::vector<EsFrame> frames;
    std::vector<bool> withBytes;
    std::vector<EsFrame> wrongBytes;

  private:
    const Bytes& input_;
    std::size_t stopAfter_;
};

bool Same(const EsFrame& a, const EsFrame& b) {
    return a.offset == b.offset && a.size == b.size && a.pts == b.pts && a.duration == b.duration &&
           a.sync == b.sync;
}

// Scans `b` a second time from `source` after `first`: the same frames, right bytes where they come with
// them. Which came with their bytes.
std::vector<bool> SecondScan(ByteSource& source, const Bytes& b, const EsFrameList& first) {
    ByteWindow window(source);
    Checker second(b, first.frames.size() + 1);
    EXPECT_TRUE(ReplayEsFrames(window, first, second));
    EXPECT_EQ(second.frames.size(), first.frames.size());
    for (std::size_t i = 0; i < std::min(first.frames.size(), second.frames.size()); ++i)
        EXPECT_TRUE(Same(second.frames[i], first.frames[i])) << "frame " << i;
    EXPECT_TRUE(second.wrongBytes.empty());
    return second.withBytes;
}

TEST(PackedInts, ReadsBackWhatWasWrittenInFewBytes) {
    const struct {
        std::int64_t value;
        std::size_t bytes;
    } cases[] = {{0, 1},
                 {-1, 1},
                 {63, 1},
                 {-64, 1},
                 {64, 2},
                 {-65, 2},
                 {8191, 2},
                 {-8192, 2},
                 {8192, 3},
                 {std::numeric_limits<std::int64_t>::max(), 10},
                 {std::numeric_limits<std::int64_t>::min(), 10}};
    PackedInts list;
    std::size_t total = 0;
    for (const auto& c : cases) {
        list.Append(c.value);
        total += c.bytes;
        EXPECT_EQ(list.Bytes(), total) << c.value;
    }
    PackedInts::Reader read(list);
    for (const auto& c : cases) EXPECT_EQ(read.Next(), c.value);
    EXPECT_EQ(read.Next(), 0);
}

TEST(EsSecondScan, GivesTheFirstScansFramesWithTheirBytes) {
    const struct {
        const char* name;
        double fps;
    } cases[] = {{"h264_high_bframes.264", 0}, {"h264_pyramid.264", 0},   {"h264_pyramid.264", 29.97},
                 {"hevc_main_bframes.265", 0}, {"mpeg4_visual.m4v", 0},   {"mpeg4_visual.m4v", 30},
                 {"aac_lc_48k.aac", 0},        {"ac3_48k_stereo.ac3", 0}, {"mp2_48k.mp2", 0},
                 {"mp3_44k.mp3", 0},           {"amr_nb.amr", 0},         {"pcm_s16le_48k.wav", 0},
                 {"pcm_s16be_48k.aiff", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.fps));
        const Bytes b = Fixture(c.name);
        EsFrameList first;
        first.info.format = DetectEsFormat(b, c.name);
        EsOptions o;
        o.fps = c.fps;
        ASSERT_TRUE(ReadEsBytes(b, first, o).ok);
        ASSERT_TRUE(first.timing.exact);
        TrickleSource trickle(b, 3);
        LendingSource lending(b, {3, 1, 70000, 4096, 2});
        for (ByteSource* source : {static_cast<ByteSource*>(&trickle), static_cast<ByteSource*>(&lending)}) {
            const std::vector<bool> withBytes = SecondScan(*source, b, first);
            EXPECT_EQ(std::count(withBytes.begin(), withBytes.end(), true), first.frames.size());
        }
    }
}

// The fixture, a filler unit past the window's largest request that its last frame takes in, and the
// fixture again: that frame comes without its bytes, and so does the next (the scan was in it when the
// window held again); the window holds the frames after those.
TEST(EsSecondScan, AFrameLargerThanTheWindowComesWithoutItsBytes) {
    const Bytes one = Fixture("h264_high_bframes.264");
    Bytes b = one;
    b.insert(b.end(), {0, 0, 0, 1, 0x0C});
    b.insert(b.end(), ByteWindow::kLargestRequest + 1000, 0xFF);
    b.push_back(0x80);
    b.insert(b.end(), one.begin(), one.end());
    EsFrameList first;
    first.info.format = EsFormat::H264;
    ASSERT_TRUE(ReadEsBytes(b, first, {}).ok);
    const std::size_t n = first.frames.size() / 2;
    ASSERT_GT(first.frames[n - 1].size, ByteWindow::kLargestRequest);
    MemorySource whole(b);
    // Lent whole, the large frame's bytes are more than a block's room takes.
    LendingSource lending(b, {ByteWindow::kChunk, 3, ByteWindow::kChunk / 2});
    for (ByteSource* source : {static_cast<ByteSource*>(&whole), static_cast<ByteSource*>(&lending)}) {
        SCOPED_TRACE(source == &whole ? "read" : "lent");
        const std::vector<bool> withBytes = SecondScan(*source, b, first);
        ASSERT_EQ(withBytes.size(), first.frames.size());
        for (std::size_t i = 0; i < withBytes.size(); ++i)
            EXPECT_EQ(withBytes[i], i != n - 1 && i != n) << "frame " << i;
    }
}

TEST(EsSecondScan, TheSinkEndsTheScan) {
    for (const char* name :
         {"h264_high_bframes.264", "mpeg4_visual.m4v", "aac_lc_48k.aac", "pcm_s16le_48k.wav"}) {
        SCOPED_TRACE(name);
        const Bytes b = Fixture(name);
        EsFrameList first;
        first.info.format = DetectEsFormat(b, name);
        ASSERT_TRUE(ReadEsBytes(b, first, {}).ok);
        MemorySource source(b);
        ByteWindow window(source);
        Checker second(b, 3);
        EXPECT_FALSE(ReplayEsFrames(window, first, second));
        EXPECT_EQ(second.frames.size(), 3u);
    }
}

}  // namespace
