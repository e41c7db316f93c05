/*
 * Checks how ExtractSamplePayload turns a received sample into the stored payload, depending on
 * the stream kind. MPEG-4 visual samples lose their leading headers, which go to decoderConfig;
 * H.264 and HEVC start codes become 4-byte lengths; the other kinds tested are copied unchanged.
 * Extract wraps the call for single samples, while the buffer test calls the function directly to
 * reuse one SampleBuffer over several samples.
 */
#include "analysis/payload_extraction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "media/stream_state.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Extracted {
    Bytes payload;
    std::uint32_t removed;
    // Tells an empty payload in an allocated buffer from no buffer at all; both leave the payload
    // vector empty.
    bool allocated;
};

Extracted Extract(StreamState& s, const Bytes& in) {
    SampleBuffer payload;
    std::uint32_t length = 0;
    const std::uint32_t removed =
        ExtractSamplePayload(s, in.data(), static_cast<std::uint32_t>(in.size()), payload, &length);
    const bool allocated = payload.get() != nullptr;
    // The bytes are copied out here because the SampleBuffer is local and ends with this function.
    return {allocated ? Bytes(payload.get(), payload.get() + length) : Bytes{}, removed, allocated};
}

const Bytes kMpeg4 = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01,
                      0xB5, 0x09, 0x00, 0x00, 0x01, 0xB6, 0x10, 0x60};
// The offset of the VOP code 00 00 01 B6 in kMpeg4, after two header units of 5 bytes each.
constexpr std::uint32_t kHeaderBytes = 10;
const Bytes kAudio = {0x00, 0x00, 0x01, 0xB0, 0xFF, 0xF1, 0x50, 0x80};  // begins like a header on purpose

class PayloadCopy : public testing::TestWithParam<StreamKind> {};

