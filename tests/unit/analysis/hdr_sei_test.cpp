/*
 * Checks how HDR metadata carried in SEI messages is read, first straight from a message payload
 * and then through the two sample converters. Byte arrays holding single messages are joined into
 * payloads, and a table pairs each payload with the return value and presence flags it must give.
 * A separate case passes one record through two reads to show that values are overwritten. The
 * last group wraps the same messages in an H.264 or HEVC unit, converts a whole sample, and checks
 * both the record in the stream state and the bytes written out.
 */
#include "analysis/hdr_sei.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/avc_convert.h"
#include "analysis/hevc_convert.h"
#include "media/stream_state.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A mastering-display message as x265 codes it for G(13250,34500)B(7500,3000)R(34000,16000)
// WP(15635,16450)L(10000000,1): the last four bytes of the minimum luminance, 00 00 00 01, need an
// emulation-prevention byte.
const Bytes kMastering = {0x89, 0x18, 0x33, 0xC2, 0x86, 0xC4, 0x1D, 0x4C, 0x0B, 0xB8, 0x84, 0xD0, 0x3E, 0x80,
                          0x3D, 0x13, 0x40, 0x42, 0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x03, 0x00, 0x01};
// Type 0x90 (144), size 4, then two big-endian 16-bit values: 03 E8 is 1000 and 01 90 is 400.
const Bytes kLightLevel = {0x90, 0x04, 0x03, 0xE8, 0x01, 0x90};  // 1000, 400
const Bytes kUserData = {0x05, 0x03, 0xAA, 0xBB, 0xCC};           // an unregistered message, passed over

