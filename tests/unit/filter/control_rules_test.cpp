/*
 * Exercises the setter and getter rules of the control interface as free functions, without
 * building a filter or a graph. The setters change a MuxSettings that starts at its defaults and
 * return an HRESULT, so the tests compare both the code and the fields left behind, above all
 * after a refusal. Tables of cases drive the file type, bitrate and stream time rules, and an
 * operator<< for each case struct lets googletest print the failing row. The stream time rule
 * works on a plain list of pin kinds and times and needs no settings.
 */
#include "filter/control_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "media/stream_state.h"

namespace {

// The last two fields hold the state after the call. In a refused row they are the state before
// it: the default type 3 and the interleave mode 1 that the test puts in.
struct FileTypeCase {
    DWORD flag;
    HRESULT hr;
    std::uint32_t fileType;
    std::uint32_t interleaveMode;
};
std::ostream& operator<<(std::ostream& os, const FileTypeCase& c) {
    return os << "flag 0x" << std::hex << c.flag;
}

class SetFileTypeTable : public ::testing::TestWithParam<FileTypeCase> {};

TEST_P(SetFileTypeTable, StoresTypeAndInterleaveOrRefusesUnchanged) {
    MuxSettings settings;
    settings.interleaveMode = 1;  // shows whether the flag touched it
    const FileTypeCase c = GetParam();
    EXPECT_EQ(ApplyFileTypeFlag(settings, c.flag), c.hr);
    EXPECT_EQ(settings.fileType, c.fileType);
    EXPECT_EQ(settings.interleaveMode, c.interleaveMode);
    // Maps the stored type back to its flag. An accepted row must survive the round trip: 0x10
    // stores 5, and 5 gives 0x10. After a refusal the default type 3 is still there and reads as
    // the MP4 flag.
    EXPECT_EQ(FileTypeFlag(settings.fileType), c.hr == S_OK ? c.flag : DWORD{M4MuxFileTypeMp4});
}

// One bit selects one type: bit n stores n + 1, so 0x08 (bit 3) stores 4. Type 1 takes interleave
// mode 0, types 2 to 6 take 2. Zero, several bits at once and bits above 0x20 are refused, even
// with a valid bit mixed in as in 0x41.
INSTANTIATE_TEST_SUITE_P(Flags, SetFileTypeTable,
                         ::testing::Values(FileTypeCase{0x01, S_OK, 1, 0}, FileTypeCase{0x02, S_OK, 2, 2},
                                           FileTypeCase{0x04, S_OK, 3, 2}, FileTypeCase{0x08, S_OK, 4, 2},
                                           FileTypeCase{0x10, S_OK, 5, 2}, FileTypeCase{0x20, S_OK, 6, 2},
                                           FileTypeCase{0x00, E_INVALIDARG, 3, 1},
                                           FileTypeCase{0x03, E_INVALIDARG, 3, 1},
                                           FileTypeCase{0x30, E_INVALIDARG, 3, 1},
                                           FileTypeCase{0x40, E_INVALIDARG, 3, 1},
                                           FileTypeCase{0x41, E_INVALIDARG, 3, 1},
                                           FileTypeCase{0x3F, E_INVALIDARG, 3, 1},
                                           FileTypeCase{0x80000000, E_INVALIDARG, 3, 1}));

// Catches a setter that writes the mode for type 1 alone: the 0 from the first call would then
// survive the second.
TEST(SetFileType, ThreeGppThenMp4SwitchesInterleaveBack) {
    MuxSettings settings;
    ASSERT_EQ(ApplyFileTypeFlag(settings, 0x01), S_OK);
    EXPECT_EQ(settings.interleaveMode, 0u);
    ASSERT_EQ(ApplyFileTypeFlag(settings, 0x04), S_OK);
    EXPECT_EQ(settings.fileType, 3u);
    EXPECT_EQ(settings.interleaveMode, 2u);
}

// 0 and 7 are the nearest values outside the range; 6 is the upper edge, 1 << 5 = 0x20.
TEST(FileTypeFlag, OutsideOneToSixIsZero) {
    EXPECT_EQ(FileTypeFlag(0), 0u);
    EXPECT_EQ(FileTypeFlag(7), 0u);
    EXPECT_EQ(FileTypeFlag(6), 0x20u);
}

struct BitrateCase {
    DWORD reserved1;
    DWORD reserved2;
    HRESULT hr;
    std::uint32_t interleaveMode;
};
std::ostream& operator<<(std::ostream& os, const BitrateCase& c) {
    return os << "reserved " << c.reserved1 << "/" << c.reserved2;
}

class SetBitrateTable : public ::testing::TestWithParam<BitrateCase> {};

// A refusal still has an effect: the two audio rates are taken over, while the video rates and the
// reserved words keep their stored values. The preset rates differ from those in the record, so
// the comparison shows which side each field came from.
TEST_P(SetBitrateTable, ValidStoresAllSixInvalidOnlyAudio) {
    MuxSettings settings;
    settings.bitrates = {100, 200, 300, 400, 0, 0};
    const BitrateCase c = GetParam();
    // Not const, because a refused call also overwrites the caller's record with what is now
    // stored.
    BitrateRecord record = {1000, 2000, 3000, 4000, c.reserved1, c.reserved2};
    EXPECT_EQ(ApplyBitrate(settings, record), c.hr);
    EXPECT_EQ(settings.interleaveMode, c.interleaveMode);
    if (c.hr == S_OK) {
        const BitrateRecord expected = {1000, 2000, 3000, 4000, c.reserved1, c.reserved2};
        EXPECT_EQ(std::memcmp(&settings.bitrates, &expected, sizeof expected), 0);
    } else {
        const BitrateRecord expected = {100, 200, 3000, 4000, 0, 0};
        EXPECT_EQ(std::memcmp(&settings.bitrates, &expected, sizeof expected), 0);
        EXPECT_EQ(std::memcmp(&record, &expected, sizeof expected), 0) << "caller gets the stored record";
    }
}

// With a first word of 1 the second one is the interleave mode and must be 0 to 2. With 0 or 3 the
// second word is no mode: 7 passes and the mode reads 2 afterwards. Other first words are refused.
INSTANTIATE_TEST_SUITE_P(ReservedWords, SetBitrateTable,
                         ::testing::Values(BitrateCase{0, 7, S_OK, 2}, BitrateCase{3, 7, S_OK, 2},
                                           BitrateCase{1, 0, S_OK, 0}, BitrateCase{1, 1, S_OK, 1},
                                           BitrateCase{1, 2, S_OK, 2}, BitrateCase{1, 3, E_INVALIDARG, 2},
                                           BitrateCase{2, 0, E_INVALIDARG, 2},
                                           BitrateCase{4, 1, E_INVALIDARG, 2},
                                           BitrateCase{0xFFFFFFFF, 1, E_INVALIDARG, 2}));

TEST(GetBitrate, ReservedWordsFollowTheCallersRequest) {
    MuxSettings settings;
    BitrateRecord set = {1, 2, 3, 4, 1, 1};
    ASSERT_EQ(ApplyBitrate(settings, set), S_OK);

    // The first reserved word is input as well as output: 1 asks for the extra word. The 99 is a
    // marker that has to be overwritten.
    BitrateRecord asked = {0, 0, 0, 0, 1, 99};
    ReadBitrate(settings, asked);
    EXPECT_EQ(asked.dwVideoAvgBitrate, 1u);
    EXPECT_EQ(asked.dwAudioMaxBitrate, 4u);
    EXPECT_EQ(asked.dwReserved1, 1u);
    EXPECT_EQ(asked.dwReserved2, 1u);

    BitrateRecord plain = {0, 0, 0, 0, 0, 99};
    ReadBitrate(settings, plain);
    EXPECT_EQ(plain.dwReserved1, 0u);
    EXPECT_EQ(plain.dwReserved2, 0u);

    // 3 is accepted when setting, yet reads back like 0: both reserved words come out as zero.
    BitrateRecord three = {0, 0, 0, 0, 3, 99};
    ReadBitrate(settings, three);
    EXPECT_EQ(three.dwReserved1, 0u);
    EXPECT_EQ(three.dwReserved2, 0u);
}

struct StreamTimeCase {
    // Also becomes the suffix of the test name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    std::vector<PinStreamTime> pins;
    DWORD selector;
    REFERENCE_TIME expected;
};
std::ostream& operator<<(std::ostream& os, const StreamTimeCase& c) {
    return os << c.name;
}

class GetStreamTimeTable : public ::testing::TestWithParam<StreamTimeCase> {};

TEST_P(GetStreamTimeTable, Selects) {
    const StreamTimeCase& c = GetParam();
    EXPECT_EQ(SelectStreamTime(c.selector, c.pins), c.expected);
}

const PinStreamTime kH264Early{StreamKind::kH264, 400};
const PinStreamTime kAacLate{StreamKind::kAac, 900};
// Later than the other pins, so it would win the "latest" selection if its kind were counted.
const PinStreamTime kUnknownLatest{StreamKind::kNone, 5000};

// Selector 0 takes the latest time, 1 the smallest positive one, 2 a video pin and 3 an audio pin.
// The first two turn "connected but nothing received" (-1) into 0 and keep -1 for no recognised
// pin; selector 3 gives -1 in both situations.
INSTANTIATE_TEST_SUITE_P(
    Selectors, GetStreamTimeTable,
    ::testing::Values(
        StreamTimeCase{"LatestNoPins", {}, 0, -1},
        StreamTimeCase{"LatestBeforeFirstSample", {{StreamKind::kH264, -1}}, 0, 0},
        StreamTimeCase{"LatestOnlyUnrecognised", {kUnknownLatest}, 0, -1},
        StreamTimeCase{"LatestIgnoresUnrecognised", {kH264Early, kUnknownLatest, kAacLate}, 0, 900},
        StreamTimeCase{"EarliestNoPins", {}, 1, -1},
        StreamTimeCase{"EarliestNonePositive", {{StreamKind::kH264, -1}, {StreamKind::kAac, 0}}, 1, 0},
        StreamTimeCase{"EarliestSmallestPositive", {kAacLate, {StreamKind::kAac, -1}, kH264Early}, 1, 400},
        StreamTimeCase{"EarliestIgnoresUnrecognised", {{StreamKind::kNone, 5}, kAacLate}, 1, 900},
        StreamTimeCase{"VideoKindsOnly", {kAacLate, kH264Early}, 2, 400},
        StreamTimeCase{"VideoMpeg4", {{StreamKind::kMpeg4Visual, 7}}, 2, 7},
        StreamTimeCase{"VideoPrivate", {{StreamKind::kPrivateVideo, 8}}, 2, 8},
        StreamTimeCase{"VideoHevcLastWins", {{StreamKind::kHevc, 9}, {StreamKind::kH264, 10}}, 2, 10},
        StreamTimeCase{"VideoNone", {kAacLate}, 2, -1},
        StreamTimeCase{"AudioKindsOnly", {kH264Early, kAacLate}, 3, 900},
        StreamTimeCase{"AudioAc3", {{StreamKind::kAc3, 11}}, 3, 11},
        StreamTimeCase{"AudioAmr", {{StreamKind::kAmrNb, 12}}, 3, 12},
        StreamTimeCase{"AudioBeforeFirstSample", {{StreamKind::kPcmLittleEndian, -1}}, 3, -1},
        StreamTimeCase{"UnknownSelector", {kH264Early, kAacLate}, 5, -1}),
    [](const ::testing::TestParamInfo<StreamTimeCase>& info) { return std::string(info.param.name); });

TEST(SetDescription, StoresClearsAndRefusesTooLong) {
    MuxSettings settings;
    const MuxDateTime when = {2024, 5, 6, 7, 8, 9};
    const WCHAR text[] = {u'P', u'S', u'P', 0};
    ASSERT_EQ(ApplyDescription(settings, text, when), S_OK);
    EXPECT_EQ(settings.description[0], u'P');
    EXPECT_EQ(settings.description[3], 0);
    EXPECT_EQ(settings.modificationTime.year, 2024);
    EXPECT_EQ(settings.modificationTime.second, 9);

    std::vector<WCHAR> longest(260, u'x');
    longest[259] = 0;  // 259 units and the terminator: fits exactly
    ASSERT_EQ(ApplyDescription(settings, longest.data(), when), S_OK);
    EXPECT_EQ(settings.description[258], u'x');
    EXPECT_EQ(settings.description[259], 0);

    // 260 units and the terminator: one more than the longest text that fits.
    std::vector<WCHAR> tooLong(261, u'y');
    tooLong[260] = 0;
    // The different date shows whether the time is stored before the length is checked.
    EXPECT_EQ(ApplyDescription(settings, tooLong.data(), MuxDateTime{1999, 1, 1, 0, 0, 0}), E_INVALIDARG);
    EXPECT_EQ(settings.description[0], u'x') << "a refused text stores nothing";
    EXPECT_EQ(settings.modificationTime.year, 2024);

    // A null text is a valid request to clear, not an error.
    ASSERT_EQ(ApplyDescription(settings, nullptr, MuxDateTime{}), S_OK);
    EXPECT_EQ(settings.description[0], 0);
    EXPECT_EQ(settings.modificationTime.year, 0);
}

}  // namespace