TEST_P(PayloadCopy, OtherKindsAreStoredByteForByte) {
    auto s = std::make_unique<StreamState>();
    s->kind = GetParam();
    const Extracted e = Extract(*s, kAudio);
    EXPECT_EQ(e.payload, kAudio);
    EXPECT_EQ(e.removed, 0u);
    // Nothing may be captured either: sent through the MPEG-4 path, kAudio would count as headers
    // throughout, since it begins with a start code and has no VOP.
    EXPECT_EQ(s->decoderConfigLength, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PayloadCopy,
                         testing::Values(StreamKind::kPrivateVideo, StreamKind::kAac, StreamKind::kAmrNb, StreamKind::kMpeg1Audio,
                                         StreamKind::kMpeg2Audio, StreamKind::kPcmBigEndian, StreamKind::kPcmLittleEndian, StreamKind::kAc3));

class PayloadMpeg4 : public testing::TestWithParam<StreamKind> {};

TEST_P(PayloadMpeg4, HeadersAreCutAndCaptured) {
    auto s = std::make_unique<StreamState>();
    s->kind = GetParam();
    const Extracted e = Extract(*s, kMpeg4);
    EXPECT_EQ(e.removed, kHeaderBytes);
    EXPECT_EQ(e.payload, Bytes(kMpeg4.begin() + kHeaderBytes, kMpeg4.end()));
    EXPECT_EQ(Bytes(s->decoderConfig, s->decoderConfig + s->decoderConfigLength),
              Bytes(kMpeg4.begin(), kMpeg4.begin() + kHeaderBytes));
}

// A stream whose kind is still kNone goes through the same header cut as MPEG-4 visual.
INSTANTIATE_TEST_SUITE_P(Kinds, PayloadMpeg4, testing::Values(StreamKind::kMpeg4Visual, StreamKind::kNone));

// The cut takes the whole sample here. The buffer must exist all the same, with a length of 0, so
// a caller can tell this from a call that did nothing.
TEST(PayloadExtraction, HeadersOnlySampleGivesAnAllocatedEmptyPayload) {
    auto s = std::make_unique<StreamState>();
    s->kind = StreamKind::kMpeg4Visual;
    const Bytes headers(kMpeg4.begin(), kMpeg4.begin() + kHeaderBytes);
    const Extracted e = Extract(*s, headers);
    EXPECT_TRUE(e.allocated);
    EXPECT_TRUE(e.payload.empty());
    EXPECT_EQ(e.removed, kHeaderBytes);
    EXPECT_EQ(s->decoderConfigLength, kHeaderBytes);
}

TEST(PayloadExtraction, H264IsConverted) {
    auto s = std::make_unique<StreamState>();
    s->kind = StreamKind::kH264;
    const Extracted e = Extract(*s, {0x00, 0x00, 0x01, 0x65, 0x88, 0x84});
    // The 3-byte start code gives way to a 4-byte big-endian length, 3 for the NAL unit 65 88 84,
    // so the output is one byte longer than the input.
    EXPECT_EQ(e.payload, (Bytes{0x00, 0x00, 0x00, 0x03, 0x65, 0x88, 0x84}));
    // The low five bits of 0x65 are 5, the NAL type of an IDR slice, which marks the sample as a
    // key frame.
    EXPECT_EQ(s->nalKeyFrame, 1u);
}

TEST(PayloadExtraction, HevcIsConverted) {
    auto s = std::make_unique<StreamState>();
    s->kind = StreamKind::kHevc;
    // An IDR_W_RADL slice (type 19).
    const Extracted e = Extract(*s, {0x00, 0x00, 0x00, 0x01, 0x26, 0x01, 0xAF, 0x10});
    // The 4-byte start code is replaced by a length of the same size, 4 for the NAL unit with its
    // two-byte header.
    EXPECT_EQ(e.payload, (Bytes{0x00, 0x00, 0x00, 0x04, 0x26, 0x01, 0xAF, 0x10}));
}

// One buffer serves a stream's samples: a smaller sample after a large one is written into the same
// memory and comes out with its own bytes alone; a larger one grows it.
TEST(PayloadExtraction, BufferIsKeptForSmallerSamplesAndGrowsForLarger) {
    struct Case {
        StreamKind kind;
        Bytes head;              // a sample is this followed by its body bytes
        std::size_t startCode;   // bytes of the head a 4-byte NAL length replaces; 0: stored as received
    };
    const std::vector<Case> cases = {
        {StreamKind::kAac, {0xFF, 0xF1}, 0},
        {StreamKind::kH264, {0x00, 0x00, 0x01, 0x65}, 3},
        {StreamKind::kHevc, {0x00, 0x00, 0x00, 0x01, 0x26, 0x01}, 4},
    };
    for (const Case& c : cases) {
        // The state and the buffer live across the three samples of a kind; the size order large,
        // small, larger tests first the reuse and then the growth.
        auto s = std::make_unique<StreamState>();
        s->kind = c.kind;
        SampleBuffer payload;
        std::uint8_t* first = nullptr;
        std::uint64_t firstCapacity = 0;
        for (const std::size_t body : {std::size_t{4000}, std::size_t{3}, std::size_t{9000}}) {
            Bytes in = c.head;
            // 0x88 cannot form a start code, so the sample remains a single NAL unit whatever its
            // length.
            in.insert(in.end(), body, 0x88);
            std::uint32_t length = 0;
            ExtractSamplePayload(*s, in.data(), static_cast<std::uint32_t>(in.size()), payload, &length);
            ASSERT_NE(payload.get(), nullptr);
            Bytes expected(in.begin() + static_cast<long>(c.startCode), in.end());
            if (c.startCode != 0) {
                const std::size_t n = expected.size();
                // Two bytes are enough for the sizes used. For H.264 with a body of 4000 the NAL
                // unit has 4001 bytes, 0x0FA1, so the prefix is 00 00 0F A1.
                expected.insert(expected.begin(), {0, 0, static_cast<std::uint8_t>(n >> 8),
                                                   static_cast<std::uint8_t>(n)});
            }
            EXPECT_EQ(Bytes(payload.get(), payload.get() + length), expected) << int(c.kind) << " " << body;
            // The first, 4000-byte sample sets the reference; the 3-byte one must leave address
            // and capacity as they were. After growth the address is not compared, since it may
            // change.
            if (first == nullptr) {
                first = payload.get();
                firstCapacity = payload.capacity;
            } else if (body < 4000) {
                EXPECT_EQ(payload.get(), first) << int(c.kind) << ": the buffer is kept";
                EXPECT_EQ(payload.capacity, firstCapacity) << int(c.kind);
            } else {
                EXPECT_GE(payload.capacity, in.size()) << int(c.kind) << ": the buffer grows";
            }
        }
    }
}

// A null input or a null length pointer makes the call return 0 before any allocation, so the
// buffer stays empty and the length untouched.
TEST(PayloadExtraction, MissingArgumentsDoNothing) {
    auto s = std::make_unique<StreamState>();
    s->kind = StreamKind::kAac;
    SampleBuffer payload;
    std::uint32_t length = 0;
    EXPECT_EQ(ExtractSamplePayload(*s, nullptr, 4, payload, &length), 0u);
    EXPECT_EQ(ExtractSamplePayload(*s, kAudio.data(), 4, payload, nullptr), 0u);
    EXPECT_EQ(payload.get(), nullptr);
    EXPECT_EQ(length, 0u);
}

}  // namespace
