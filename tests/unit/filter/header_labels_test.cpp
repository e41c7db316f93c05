/*
 * Checks the language and creation-time settings through SetInfoValue and GetInfoValue, then the
 * values that the movie header takes from them. Set and Language work on one settings object per
 * test, so a test that runs several cases resets it before each one. A refused call must leave the
 * setting as it was, which is why values are read back after refusals too.
 */
#include "filter/header_labels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "filter/info_records.h"
#include "platform/dshow.h"

namespace {

constexpr bool kStopped = true;
constexpr bool kRunning = false;
constexpr std::int64_t kFileTime2024 = 133485408000000000;  // 2024-01-01 00:00:00 UTC, 100 ns since 1601
// The value above is 13348540800 s; less the 9561628800 s between the starts of 1601 and 1904,
// this leaves 3786912000.
constexpr std::uint64_t kSeconds2024 = 3786912000;          // the same, seconds since 1904

class HeaderLabelTest : public ::testing::Test {
  protected:
    HRESULT Set(DWORD id, const void* argument, bool stopped = kStopped) {
        return SetInfoValue(settings, records, stopped, id, argument);
    }
    std::string Language(DWORD id) {
        // Filled with question marks, so that a byte GetInfoValue leaves untouched shows in the
        // result; strnlen stops at four bytes even without a terminator.
        char code[4] = {'?', '?', '?', '?'};
        EXPECT_EQ(GetInfoValue(settings, run, kStopped, id, code), S_OK);
        return std::string(code, strnlen(code, sizeof code));
    }

    MuxSettings settings;
    InfoRunValues run;
    InfoRecords records;
};

TEST_F(HeaderLabelTest, LanguagesAreCheckedPackedAndReadBack) {
    struct Case {
        const char* given;
        HRESULT result;
        const char* kept;  // what GetInfo answers afterwards
    };
    const Case cases[] = {
        {"fra", S_OK, "fra"},  {"und", S_OK, "und"},   {"ger", S_OK, "deu"},  // bibliographic form: terminology kept
        {"zho", S_OK, "zho"},  {"Fra", E_INVALIDARG, "eng"}, {"fr", E_INVALIDARG, "eng"},
        {"", E_INVALIDARG, "eng"}, {"fr1", E_INVALIDARG, "eng"}, {"fran", E_INVALIDARG, "eng"},
    };
    for (DWORD id : {DWORD{M4MuxInfoVideoLanguage}, DWORD{M4MuxInfoAudioLanguage}}) {
        for (const Case& c : cases) {
            // Fresh settings make a refused value read back as the default eng, not as what the
            // case before stored.
            settings = MuxSettings{};
            // Zeroed and longer than each text, so even the four letters of fran are terminated.
            char argument[8] = {};
            std::memcpy(argument, c.given, std::strlen(c.given));
            EXPECT_EQ(Set(id, argument), c.result) << c.given;
            EXPECT_EQ(Language(id), c.kept) << c.given;
        }
    }
}

TEST_F(HeaderLabelTest, EachTrackKeepsItsOwnLanguageAndTheHeaderGetsThePackedForm) {
    ASSERT_EQ(Set(M4MuxInfoVideoLanguage, "jpn"), S_OK);
    ASSERT_EQ(Set(M4MuxInfoAudioLanguage, "spa"), S_OK);
    EXPECT_EQ(Language(M4MuxInfoVideoLanguage), "jpn");
    EXPECT_EQ(Language(M4MuxInfoAudioLanguage), "spa");
    // Five bits a letter, 'a' as 1: j=10 p=16 n=14.
    EXPECT_EQ(settings.videoLanguage, (10 << 10) | (16 << 5) | 14);
    // The same packing for e=5, n=14, g=7 gives 5120 + 448 + 7 = 5575, which is 0x15C7.
    EXPECT_EQ(MuxSettings{}.audioLanguage, 0x15C7) << "eng, as before";
}

TEST_F(HeaderLabelTest, LabelsNeedStoppedAndAnArgument) {
    const std::int64_t atRun = M4MuxCreationTimeAtRun;
    EXPECT_EQ(Set(M4MuxInfoVideoLanguage, "fra", kRunning), VFW_E_WRONG_STATE);
    EXPECT_EQ(Set(M4MuxInfoCreationTime, &atRun, kRunning), VFW_E_WRONG_STATE);
    EXPECT_EQ(Set(M4MuxInfoAudioLanguage, nullptr), E_INVALIDARG);
    EXPECT_EQ(GetInfoValue(settings, run, kStopped, M4MuxInfoCreationTime, nullptr), E_INVALIDARG);
    EXPECT_EQ(settings.creationTime, 0);
    EXPECT_EQ(Language(M4MuxInfoVideoLanguage), "eng");
}

TEST_F(HeaderLabelTest, CreationTimeSettingDecidesWhatTheHeadersGet) {
    // The finish lies 610 s after the run start, so the result shows which of the two was used.
    // With a run start of 0 the finishing time is used even if the time at Run was asked for.
    constexpr std::uint64_t kRun = 3786825000;
    constexpr std::uint64_t kFinished = 3786825610;
    struct Case {
        const char* name;
        std::int64_t value;
        HRESULT result;
        std::uint64_t runStart;
        std::uint64_t headers;
    };
    const Case cases[] = {
        {"default: the finishing time", 0, S_OK, kRun, kFinished},
        {"at Run", M4MuxCreationTimeAtRun, S_OK, kRun, kRun},
        {"at Run, never run", M4MuxCreationTimeAtRun, S_OK, 0, kFinished},
        {"a given time", kFileTime2024, S_OK, kRun, kSeconds2024},
        {"before 1904", 100, E_INVALIDARG, kRun, kFinished},
        {"negative", -5, E_INVALIDARG, kRun, kFinished},
    };
    for (const Case& c : cases) {
        settings = MuxSettings{};
        EXPECT_EQ(Set(M4MuxInfoCreationTime, &c.value), c.result) << c.name;
        // Starts at 1, because 0 is a valid answer and must be seen to have been written.
        std::int64_t read = 1;
        EXPECT_EQ(GetInfoValue(settings, run, kStopped, M4MuxInfoCreationTime, &read), S_OK);
        EXPECT_EQ(read, c.result == S_OK ? c.value : 0) << c.name;
        EXPECT_EQ(CreationSeconds(settings, c.runStart, kFinished), c.headers) << c.name;
    }
}

}  // namespace
