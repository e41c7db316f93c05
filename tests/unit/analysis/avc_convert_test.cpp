/*
 * Feeds Annex B samples, whose NAL units stand behind start codes, to ConvertAvcSample and checks
 * both results: the payload with 4-byte big-endian length prefixes, and the configuration and
 * flags left in StreamState. Hand-made units go through AnnexB, Convert and Units, so a test can
 * compare lists of units instead of raw bytes. The stream state outlives a single call, and
 * several tests convert two or more samples on it to see what carries over. At the end, recorded
 * streams are split by a separate, simpler splitter and its units are compared with the
 * converter's.
 */
#include "analysis/avc_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "avc_bit_writer.h"
#include "media/stream_state.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// NAL units behind start codes of the given length.
Bytes AnnexB(const std::vector<Bytes>& nals, int startCode = 4) {
    // The unit 09 F0 becomes 00 00 00 01 09 F0 with length 4 and 00 00 01 09 F0 with length 3. The
    // units are copied as they are, so they must already carry their emulation-prevention bytes.
    Bytes out;
    for (const Bytes& n : nals) {
        if (startCode == 4) out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// Uses a new payload buffer for each call, while `s` keeps its state between calls. EXPECT does
// not stop the test, hence the second null check before the bytes are copied.
Bytes Convert(StreamState& s, const Bytes& in) {
    SampleBuffer payload;
    std::uint32_t length = 0;
    ConvertAvcSample(s, in.data(), static_cast<std::uint32_t>(in.size()), payload, &length);
    EXPECT_TRUE(payload.get() != nullptr);
    return payload.get() != nullptr ? Bytes(payload.get(), payload.get() + length) : Bytes{};
}

// The units of a length-prefixed payload.
std::vector<Bytes> Units(const Bytes& payload) {
    std::vector<Bytes> out;
    for (std::size_t pos = 0; pos + 4 <= payload.size();) {
        // The top byte is widened before the shift, since a byte of 0x80 or more shifted by 24
        // would not fit an int.
        const std::size_t n = (std::size_t{payload[pos]} << 24) | (payload[pos + 1] << 16) |
                              (payload[pos + 2] << 8) | payload[pos + 3];
        EXPECT_LE(pos + 4 + n, payload.size());
        out.emplace_back(payload.begin() + static_cast<long>(pos + 4),
                         payload.begin() + static_cast<long>(pos + 4 + n));
        pos += 4 + n;
    }
    return out;
}

// Sets nothing but the kind; tests that need xavcMode or an earlier key-frame flag set it
// themselves before converting.
std::unique_ptr<StreamState> NewStream() {
    auto s = std::make_unique<StreamState>();
    s->kind = StreamKind::kH264;
    return s;
}

// Writes a small progressive SPS that the parser can read to its end. The width and height codes 5
// and 4 mean (5 + 1) * 16 = 96 by (4 + 1) * 16 = 80 pixels. Profiles from 100 up get the chroma
// format and bit-depth fields, here all 2; of the profiles used in these tests, 66 and 77 go
// without them. Order count type 2 has no fields of its own, so the reference frame count follows
// directly.
Bytes Sps(std::uint8_t profile, std::uint8_t constraints, std::uint8_t level) {
    AvcBitWriter w;
    w.U(8, profile).U(8, constraints).U(8, level).Ue(0);
    if (profile >= 100) w.Ue(2).Ue(2).Ue(2).U(1, 0).U(1, 0);
    w.Ue(0).Ue(2).Ue(1).U(1, 0).Ue(5).Ue(4).U(1, 1).U(1, 1).U(1, 0).U(1, 0).Trailing();
    return w.Nal(0x67);
}

// The low five bits of the first byte give the unit type: 0x68 is 8 (PPS), 0x65 is 5 (IDR slice),
// 0x41 is 1 (other slice) and 0x09 is 9 (access unit delimiter).
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x21, 0xA0};
const Bytes kSlice = {0x41, 0x9A, 0x02, 0x04};
const Bytes kAud = {0x09, 0xF0};

// The two start codes differ in length, yet both become 4-byte prefixes. The zero at the end is
// not counted in the IDR unit's length of 5.
TEST(AvcConvert, AudAndIdrWithTrailingZero) {
    auto s = NewStream();
    const Bytes in = {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00,
                      0x01, 0x65, 0x88, 0x84, 0x21, 0xA0, 0x00};
    const Bytes expected = {0x00, 0x00, 0x00, 0x02, 0x09, 0xF0, 0x00, 0x00,
                            0x00, 0x05, 0x65, 0x88, 0x84, 0x21, 0xA0};
    EXPECT_EQ(Convert(*s, in), expected);
    EXPECT_EQ(s->nalKeyFrame, 1u);
    // Class 0 is a sample with base-view slices alone. Further down, 1 stands for non-base view
    // alone, 2 for both, and 3 remains when nothing was converted.
    EXPECT_EQ(s->avcSampleClass, 0u);
}

class AvcConvertStartCodes : public testing::TestWithParam<int> {};

TEST_P(AvcConvertStartCodes, ParameterSetsMoveToTheConfiguration) {
    auto s = NewStream();
    const Bytes sps = Sps(77, 0x40, 30);
    const Bytes out = Convert(*s, AnnexB({sps, kPps, kIdr}, GetParam()));
    // The SPS and PPS leave the payload, so the IDR slice is the one unit left.
    EXPECT_EQ(Units(out), std::vector<Bytes>{kIdr});
    const AvcConfig& a = s->avc;
    EXPECT_EQ(a.spsCount, 1);
    EXPECT_EQ(a.ppsCount, 1);
    EXPECT_EQ(Bytes(a.sps[0].bytes, a.sps[0].bytes + a.sps[0].nalLength), sps);
    EXPECT_EQ(Bytes(a.pps[0].bytes, a.pps[0].bytes + a.pps[0].nalLength), kPps);
    EXPECT_EQ(a.sps[0].startCodeLength, static_cast<std::uint32_t>(GetParam()));
    EXPECT_EQ(a.sps[0].nalType, 7u);
    EXPECT_EQ(a.pps[0].startCodeLength, static_cast<std::uint32_t>(GetParam()));
    EXPECT_EQ(a.pps[0].nalType, 8u);
    EXPECT_EQ(a.avcProfile, 77);
    EXPECT_EQ(a.avcConstraints, 4);  // upper four bits of 0x40
    EXPECT_EQ(a.avcLevel, 30);
    EXPECT_EQ(a.sps[0].parsed.profile_idc, 77);
    // The width lies behind several variable-length fields, so a correct 5 shows that the parser
    // kept its place through them.
    EXPECT_EQ(a.sps[0].parsed.pic_width_in_mbs_minus1, 5);
    EXPECT_EQ(s->nalKeyFrame, 1u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, AvcConvertStartCodes, testing::Values(3, 4));

// In this mode 0x40 is stored whole, where the ordinary mode stores 0x40 >> 4 = 4. Profile 122
// makes Sps write the chroma fields, which are then copied to the configuration.
TEST(AvcConvert, XavcKeepsTheWholeConstraintByteAndTheChromaFields) {
    auto s = NewStream();
    s->xavcMode = true;
    Convert(*s, AnnexB({Sps(122, 0x40, 41), kPps, kIdr}));
    EXPECT_EQ(s->avc.avcConstraints, 0x40);
    EXPECT_EQ(s->avc.chromaFormat, 2);
    EXPECT_EQ(s->avc.bitDepthLumaMinus8, 2);
    EXPECT_EQ(s->avc.bitDepthChromaMinus8, 2);
}

// The parsed record still holds the chroma format 2; just the copy into the configuration is tied
// to xavcMode.
TEST(AvcConvert, ChromaFieldsAreLeftAloneOutsideXavc) {
    auto s = NewStream();
    Convert(*s, AnnexB({Sps(122, 0x40, 41), kPps, kIdr}));
    EXPECT_EQ(s->avc.chromaFormat, 0);
    EXPECT_EQ(s->avc.sps[0].parsed.chroma_format_idc, 2);
}

struct KeyFrameCase {
    const char* name;
    std::vector<Bytes> nals;
    // Put into nalKeyFrame ahead of the conversion, so that a case without slices can tell a kept
    // flag from a freshly written one.
    std::uint32_t before;
    std::uint32_t after;
};

class AvcConvertKeyFrame : public testing::TestWithParam<KeyFrameCase> {};

// An IDR slice gives 1 wherever it stands in the sample, other slices alone give 0, and a sample
// without slices leaves the flag as it was.
TEST_P(AvcConvertKeyFrame, FollowsTheSlices) {
    auto s = NewStream();
    s->nalKeyFrame = GetParam().before;
    Convert(*s, AnnexB(GetParam().nals));
    EXPECT_EQ(s->nalKeyFrame, GetParam().after);
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Samples, AvcConvertKeyFrame,
    testing::Values(KeyFrameCase{"Idr", {kIdr}, 0, 1}, KeyFrameCase{"NonIdr", {kSlice}, 1, 0},
                    KeyFrameCase{"NonIdrThenIdr", {kSlice, kIdr}, 0, 1},
                    KeyFrameCase{"IdrThenNonIdr", {kIdr, kSlice}, 0, 1},
                    KeyFrameCase{"ParameterSetsOnlyKeepOne", {Sps(66, 0, 30), kPps}, 1, 1},
                    KeyFrameCase{"ParameterSetsOnlyKeepZero", {Sps(66, 0, 30), kPps}, 0, 0},
                    KeyFrameCase{"AudOnly", {kAud}, 1, 1}),
    [](const testing::TestParamInfo<KeyFrameCase>& info) { return std::string(info.param.name); });

TEST(AvcConvert, ParameterSetsOnlyGiveAnEmptyPayload) {
    auto s = NewStream();
    EXPECT_TRUE(Convert(*s, AnnexB({Sps(66, 0, 30), kPps})).empty());
    EXPECT_EQ(s->avc.spsCount, 1);
}

// 0x0C is type 12, filler. The delimiter and the slice around it must come through in their order.
TEST(AvcConvert, FillerDataIsDropped) {
    auto s = NewStream();
    const Bytes filler = {0x0C, 0xFF, 0xFF, 0x80};
    EXPECT_EQ(Units(Convert(*s, AnnexB({kAud, filler, kSlice}))), (std::vector<Bytes>{kAud, kSlice}));
}

struct RawCase {
    const char* name;
    Bytes in;
    Bytes payload;
};

class AvcConvertRaw : public testing::TestWithParam<RawCase> {};

TEST_P(AvcConvertRaw, Payload) {
    auto s = NewStream();
    EXPECT_EQ(Convert(*s, GetParam().in), GetParam().payload);
}

// Input without a start code gives an empty payload, as nothing marks where a unit begins. Bytes
// ahead of the first start code are skipped for the same reason.
INSTANTIATE_TEST_SUITE_P(
    Inputs, AvcConvertRaw,
    testing::Values(
        RawCase{"NoStartCode", {0x65, 0x88, 0x84, 0x21, 0xA0}, {}},
        RawCase{"BytesBeforeFirstStartCode",
                {0xAA, 0xBB, 0x00, 0x00, 0x01, 0x09, 0xF0},
                {0, 0, 0, 2, 0x09, 0xF0}},
        // A start code with no header byte after it ends the sample.
        RawCase{"StartCodeAtEnd", {0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x01}, {0, 0, 0, 2, 0x09, 0xF0}},
        // Zero bytes of a longer start code and trailing zeros belong to no unit.
        RawCase{"ZerosBeforeStartCode",
                {0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x41, 0x9A},
                {0, 0, 0, 2, 0x09, 0xF0, 0, 0, 0, 2, 0x41, 0x9A}},
        // A header byte of 0 is kept even though a start code follows at once.
        RawCase{"ZeroHeader",
                {0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x41, 0x9A},
                {0, 0, 0, 1, 0x00, 0, 0, 0, 2, 0x41, 0x9A}}),
    [](const testing::TestParamInfo<RawCase>& info) { return std::string(info.param.name); });

// Three bytes hold a start code but no unit. The call still allocates a payload and sets the
// length to 0, unlike a call with missing arguments.
TEST(AvcConvert, ShortInputKeepsTheCallersClass) {
    auto s = NewStream();
    const Bytes in = {0x00, 0x00, 0x01};
    SampleBuffer payload;
    std::uint32_t length = 0;
    ConvertAvcSample(*s, in.data(), 3, payload, &length);
    EXPECT_TRUE(payload.get() != nullptr);  // handed out even when empty
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(s->avcSampleClass, 3u);
}

// Without input, or without a place for the length, the call returns before it allocates, so the
// payload stays null and the class keeps its value.
TEST(AvcConvert, MissingArgumentsDoNothing) {
    auto s = NewStream();
    SampleBuffer payload;
    std::uint32_t length = 0;
    ConvertAvcSample(*s, nullptr, 10, payload, &length);
    EXPECT_EQ(payload.get(), nullptr);
    ConvertAvcSample(*s, kIdr.data(), 5, payload, nullptr);
    EXPECT_EQ(payload.get(), nullptr);
    EXPECT_EQ(s->avcSampleClass, 3u);
}

// The count is 1 even though no SPS ever came, so code that uses the list must look at nalLength
// to learn whether the entry holds anything.
TEST(AvcConvert, NeverAnSpsKeepsOneEmptyEntry) {
    auto s = NewStream();
    for (int i = 0; i < 3; ++i) Convert(*s, AnnexB({kSlice}));
    EXPECT_EQ(s->avc.spsCount, 1);
    EXPECT_EQ(s->avc.sps[0].nalLength, 0u);
}

// The counts grow to the largest number seen and do not shrink, so entries past those of the
// latest sample may be older than the rest.
TEST(AvcConvert, CountsAreTheLargestOfAnySample) {
    auto s = NewStream();
    const Bytes spsA = Sps(100, 0, 30);
    const Bytes spsB = Sps(100, 0, 31);
    const Bytes ppsB = {0x68, 0xCE, 0x3C, 0x80};
    Convert(*s, AnnexB({spsA, spsB, kPps, ppsB, kIdr}));
    EXPECT_EQ(s->avc.spsCount, 2);
    EXPECT_EQ(s->avc.ppsCount, 2);
    // A later sample with one SPS overwrites the first entry only; its record describes its bytes.
    const Bytes spsC = Sps(100, 0, 40);
    Convert(*s, AnnexB({spsC, kPps, kIdr}));
    EXPECT_EQ(s->avc.spsCount, 2);
    EXPECT_EQ(Bytes(s->avc.sps[0].bytes, s->avc.sps[0].bytes + s->avc.sps[0].nalLength), spsC);
    EXPECT_EQ(s->avc.sps[0].parsed.level_idc, 40);
    // Left over from spsB in the first sample.
    EXPECT_EQ(s->avc.sps[1].parsed.level_idc, 31);
    // The configuration follows the SPS stored last, not the highest entry in the list.
    EXPECT_EQ(s->avc.avcLevel, 40);
}

TEST(AvcConvert, ManyNalUnitsGrowThePayload) {
    auto s = NewStream();
    // 1000 units with 3-byte start codes need 1000 bytes more than the input.
    const std::vector<Bytes> nals(1000, kAud);
    // A two-byte unit takes 5 bytes here and 6 with its length prefix, so 5000 bytes become 6000.
    // A payload buffer of the input's size would overflow.
    const Bytes in = AnnexB(nals, 3);
    const Bytes out = Convert(*s, in);
    ASSERT_EQ(out.size(), in.size() + 1000);
    EXPECT_EQ(Units(out), nals);
}

// Each list takes 20 entries, and what comes later is passed through as ordinary units. `nals`
// holds the SPS at 0 to 22, the PPS at 23 to 43 and the IDR slice at 44.
TEST(AvcConvert, ParameterSetsBeyondTheListStayInThePayload) {
    auto s = NewStream();
    std::vector<Bytes> nals;
    // Levels run from 10 to 32, which makes each SPS recognisable: entry 19 must have level 29.
    for (int i = 0; i < 23; ++i) nals.push_back(Sps(66, 0, static_cast<std::uint8_t>(10 + i)));
    for (int i = 0; i < 21; ++i) nals.push_back({0x68, static_cast<std::uint8_t>(0x80 | i), 0x80});
    nals.push_back(kIdr);
    const std::vector<Bytes> units = Units(Convert(*s, AnnexB(nals)));
    EXPECT_EQ(s->avc.spsCount, 20);
    EXPECT_EQ(s->avc.ppsCount, 20);
    EXPECT_EQ(s->avc.sps[19].parsed.level_idc, 29);
    EXPECT_EQ(s->avc.pps[19].bytes[1], 0x80 | 19);
    EXPECT_EQ(s->avc.avcLevel, 29);  // from the last SPS stored
    // Three SPS (nals 20 to 22), one PPS (nal 43) and the IDR slice.
    ASSERT_EQ(units.size(), 3u + 1u + 1u);
    EXPECT_EQ(units[0], nals[20]);
    EXPECT_EQ(units[2], nals[22]);
    EXPECT_EQ(units[3], nals[43]);
    EXPECT_EQ(units[4], kIdr);
}

TEST(AvcConvert, LongSpsIsKeptWhileItFitsTheEntry) {
    auto s = NewStream();
    Bytes sps = Sps(66, 0, 30);
    // The fill has no zero bytes, so it can neither form a start code nor be cut off as trailing
    // zeros.
    sps.resize(ParamSetEntry::kCapacity, 0x55);  // 2892 bytes: far beyond 260, still an entry's worth
    Convert(*s, AnnexB({sps, kIdr}));
    EXPECT_EQ(s->avc.sps[0].nalLength, ParamSetEntry::kCapacity);
    EXPECT_EQ(s->avc.sps[0].parsed.pic_width_in_mbs_minus1, 5);
}

// One byte over the capacity is enough to keep a set out of the list. It is not cut short: the
// whole unit stays in the payload at its place, and the profile remains 0 because an SPS that is
// not stored does not touch the configuration.
TEST(AvcConvert, ParameterSetsLongerThanAnEntryStayInThePayload) {
    auto s = NewStream();
    Bytes sps = Sps(66, 0, 30);
    sps.resize(ParamSetEntry::kCapacity + 1, 0x55);
    Bytes pps = kPps;
    pps.resize(ParamSetEntry::kCapacity + 1, 0x55);
    const std::vector<Bytes> units = Units(Convert(*s, AnnexB({sps, pps, kIdr})));
    EXPECT_EQ(units, (std::vector<Bytes>{sps, pps, kIdr}));
    EXPECT_EQ(s->avc.sps[0].nalLength, 0u);
    EXPECT_EQ(s->avc.pps[0].nalLength, 0u);
    EXPECT_EQ(s->avc.avcProfile, 0);
}

TEST(AvcConvert, TruncatedSpsReadsNoFurtherThanItsBytes) {
    auto s = NewStream();
    // The SPS ends the sample after one byte of its own: the missing bytes read as 0.
    const Bytes in = {0x00, 0x00, 0x01, 0x65, 0x88, 0x00, 0x00, 0x01, 0x67, 0x42};
    // A heap block of exactly the input's size lets a memory checker such as AddressSanitizer
    // notice a read past the last byte.
    const auto heap = std::make_unique<std::uint8_t[]>(in.size());
    std::memcpy(heap.get(), in.data(), in.size());
    SampleBuffer payload;
    std::uint32_t length = 0;
    ConvertAvcSample(*s, heap.get(), static_cast<std::uint32_t>(in.size()), payload, &length);
    EXPECT_EQ(s->avc.avcProfile, 0x42);
    EXPECT_EQ(s->avc.avcConstraints, 0);
    EXPECT_EQ(s->avc.avcLevel, 0);
    // The 4-byte prefix and the two bytes 65 88; the SPS went to the configuration.
    EXPECT_EQ(length, 6u);
}

// 0x14 is type 20, a slice of a non-base view. It stays in the payload beside the base view's
// slice.
TEST(AvcConvert, BaseAndNonBaseViewsGiveClassTwo) {
    auto s = NewStream();
    const Bytes ext = {0x14, 0x80, 0x01, 0x02};
    const Bytes out = Convert(*s, AnnexB({kIdr, ext}));
    EXPECT_EQ(Units(out), (std::vector<Bytes>{kIdr, ext}));
    EXPECT_EQ(s->avcSampleClass, 2u);
    EXPECT_TRUE(s->mvcPresent);
}

// The first sample fills the base lists, the second has no base view. Its PPS must go to mvcPps
// and leave the base PPS alone, or the base view would lose the set it refers to. The subset SPS
// (0x6F, type 15) supplies the MVC values, with constraints 0x50 >> 4 = 5.
TEST(AvcConvert, NonBaseViewOnlyGivesClassOneAndMvcPps) {
    auto s = NewStream();
    const Bytes basePps = {0x68, 0xAA, 0x80};
    Convert(*s, AnnexB({Sps(100, 0, 30), basePps, kIdr}));
    const Bytes subset = {0x6F, 0x76, 0x50, 0x33, 0xAA, 0x80};
    const Bytes viewPps = {0x68, 0xBB, 0x80};
    const Bytes ext = {0x14, 0x80, 0x01, 0x02};
    const Bytes out = Convert(*s, AnnexB({subset, viewPps, ext}));
    EXPECT_EQ(Units(out), std::vector<Bytes>{ext});
    EXPECT_EQ(s->avcSampleClass, 1u);
    const AvcConfig& a = s->avc;
    EXPECT_EQ(a.subsetSpsCount, 1);
    EXPECT_EQ(Bytes(a.subsetSps[0].bytes, a.subsetSps[0].bytes + a.subsetSps[0].nalLength), subset);
    EXPECT_EQ(a.subsetSps[0].nalType, 15u);
    EXPECT_EQ(a.mvcProfile, 0x76);
    EXPECT_EQ(a.mvcConstraints, 5);
    EXPECT_EQ(a.mvcLevel, 0x33);
    EXPECT_EQ(a.mvcPpsCount, 1);
    EXPECT_EQ(Bytes(a.mvcPps[0].bytes, a.mvcPps[0].bytes + a.mvcPps[0].nalLength), viewPps);
    EXPECT_EQ(Bytes(a.pps[0].bytes, a.pps[0].bytes + a.pps[0].nalLength), basePps);
}

// With both views in one sample, its PPS could serve either, so it is stored in both lists.
TEST(AvcConvert, MvcSampleWithBaseViewUpdatesBothPpsLists) {
    auto s = NewStream();
    const Bytes ext = {0x14, 0x80, 0x01, 0x02};
    Convert(*s, AnnexB({kPps, kIdr, ext}));
    EXPECT_EQ(s->avc.pps[0].nalLength, kPps.size());
    EXPECT_EQ(s->avc.mvcPps[0].nalLength, kPps.size());
    EXPECT_EQ(s->avc.mvcPpsCount, 1);
}

TEST(AvcConvert, ResetRestoresTheConfigurationValues) {
    auto s = NewStream();
    // Two PPS and a subset SPS raise ppsCount to 2 and set the MVC values first, so that the
    // checks below see the reset change them.
    Convert(*s, AnnexB({Sps(100, 0, 30), kPps, kPps, {0x6F, 0x76, 0x50, 0x33}, kIdr}));
    ResetAvcConfig(*s);
    const AvcConfig& a = s->avc;
    EXPECT_EQ(a.avcProfile, 0);
    EXPECT_EQ(a.avcLengthSizeMinusOne, 3);
    EXPECT_EQ(a.spsCount, 1);
    EXPECT_EQ(a.ppsCount, 1);
    EXPECT_EQ(a.subsetSpsCount, 0);
    EXPECT_EQ(a.mvcProfile, 0);
    EXPECT_FALSE(s->mvcPresent);
    EXPECT_EQ(s->avcSampleClass, 3u);
    EXPECT_NE(a.sps[0].nalLength, 0u);  // entries keep their bytes
}

// Real streams: each access unit converts to its slices and other units, and the configuration holds
// the stream's own SPS and PPS.
struct Nal {
    std::size_t start;  // of the start code
    // Index of the first byte behind 00 00 01, whose low five bits are `type`.
    std::size_t header;
    std::size_t end;  // trailing zeros excluded
    int type;
};

// Works apart from the converter, so that the fixture test does not check the converter against
// itself.
std::vector<Nal> SplitAnnexB(const Bytes& b) {
    std::vector<Nal> out;
    std::size_t i = 0;
    while (i + 3 <= b.size()) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            // One zero directly ahead counts as part of a 4-byte start code; further zeros are
            // left to the trimming below.
            const std::size_t start = (i > 0 && b[i - 1] == 0) ? i - 1 : i;
            if (!out.empty()) {
                // The previous unit ends where this start code begins, less its trailing zeros.
                // The header byte is kept even if it is 0.
                std::size_t e = start;
                while (e > out.back().header + 1 && b[e - 1] == 0) --e;
                out.back().end = e;
            }
            out.push_back({start, i + 3, b.size(), b[i + 3] & 0x1F});
            i += 3;
        } else {
            ++i;
        }
    }
    return out;
}

