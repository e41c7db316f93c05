/*
 * Exercises the conversion of Annex B samples, where start codes separate NAL units, into payloads
 * where a four-byte big-endian length precedes each unit. A typical test takes a reset StreamState
 * from Fresh, builds input from NAL units with AnnexB, runs Convert and splits the result again
 * with Units. ConvertHevcSample also leaves results in the StreamState: captured parameter sets,
 * the configuration fields derived from them, and the key frame flag. These persist from one
 * sample to the next until ResetHevcConfig, so tests that convert twice depend on the order of the
 * calls.
 */
#include "analysis/hevc_convert.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hevc_param_set_builder.h"
#include "media/stream_state.h"

namespace {

using namespace hevc_test;

struct Converted {
    Bytes payload;
    std::uint32_t length;
};

// The length must start at 0 because ConvertHevcSample adds to it. A payload that was never
// allocated becomes an empty Bytes, so callers can compare without a null check.
Converted Convert(StreamState& s, const Bytes& in) {
    SampleBuffer payload;
    std::uint32_t length = 0;
    ConvertHevcSample(s, in.data(), static_cast<std::uint32_t>(in.size()), payload, &length);
    return {payload.get() != nullptr ? Bytes(payload.get(), payload.get() + length) : Bytes{}, length};
}

// The payload as the list of NAL units its length fields describe; fails on a malformed payload.
std::vector<Bytes> Units(const Bytes& payload) {
    std::vector<Bytes> units;
    std::size_t i = 0;
    while (i < payload.size()) {
        // EXPECT_LE records the failure but does not leave the function, so the same condition is
        // tested again to stop before reading past the end.
        EXPECT_LE(i + 4, payload.size());
        if (i + 4 > payload.size()) {
            break;
        }
        // The bytes are widened before the shift because a uint8_t promotes to int, where a first
        // byte of 0x80 or more shifted by 24 would not fit. The bytes 00 00 01 90 give 256 + 144 =
        // 400.
        const std::size_t n = (std::size_t{payload[i]} << 24) | (std::size_t{payload[i + 1]} << 16) |
                              (std::size_t{payload[i + 2]} << 8) | payload[i + 3];
        i += 4;
        EXPECT_LE(i + n, payload.size());
        if (i + n > payload.size()) {
            break;
        }
        units.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(i),
                           payload.begin() + static_cast<std::ptrdiff_t>(i + n));
        i += n;
    }
    return units;
}

// The reset puts the configuration into its starting state, with no parameter sets captured, which
// lets the first set of each kind in a test be taken.
std::unique_ptr<StreamState> Fresh() {
    auto s = std::make_unique<StreamState>();
    ResetHevcConfig(*s);
    return s;
}

// The defaults describe 60000 / 1001, about 59.94 frames per second; they count only when timing
// is true.
Bytes Vps(bool timing, std::uint32_t units = 1001, std::uint32_t scale = 60000) {
    VpsSpec v;
    v.timing = timing;
    v.numUnitsInTick = units;
    v.timeScale = scale;
    return Nal(32, BuildVps(v));
}

Bytes Sps(const SpsSpec& fields = SpsSpec{}) {
    return Nal(33, BuildSps(fields));
}

// The NAL unit type is bits 1 to 6 of the first byte, so type = (byte >> 1) & 0x3F: 0x44 is 34
// (PPS), 0x26 is 19 (IDR) and 0x02 is 1 (trailing picture). The units carry no start code, as
// AnnexB adds it.
const Bytes kPps = {0x44, 0x01, 0xC1, 0x72, 0xB4, 0x62, 0x40};
const Bytes kIdr = {0x26, 0x01, 0xAF, 0x09};
const Bytes kTrail = {0x02, 0x01, 0xD0, 0x11};

