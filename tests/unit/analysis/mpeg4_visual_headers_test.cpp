/*
 * Checks how CutMpeg4VisualHeaders separates the headers at the start of a sample from the first
 * VOP. The function returns the number of header bytes and stores those bytes in the stream's
 * decoderConfig. The parameterized cases use a fresh StreamState each, while the capture test
 * passes two samples through one state to show that the first headers stay.
 */
#include "analysis/mpeg4_visual_headers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "media/stream_state.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 18 bytes with several start codes, none of them the VOP code, so the search has to go on past
// the first ones.
const Bytes kHeaders = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5,
                        0x09, 0x00, 0x00, 0x01, 0x20, 0x00, 0xC4, 0x8D, 0x88};
const Bytes kVop = {0x00, 0x00, 0x01, 0xB6, 0x10, 0x60, 0x51, 0x82};

Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

struct HeaderCase {
    const char* name;
    Bytes sample;
    // The expected return value: the offset of the first VOP code, the whole sample length if
    // there is none, or 0 if the sample does not begin with a start code.
    std::uint32_t cut;
    Bytes captured;
};

class Mpeg4VisualHeaders : public testing::TestWithParam<HeaderCase> {};

TEST_P(Mpeg4VisualHeaders, CutAndCapture) {
    auto s = std::make_unique<StreamState>();
    const Bytes& in = GetParam().sample;
    EXPECT_EQ(CutMpeg4VisualHeaders(*s, in.data(), static_cast<std::uint32_t>(in.size())), GetParam().cut);
    EXPECT_EQ(Bytes(s->decoderConfig, s->decoderConfig + s->decoderConfigLength), GetParam().captured);
}

// NoStartCode holds complete headers and a VOP, but two other bytes come first, so nothing is cut.
// VopCutShort has 18 + 3 bytes and no complete VOP code, so all 21 count as headers.
INSTANTIATE_TEST_SUITE_P(
    Samples, Mpeg4VisualHeaders,
    testing::Values(HeaderCase{"HeadersThenVop", Cat(kHeaders, kVop), 18, kHeaders},
                    HeaderCase{"HeadersOnly", kHeaders, 18, kHeaders},
                    HeaderCase{"VopFirst", Cat(kVop, kVop), 0, {}},
                    HeaderCase{"NoStartCode", Cat({0x12, 0x34}, Cat(kHeaders, kVop)), 0, {}},
                    HeaderCase{"ShorterThanFour", {0x00, 0x00, 0x01}, 0, {}},
                    // The VOP code in the last four bytes is found.
                    HeaderCase{"VopAtTheEnd", Cat(kHeaders, {0x00, 0x00, 0x01, 0xB6}), 18, kHeaders},
                    // A VOP code cut short by the end of the sample is not one.
                    HeaderCase{"VopCutShort", Cat(kHeaders, {0x00, 0x00, 0x01}), 21,
                               Cat(kHeaders, {0x00, 0x00, 0x01})}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(Mpeg4VisualHeadersCapture, OnlyTheFirstHeadersAreKept) {
    auto s = std::make_unique<StreamState>();
    const Bytes first = Cat(kHeaders, kVop);
    CutMpeg4VisualHeaders(*s, first.data(), static_cast<std::uint32_t>(first.size()));
    Bytes other = kHeaders;
    // The length stays at 18, so the second cut gives the same number and the content alone shows
    // which headers were kept.
    other[4] = 0x08;  // another profile
    const Bytes second = Cat(other, kVop);
    EXPECT_EQ(CutMpeg4VisualHeaders(*s, second.data(), static_cast<std::uint32_t>(second.size())), 18u);
    EXPECT_EQ(Bytes(s->decoderConfig, s->decoderConfig + s->decoderConfigLength), kHeaders);
}

struct LongCase {
    std::uint32_t headerLength;
    bool captured;
};

class Mpeg4VisualLongHeaders : public testing::TestWithParam<LongCase> {};

TEST_P(Mpeg4VisualLongHeaders, CaptureUpTo128Bytes) {
    auto s = std::make_unique<StreamState>();
    Bytes headers = {0x00, 0x00, 0x01, 0xB0};
    // The filler 0x11 cannot form a start code, so the headers end exactly at headerLength, where
    // the VOP is appended.
    headers.resize(GetParam().headerLength, 0x11);
    const Bytes in = Cat(headers, kVop);
    EXPECT_EQ(CutMpeg4VisualHeaders(*s, in.data(), static_cast<std::uint32_t>(in.size())),
              GetParam().headerLength);
    // Headers longer than 128 bytes are not captured at all, not even in part, yet they are still
    // cut at their full length.
    EXPECT_EQ(s->decoderConfigLength, GetParam().captured ? GetParam().headerLength : 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, Mpeg4VisualLongHeaders,
                         testing::Values(LongCase{127, true}, LongCase{128, true}, LongCase{129, false},
                                         LongCase{4000, false}));

}  // namespace