class AvcConvertFixture : public testing::TestWithParam<const char*> {};

TEST_P(AvcConvertFixture, AccessUnitsRoundTrip) {
    std::ifstream f(std::string(QVM_FIXTURES) + "/h264/" + GetParam() + ".264", std::ios::binary);
    ASSERT_TRUE(f) << GetParam();
    const Bytes file{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    const std::vector<Nal> nals = SplitAnnexB(file);
    ASSERT_GT(nals.size(), 8u);
    // Types 1 and 5 are the slices of the base view, without data partitioning.
    auto isSlice = [](int t) { return t == 1 || t == 5; };

    auto s = NewStream();
    std::size_t first = 0;
    int samples = 0, keyFrames = 0;
    Bytes firstSps, firstPps;
    while (first < nals.size()) {
        std::size_t last = first;
        bool slice = isSlice(nals[first].type);
        // Gathers units until a slice is in, then goes on just for filler. Types 7 8 5 1 1 12 1
        // split into 7 8 5, then 1, then 1 12, then 1. Each slice thus ends its own sample, so the
        // count of 8 below depends on fixtures with one slice per sample.
        while (last + 1 < nals.size() && !(slice && nals[last + 1].type != 12))
            slice |= isSlice(nals[++last].type);
        // The range starts at the start code and runs to the next sample's, so zeros between units
        // reach the converter too.
        const std::size_t from = nals[first].start;
        const std::size_t to = last + 1 < nals.size() ? nals[last + 1].start : file.size();
        std::vector<Bytes> expected;
        bool idr = false;
        for (std::size_t n = first; n <= last; ++n) {
            const Bytes unit(file.begin() + static_cast<long>(nals[n].header),
                             file.begin() + static_cast<long>(nals[n].end));
            if (nals[n].type == 7 && firstSps.empty()) firstSps = unit;
            if (nals[n].type == 8 && firstPps.empty()) firstPps = unit;
            // SPS and PPS belong in the configuration and filler is dropped; the rest must appear
            // unchanged and in order.
            if (nals[n].type != 7 && nals[n].type != 8 && nals[n].type != 12) expected.push_back(unit);
            idr |= nals[n].type == 5;
        }
        const Bytes out =
            Convert(*s, Bytes(file.begin() + static_cast<long>(from), file.begin() + static_cast<long>(to)));
        EXPECT_EQ(Units(out), expected) << "sample " << samples;
        EXPECT_EQ(s->nalKeyFrame, idr ? 1u : 0u) << "sample " << samples;
        EXPECT_EQ(s->avcSampleClass, 0u);
        keyFrames += idr;
        ++samples;
        first = last + 1;
    }
    EXPECT_EQ(samples, 8);
    EXPECT_EQ(keyFrames, 2);
    const AvcConfig& a = s->avc;
    EXPECT_EQ(a.spsCount, 1);
    EXPECT_EQ(a.ppsCount, 1);
    // A later SPS overwrites entry 0, so this comparison with the first one needs a fixture whose
    // repeated sets, if any, are identical.
    EXPECT_EQ(Bytes(a.sps[0].bytes, a.sps[0].bytes + a.sps[0].nalLength), firstSps);
    EXPECT_EQ(Bytes(a.pps[0].bytes, a.pps[0].bytes + a.pps[0].nalLength), firstPps);
    EXPECT_EQ(a.avcProfile, firstSps[1]);
    // xavcMode is off here, so the upper four bits are stored.
    EXPECT_EQ(a.avcConstraints, firstSps[2] >> 4);
    EXPECT_EQ(a.avcLevel, firstSps[3]);
    EXPECT_EQ(a.sps[0].parsed.profile_idc, firstSps[1]);
}

// Each name is a .264 file in the h264 fixture directory and needs 8 samples, 2 of them with an
// IDR slice.
INSTANTIATE_TEST_SUITE_P(Streams, AvcConvertFixture,
                         testing::Values("baseline", "main_bframes", "high_vui", "high422_10bit",
                                         "interlaced"));

}  // namespace