// The offset is that of the first byte of the code, including the extra zero of a four-byte code,
// and the header is the byte at offset + codeLength. For 55 00 00 00 01 26 that is offset 1,
// length 4 and header 0x26 at index 5. A code at the very end, with no header byte after it,
// counts as not found.
TEST(FindStartCode, Table) {
    struct Case {
        const char* name;
        Bytes data;
        std::int32_t offset;
        std::uint32_t codeLength;
        std::uint8_t header;
    };
    const std::vector<Case> cases = {
        {"three-byte code at the start", {0, 0, 1, 0x40, 0x01}, 0, 3, 0x40},
        {"four-byte code at the start", {0, 0, 0, 1, 0x42}, 0, 4, 0x42},
        {"after data", {0x55, 0x66, 0x77, 0, 0, 1, 0x26}, 3, 3, 0x26},
        {"four-byte code after data", {0x55, 0, 0, 0, 1, 0x26}, 1, 4, 0x26},
        {"code without a header byte is not found", {0x55, 0x66, 0, 0, 1}, -1, 0, 0},
        {"skip by three does not jump over a code", {0x05, 0x05, 0x05, 0, 0, 1, 0x02}, 3, 3, 0x02},
        {"zeros only", {0, 0, 0, 0, 0, 0}, -1, 0, 0},
        {"shorter than 4", {0, 0, 1}, -1, 0, 0},
        {"00 00 02 is no code", {0, 0, 2, 0, 0, 1, 0x44}, 3, 3, 0x44},
    };
    for (const Case& c : cases) {
        std::uint8_t header = 0;
        std::uint32_t codeLength = 0;
        EXPECT_EQ(
            FindStartCode(c.data.data(), static_cast<std::uint32_t>(c.data.size()), &header, &codeLength),
            c.offset)
            << c.name;
        // With a result of -1 the two outputs have no agreed value, so they are compared only when
        // a code was found.
        if (c.offset >= 0) {
            EXPECT_EQ(codeLength, c.codeLength) << c.name;
            EXPECT_EQ(header, c.header) << c.name;
        }
    }
    EXPECT_EQ(FindStartCode(nullptr, 10, nullptr, nullptr), -1);
}

TEST(ConvertHevcSample, VpsAndIdrSlice) {
    auto s = Fresh();
    const Bytes vps = Vps(false);
    Bytes in = AnnexB({vps});
    // A three-byte code follows the one AnnexB wrote, so that one sample may mix code forms.
    in.insert(in.end(), {0, 0, 1, 0x26, 0x01, 0xAF, 0x09});
    const Converted out = Convert(*s, in);
    // Each unit costs four length bytes plus its own size, and the IDR slice has four bytes. The
    // VPS is counted too: capturing it does not take it out of the payload.
    ASSERT_EQ(out.length, 4 + vps.size() + 4 + 4);
    EXPECT_EQ(Units(out.payload), (std::vector<Bytes>{vps, kIdr}));
    EXPECT_EQ(s->hevc.vpsCount, 1u);
    EXPECT_EQ(s->hevc.vps[0].nalType, 32u);
    EXPECT_EQ(Bytes(s->hevc.vps[0].buffer.get(), s->hevc.vps[0].buffer.get() + s->hevc.vps[0].nalLength),
              vps);
    EXPECT_EQ(s->hevc.general_profile_idc, 1u);
    EXPECT_EQ(s->hevc.general_profile_compatibility_flags, 0x60000000u);
    EXPECT_EQ(s->nalKeyFrame, 1u);
}

TEST(ConvertHevcSample, TrailingZerosStayInTheLastUnit) {
    auto s = Fresh();
    // Starting at 1 makes the change visible: the type 1 slice has to clear the flag.
    s->nalKeyFrame = 1;
    const Converted out = Convert(*s, {0, 0, 1, 0x02, 0x01, 0xD0, 0, 0});
    EXPECT_EQ(Units(out.payload), (std::vector<Bytes>{{0x02, 0x01, 0xD0, 0, 0}}));
    EXPECT_EQ(s->nalKeyFrame, 0u);
}

// One IRAP slice anywhere in the sample sets the flag, whatever the order; slices without any IRAP
// clear it; a sample without slices leaves it as it was. The starting value is chosen so that a
// wrong rule shows: type 10 starts at 1, which would drop to 0 if it counted as an ordinary slice.
TEST(ConvertHevcSample, KeyFrameRule) {
    struct Case {
        const char* name;
        std::vector<Bytes> nals;
        std::uint32_t before;
        std::uint32_t after;
    };
    const std::vector<Case> cases = {
        {"IDR", {kIdr}, 0, 1},
        {"trailing picture", {kTrail}, 1, 0},
        {"CRA (type 21)", {{0x2A, 0x01, 0xAF}}, 0, 1},
        {"IRAP after a non-IRAP slice", {kTrail, kIdr}, 0, 1},
        {"non-IRAP slice after an IRAP slice", {kIdr, kTrail}, 0, 1},
        {"no slice keeps the flag", {kPps}, 1, 1},
        {"no slice keeps the flag (0)", {kPps}, 0, 0},
        {"type 10 is not a slice here", {{0x14, 0x01, 0xAF}}, 1, 1},
    };
    for (const Case& c : cases) {
        auto s = Fresh();
        s->nalKeyFrame = c.before;
        Convert(*s, AnnexB(c.nals, false));
        EXPECT_EQ(s->nalKeyFrame, c.after) << c.name;
    }
}