// The single-byte part {0x80} that callers append is the RBSP stop bit followed by its zero
// padding.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// `took` is the expected return value; the two flags after it say which parts of the record must
// be marked present.
struct SeiCase {
    const char* name;
    Bytes payload;
    bool took;
    bool mastering;
    bool lightLevel;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the struct's bytes.
void PrintTo(const SeiCase& c, std::ostream* os) {
    *os << c.name;
}

// The payloads are built at start-up from the message constants, so this table must stay below
// them: within one source file, initialisation runs in order of definition.
const SeiCase kSeiCases[] = {
    {"MasteringAlone", Join({kMastering, {0x80}}), true, true, false},
    {"LightLevelAlone", Join({kLightLevel, {0x80}}), true, false, true},
    {"BothAfterAnotherMessage", Join({kUserData, kMastering, kLightLevel, {0x80}}), true, true, true},
    {"NoTrailingBits", Join({kLightLevel}), true, false, true},
    // A type past 255 (ff-coded) is another message: passed over, the one after it is taken.
    {"ExtendedTypePassedOver", Join({{0xFF, 0x89, 0x02, 0x11, 0x22}, kLightLevel, {0x80}}), true, false, true},
    // The right type with the wrong size is not a message of ours.
    {"MasteringOfTheWrongSize", Join({{0x89, 0x04, 0x01, 0x02, 0x03, 0x04}, {0x80}}), false, false, false},
    {"MasteringCutShort", Bytes(kMastering.begin(), kMastering.begin() + 12), false, false, false},
    // A message that claims more than the unit holds ends the walk; what came before it stays.
    {"SizePastTheEnd", Join({kLightLevel, {0x05, 0xF0, 0x01}}), true, false, true},
    {"HeaderCutInsideTheType", Join({kLightLevel, {0xFF, 0xFF}}), true, false, true},
    {"Empty", {}, false, false, false},
};

class HdrSei : public ::testing::TestWithParam<SeiCase> {};

TEST_P(HdrSei, TakesWholeMessagesOnly) {
    const SeiCase& c = GetParam();
    // A fresh record for each case, so a flag expected to be false also relies on the record
    // starting with it unset.
    HdrMetadata hdr;
    EXPECT_EQ(ReadHdrSei(c.payload.data(), static_cast<std::uint32_t>(c.payload.size()), hdr), c.took);
    EXPECT_EQ(hdr.masteringPresent, c.mastering);
    EXPECT_EQ(hdr.lightLevelPresent, c.lightLevel);
    if (c.mastering) {
        const MasteringDisplay& m = hdr.mastering;
        EXPECT_EQ(m.primaries[0][0], 13250);  // green first, as the stream orders them
        EXPECT_EQ(m.primaries[0][1], 34500);
        EXPECT_EQ(m.primaries[1][0], 7500);
        EXPECT_EQ(m.primaries[2][1], 16000);
        EXPECT_EQ(m.whitePoint[0], 15635);
        EXPECT_EQ(m.whitePoint[1], 16450);
        EXPECT_EQ(m.maxLuminance, 10000000u);
        // Shows that the emulation-prevention byte was dropped: read with it left in, the four
        // bytes would be 00 00 03 00, which is 768.
        EXPECT_EQ(m.minLuminance, 1u);
    }
    if (c.lightLevel) {
        EXPECT_EQ(hdr.lightLevel.maxContentLightLevel, 1000);
        EXPECT_EQ(hdr.lightLevel.maxPicAverageLightLevel, 400);
    }
}

INSTANTIATE_TEST_SUITE_P(Units, HdrSei, ::testing::ValuesIn(kSeiCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HdrSei, LaterMessageReplacesTheEarlierOne) {
    // One record serves both reads, so the second has old values to replace.
    HdrMetadata hdr;
    const Bytes first = Join({kLightLevel, {0x80}});
    const Bytes second = {0x90, 0x04, 0x00, 0x64, 0x00, 0x32, 0x80};  // 100, 50
    ASSERT_TRUE(ReadHdrSei(first.data(), static_cast<std::uint32_t>(first.size()), hdr));
    ASSERT_TRUE(ReadHdrSei(second.data(), static_cast<std::uint32_t>(second.size()), hdr));
    EXPECT_EQ(hdr.lightLevel.maxContentLightLevel, 100);
    EXPECT_EQ(hdr.lightLevel.maxPicAverageLightLevel, 50);
}

// Both converters read the SEI units of a sample into the record and keep them in the payload.
struct ConvertCase {
    const char* name;
    Bytes nalHeader;
    void (*convert)(StreamState&, const std::uint8_t*, std::uint32_t, SampleBuffer&, std::uint32_t*);
    void (*reset)(StreamState&);
};

void PrintTo(const ConvertCase& c, std::ostream* os) {
    *os << c.name;
}

class HdrSeiInSamples : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(HdrSeiInSamples, ConverterFillsTheRecordAndKeepsTheUnit) {
    const ConvertCase& c = GetParam();
    auto s = std::make_unique<StreamState>();
    c.reset(*s);
    // The header is one byte for H.264 (06, type 6) and two for HEVC (4E 01, type 39, prefix SEI).
    const Bytes unit = Join({c.nalHeader, kMastering, kLightLevel, {0x80}});
    const Bytes sample = Join({{0, 0, 0, 1}, unit});
    SampleBuffer payload;
    std::uint32_t length = 0;
    c.convert(*s, sample.data(), static_cast<std::uint32_t>(sample.size()), payload, &length);
    EXPECT_TRUE(s->hdr.masteringPresent);
    EXPECT_TRUE(s->hdr.lightLevelPresent);
    EXPECT_EQ(s->hdr.mastering.maxLuminance, 10000000u);
    EXPECT_EQ(s->hdr.lightLevel.maxPicAverageLightLevel, 400);
    // Four bytes precede the unit in the output, as the start code did in the input. For H.264 the
    // unit is 1 + 27 + 6 + 1 = 35 bytes, so the length is 39.
    ASSERT_EQ(length, 4 + unit.size());
    // The comparison includes the 03 inside the mastering message: unescaping is for parsing only
    // and must not alter the payload.
    EXPECT_EQ(Bytes(payload.get() + 4, payload.get() + length), unit);
}

INSTANTIATE_TEST_SUITE_P(Codecs, HdrSeiInSamples,
                         ::testing::Values(ConvertCase{"H264", {0x06}, ConvertAvcSample, ResetAvcConfig},
                                           ConvertCase{"Hevc", {0x4E, 0x01}, ConvertHevcSample, ResetHevcConfig}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
