#include "host/frame_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// An input of `bytes` distinct bytes that counts its reads.
class CountingInput : public RandomAccessInput {
  public:
    explicit CountingInput(std::uint64_t bytes) : bytes_(bytes) {
        for (std::uint64_t i = 0; i < bytes; ++i) bytes_[i] = static_cast<std::uint8_t>(i * 131 + i / 256);
    }
    bool ReadAt(std::uint64_t offset, std::uint8_t* to, std::size_t n) override {
        ++reads;
        if (offset + n > bytes_.size()) return false;
        std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(offset + n), to);
        return true;
    }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    std::uint64_t reads = 0;

  private:
    std::vector<std::uint8_t> bytes_;
};

// Frames of `sizes` back to back from `start`, `gap` bytes apart (a start code or a header between).
std::vector<EsFrame> Frames(std::uint64_t start, std::uint64_t gap, const std::vector<std::uint32_t>& sizes) {
    std::vector<EsFrame> frames;
    for (std::uint32_t size : sizes) {
        EsFrame f;
        f.offset = start;
        f.size = size;
        frames.push_back(f);
        start += size + gap;
    }
    return frames;
}

std::vector<std::uint32_t> Repeat(std::uint32_t size, std::size_t n) {
    return std::vector<std::uint32_t>(n, size);
}

TEST(FrameReader, DeliversEveryFrameAsTheInputHoldsItInFewReads) {
    const std::uint32_t big = FrameReader::kStraight;
    std::vector<std::uint32_t> mixed = Repeat(40, 100);
    mixed.insert(mixed.end(), {big, 3, big + 1, 70000, 9});
    mixed.insert(mixed.end(), 500, 600);
    const struct {
        std::string name;
        std::vector<EsFrame> frames;
        std::uint64_t maxReads;
    } cases[] = {
        // 6000 frames of 40 bytes with a 4-byte start code between: 264,000 bytes, two windows.
        {"tiny frames", Frames(4, 4, Repeat(40, 6000)), 2},
        {"large frames go straight", Frames(0, 7, Repeat(big, 5)), 5},
        // The small frames around the large ones refill the window once after each large frame.
        {"small and large mixed", Frames(10, 7, mixed), 1 + 3 + 1 + 2},
        {"one frame", Frames(100, 0, {1}), 1},
        // Frames that do not follow each other in the input (a reordered list) each take a read.
        {"out of order", {Frames(5000, 0, {10})[0], Frames(0, 0, {10})[0], Frames(2500, 0, {10})[0]}, 3},
    };
    for (const auto& c : cases) {
        std::uint64_t end = 0;
        for (const EsFrame& f : c.frames) end = std::max(end, f.offset + f.size);
        CountingInput input(end);
        FrameReader reader(input, c.frames);
        for (std::size_t k = 0; k < c.frames.size(); ++k) {
            const EsFrame& f = c.frames[k];
            std::vector<std::uint8_t> out(f.size);
            ASSERT_TRUE(reader.Read(k, out.data())) << c.name << " frame " << k;
            ASSERT_TRUE(std::equal(out.begin(), out.end(),
                                   input.Bytes().begin() + static_cast<std::ptrdiff_t>(f.offset)))
                << c.name << " frame " << k;
        }
        EXPECT_LE(input.reads, c.maxReads) << c.name;
        EXPECT_EQ(reader.Reads(), input.reads) << c.name;
    }
}

TEST(FrameReader, AFailedReadIsReportedAndNotTakenForAWindow) {
    const std::vector<EsFrame> frames = Frames(0, 0, Repeat(100, 4));
    CountingInput shortInput(250);  // the third frame runs past the end
    FrameReader reader(shortInput, frames);
    std::vector<std::uint8_t> out(100);
    // The window asks for all four frames and fails; the next frame is not served from that window.
    EXPECT_FALSE(reader.Read(0, out.data()));
    EXPECT_FALSE(reader.Read(1, out.data()));
}

}  // namespace