TEST(ConvertHevcSample, EmptyPayloads) {
    // Three ways to have no unit: no data, a start code without a header byte, and data without a
    // start code.
    const std::vector<Bytes> inputs = {{}, {0, 0, 1}, {0x11, 0x22, 0x33, 0x44, 0x55}};
    for (const Bytes& in : inputs) {
        auto s = Fresh();
        const Converted out = Convert(*s, in);
        EXPECT_EQ(out.length, 0u);
    }
    auto s = Fresh();
    SampleBuffer payload;
    // The data holds a valid IDR unit, so the payload can stay null only because of the missing
    // length pointer.
    const std::uint8_t data[8] = {0, 0, 1, 0x26, 0x01, 0xAF, 0x09, 0x00};
    ConvertHevcSample(*s, data, 8, payload, nullptr);  // missing argument: nothing done
    EXPECT_EQ(payload.get(), nullptr);
    std::uint32_t length = 0;
    ConvertHevcSample(*s, nullptr, 8, payload, &length);
    EXPECT_EQ(length, 0u);
}

TEST(ConvertHevcSample, AddsToThePayloadLength) {
    auto s = Fresh();
    SampleBuffer payload;
    // The length is both input and output: 10 + 4 length bytes + 4 unit bytes gives 18. Callers
    // that want the size of one sample must set it to 0 first.
    std::uint32_t length = 10;
    const Bytes in = AnnexB({kIdr});
    ConvertHevcSample(*s, in.data(), static_cast<std::uint32_t>(in.size()), payload, &length);
    EXPECT_EQ(length, 10u + 4 + kIdr.size());
}

// Only the first set of each kind is captured until the next reset. The second sample differs in
// each kind so that a replacement would show: width 640 for 1280, level 150 for 93, a three-byte
// PPS for seven bytes, and a VPS with timing that would make avgFrameRate 15345.
TEST(ConvertHevcSample, FirstParameterSetsOnly) {
    auto s = Fresh();
    SpsSpec first;
    first.width = 1280;
    first.height = 720;
    SpsSpec second;
    second.width = 640;
    second.profile.level = 150;
    Convert(*s, AnnexB({Vps(false), Sps(first), kPps, kIdr}));
    const Bytes secondSps = Sps(second);
    const Converted out = Convert(*s, AnnexB({Vps(true), secondSps, {0x44, 0x01, 0x00}, kIdr}));
    // The second set travels in its sample...
    EXPECT_EQ(Units(out.payload)[1], secondSps);
    // ...and changes nothing in the configuration.
    EXPECT_EQ(s->hevc.sps[0].parsed.pic_width_in_luma_samples, 1280);
    EXPECT_EQ(s->hevc.general_level_idc, 93u);
    EXPECT_EQ(s->hevc.avgFrameRate, 0);
    EXPECT_EQ(s->hevc.pps[0].nalLength, kPps.size());
    EXPECT_EQ(s->hevc.spsCount, 1u);
    EXPECT_EQ(s->hevc.ppsCount, 1u);
    EXPECT_EQ(s->hevc.vpsCount, 1u);
}

// The value is timeScale / numUnitsInTick * 256 rounded into 16 bits: 60000 / 1001 * 256 =
// 15344.66 becomes 15345. A rate of 255 gives 65280, while 256 gives 65536, one more than the
// field holds, and so falls back to 0. Zero ticks also give 0, as there is nothing to divide by.
// constantFrameRate is 1 exactly in the cases where a rate was stored.
TEST(ConvertHevcSample, FrameRateFromVpsTiming) {
    struct Case {
        const char* name;
        bool timing;
        std::uint32_t units;
        std::uint32_t scale;
        std::uint16_t avg;
        std::uint8_t constant;
    };
    const std::vector<Case> cases = {
        // Frames per 256 s, rounded.
        {"60000/1001", true, 1001, 60000, 15345, 1},
        {"30000/1001", true, 1001, 30000, 7672, 1},
        {"25/1", true, 1, 25, 6400, 1},
        {"50/1", true, 1, 50, 12800, 1},
        {"255/1: the largest that fits", true, 1, 255, 65280, 1},
        {"256/1 does not fit: unspecified", true, 1, 256, 0, 0},
        {"no timing", false, 0, 0, 0, 0},
        {"zero ticks", true, 0, 50, 0, 0},
    };
    for (const Case& c : cases) {
        auto s = Fresh();
        Convert(*s, AnnexB({Vps(c.timing, c.units, c.scale), Sps(), kPps, kIdr}));
        EXPECT_EQ(s->hevc.avgFrameRate, c.avg) << c.name;
        EXPECT_EQ(s->hevc.constantFrameRate, c.constant) << c.name;
        EXPECT_EQ(s->hevc.numTemporalLayers, 0) << c.name;
        EXPECT_EQ(s->hevc.temporalIdNested, 0) << c.name;
    }
}

TEST(ConvertHevcSample, SpsFieldsAndProfile) {
    auto s = Fresh();
    SpsSpec fields;
    fields.profile.idc = 2;
    fields.profile.compatibility = 0x20000000;
    fields.profile.level = 120;
    // One sub-layer with its own profile and level puts extra bits between the general profile and
    // the fields that follow. The parser has to step over them, or chroma format, bit depths and
    // all later values would be read from the wrong position.
    fields.profile.maxSubLayersMinus1 = 1;
    fields.profile.subLayerProfileMask = 1;
    fields.profile.subLayerLevelMask = 1;
    fields.chroma = 2;
    fields.bitDepthLumaMinus8 = 2;
    fields.bitDepthChromaMinus8 = 2;
    // The long-term reference entries come before the VUI, so the aspect ratio and segmentation
    // checks below also prove that these entries were skipped by the right number of bits.
    fields.numLongTerm = 2;
    fields.vui = true;
    // 255 is the value that announces an explicit sample aspect ratio; width and height are coded
    // in the stream only then.
    fields.vuiFields.aspectRatioIdc = 255;
    fields.vuiFields.sarWidth = 4;
    fields.vuiFields.sarHeight = 3;
    fields.vuiFields.bitstreamRestriction = true;
    fields.vuiFields.minSpatialSegmentation = 200;
    VpsSpec vps;  // a VPS with another profile: the SPS's replaces it
    vps.profile.idc = 1;
    // Compatibility flag j is bit 31 - j, so 0x40000000 stands for profile 1 and 0x20000000 for
    // profile 2. The two sets differ, which shows whose values are in the configuration at the
    // end.
    vps.profile.compatibility = 0x40000000;
    Convert(*s, AnnexB({Nal(32, BuildVps(vps)), Sps(fields), kPps, kIdr}));
    const HevcConfig& c = s->hevc;
    EXPECT_EQ(c.general_profile_idc, 2u);
    EXPECT_EQ(c.general_tier_flag, 0u);  // the sub-layer's high tier is not taken
    EXPECT_EQ(c.general_profile_compatibility_flags, 0x20000000u);
    EXPECT_EQ(c.progressive_source_flag, 1u);
    EXPECT_EQ(c.frame_only_constraint_flag, 1u);
    EXPECT_EQ(c.general_level_idc, 120u);
    EXPECT_EQ(c.chromaFormat, 2u);
    EXPECT_EQ(c.bitDepthLumaMinus8, 2u);
    EXPECT_EQ(c.bitDepthChromaMinus8, 2u);
    EXPECT_EQ(c.min_spatial_segmentation_idc, 200u);
    EXPECT_EQ(c.remainingConstraintBits, 0u);
    EXPECT_EQ(c.sps[0].parsed.sar_width, 4);
    EXPECT_EQ(c.sps[0].parsed.sar_height, 3);
}

TEST(ConvertHevcSample, LongParameterSetIsCapturedWholeAndParsedFromItsStart) {
    auto s = Fresh();
    SpsSpec fields;
    fields.width = 720;
    Bytes sps = Sps(fields);
    sps.resize(400, 0x5A);  // trailing bytes make it longer than the entry's 256 bytes
    const Converted out = Convert(*s, AnnexB({sps, kIdr}));
    const HevcParamSetEntry& e = s->hevc.sps[0];
    EXPECT_EQ(s->hevc.spsCount, 1u);
    // The entry grows from 256 to exactly 400 bytes and keeps the complete unit, filler included.
    // The width still parses because the fields sit at the front, before the filler.
    EXPECT_EQ(e.nalLength, 400u);
    EXPECT_EQ(e.capacity, 400u);
    EXPECT_EQ(Bytes(e.buffer.get(), e.buffer.get() + e.nalLength), sps);
    EXPECT_EQ(e.parsed.pic_width_in_luma_samples, 720);
    EXPECT_EQ(Units(out.payload)[0], sps);
}

TEST(ConvertHevcSample, EntryWithoutBufferAllocatesOnCapture) {
    auto s = Fresh();
    // Buffer and capacity are cleared together, since a capacity left at 256 would claim room that
    // does not exist. The new allocation has the size of the unit, 7 bytes, and not the initial
    // 256.
    s->hevc.pps[0].buffer.reset();
    s->hevc.pps[0].capacity = 0;
    Convert(*s, AnnexB({kPps}));
    EXPECT_EQ(s->hevc.ppsCount, 1u);
    EXPECT_EQ(s->hevc.pps[0].capacity, kPps.size());
}

TEST(ConvertHevcSample, ManyUnitsGrowThePayload) {
    auto s = Fresh();
    std::vector<Bytes> nals;
    for (int i = 0; i < 300; ++i) {
        // Or-ing with 0x80 keeps the byte between 0x80 and 0xFF after the cast. The values repeat
        // every 128 units, so the order is checked only within such a run.
        nals.push_back({0x02, 0x01, static_cast<std::uint8_t>(0x80 | i), 0x11});
    }
    const Bytes in = AnnexB(nals, false);  // 3-byte codes: each unit needs one more byte as a length
    const Converted out = Convert(*s, in);
    // The input has 300 * 7 = 2100 bytes and the output 300 * 8 = 2400, so a buffer of the input's
    // size would be too small.
    EXPECT_EQ(out.length, in.size() + 300);
    EXPECT_EQ(Units(out.payload), nals);
}

TEST(ResetHevcConfig, ResetValuesAndBuffersKept) {
    auto s = Fresh();
    Convert(*s, AnnexB({Vps(true), Sps(), kPps, kIdr}));
    const std::uint8_t* kept = s->hevc.sps[0].buffer.get();
    // Both fields are set by hand to values other than their reset values, so the checks below
    // prove that the reset writes them. The 3 expected for lengthSizeMinusOne matches the
    // four-byte lengths of the payload.
    s->hevc.numOfArrays = 3;
    s->hevc.lengthSizeMinusOne = 1;
    ResetHevcConfig(*s);
    const HevcConfig& c = s->hevc;
    EXPECT_EQ(c.vpsCount + c.spsCount + c.ppsCount, 0u);
    EXPECT_EQ(c.avgFrameRate, 0);
    EXPECT_EQ(c.constantFrameRate, 0);
    EXPECT_EQ(c.general_profile_idc, 0u);
    EXPECT_EQ(c.general_level_idc, 0u);
    EXPECT_EQ(c.numOfArrays, 0);
    EXPECT_EQ(c.lengthSizeMinusOne, 3);
    // The same pointer and capacity show that the reset clears the counts and parsed fields but
    // keeps the allocation for the next capture.
    EXPECT_EQ(c.sps[0].buffer.get(), kept);
    EXPECT_EQ(c.sps[0].capacity, HevcParamSetEntry::kInitialCapacity);
    EXPECT_EQ(c.sps[0].parsed.pic_width_in_luma_samples, 0);
    // The next run captures again.
    Convert(*s, AnnexB({Sps(), kIdr}));
    EXPECT_EQ(s->hevc.spsCount, 1u);
}

TEST(HevcParamSetEntry, ConstructedWith256Bytes) {
    // Fresh is not used here, so the buffers can come only from construction and not from a reset.
    auto s = std::make_unique<StreamState>();
    // The three arrays decay to pointers in this list, which loses their length; the inner loop
    // relies on each having kListSize entries.
    for (const HevcParamSetEntry* list : {s->hevc.sps, s->hevc.pps, s->hevc.vps}) {
        for (int i = 0; i < HevcConfig::kListSize; ++i) {
            EXPECT_NE(list[i].buffer, nullptr);
            EXPECT_EQ(list[i].capacity, 256u);
        }
    }
}

// Every NAL unit of the real streams comes out in order with its exact bytes.
TEST(ConvertHevcSample, RealStreamsKeepEveryUnit) {
    for (const std::string& name : HevcFixtureNames()) {
        const Bytes stream = ReadFile(HevcFixture(name));
        ASSERT_FALSE(stream.empty()) << name;
        std::vector<Bytes> expected;
        for (const NalSpan& n : SplitNals(stream)) {
            // The span starts at the header byte, behind the start code, just as Units returns
            // each unit without its length field.
            expected.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(n.header),
                                  stream.begin() + static_cast<std::ptrdiff_t>(n.end));
        }
        auto s = Fresh();
        // The complete stream goes in as a single sample, so the expected list covers all its
        // units at once, parameter sets included.
        const Converted out = Convert(*s, stream);
        EXPECT_EQ(Units(out.payload), expected) << name;
        EXPECT_EQ(s->nalKeyFrame, 1u) << name;  // an IRAP slice anywhere makes the sample a key frame
    }
}

}  // namespace
