#include "filter/registry_switches.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "filter/isommf.h"

namespace {

// Each test starts from an empty stand-in registry and writes the switches it needs.
class RegistrySwitchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The variable has to go before the reload, which would otherwise load the file it names.
        unsetenv("QVM_REGISTRY");
        QvmReloadRegistry();
    }
    void TearDown() override { QvmReloadRegistry(); }

    // Returns void because the ASSERT macros need it. A failed assertion therefore ends only this
    // helper and not the test that called it. Size and type are free so that tests can store
    // values that are not a proper DWORD.
    static void SetValue(const char* name, const void* data, DWORD size, DWORD type = REG_DWORD) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvelan", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void SetDword(const char* name, DWORD value) { SetValue(name, &value, sizeof value); }

    // What a new filter reports: whether it offers the page, and its frame-parser value.
    struct Seen {
        bool page;
        DWORD frameParser;
    };
    static Seen NewFilter() {
        CISOMMF* filter = static_cast<CISOMMF*>(CISOMMF::CreateInstance(nullptr, nullptr));
        filter->NonDelegatingAddRef();
        CAUUID pages{};
        EXPECT_EQ(filter->GetPages(&pages), S_OK);
        const bool page = pages.cElems == 1;
        CoTaskMemFree(pages.pElems);
        DWORD fp = 99;
        EXPECT_EQ(filter->GetInfo(M4MuxInfoFrameParser, &fp), S_OK);
        filter->NonDelegatingRelease();
        return {page, fp};
    }
};

TEST_F(RegistrySwitchTest, NeitherValuePresent) {
    const Seen seen = NewFilter();
    EXPECT_FALSE(seen.page);
    // The second switch is inverted: it disables, so its absence reports 1 and setting it to 1
    // reports 0.
    EXPECT_EQ(seen.frameParser, 1u);
}

TEST_F(RegistrySwitchTest, ShowPageOneOffersThePageOtherValuesDoNot) {
    // 2 shows that the switch is compared with 1 and not merely tested for being nonzero.
    SetDword("M4MuxShowPage", 2);
    EXPECT_FALSE(NewFilter().page);
    SetDword("M4MuxShowPage", 1);
    EXPECT_TRUE(NewFilter().page);
}

TEST_F(RegistrySwitchTest, DisableFrameParserAlone) {
    SetDword("M4MuxDisableFP", 1);
    const Seen seen = NewFilter();
    EXPECT_FALSE(seen.page);
    EXPECT_EQ(seen.frameParser, 0u);
}

TEST_F(RegistrySwitchTest, ValuesAreReadOnceAtConstruction) {
    CISOMMF* filter = static_cast<CISOMMF*>(CISOMMF::CreateInstance(nullptr, nullptr));
    filter->NonDelegatingAddRef();
    SetDword("M4MuxDisableFP", 1);
    SetDword("M4MuxShowPage", 1);
    DWORD fp = 0;
    EXPECT_EQ(filter->GetInfo(M4MuxInfoFrameParser, &fp), S_OK);
    EXPECT_EQ(fp, 1u) << "the existing filter keeps what it read";
    CAUUID pages{};
    EXPECT_EQ(filter->GetPages(&pages), S_OK);
    EXPECT_EQ(pages.cElems, 0u);
    filter->NonDelegatingRelease();

    const Seen next = NewFilter();
    EXPECT_TRUE(next.page);
    EXPECT_EQ(next.frameParser, 0u);
}

TEST_F(RegistrySwitchTest, ShortSecondValueDoesNotInheritTheFirstSwitchsBytes) {
    // A one-byte 01 for the second switch after 0x100 in the first: read into a buffer still holding the
    // first value it would look like 0x101.
    SetDword("M4MuxShowPage", 0x100);
    // In little-endian order 0x100 is 00 01 00 00, and 01 written over its first byte gives 01 01
    // 00 00. The upper bytes must be zero before the second read for the result to be 1.
    const BYTE one = 1;
    SetValue("M4MuxDisableFP", &one, 1, REG_BINARY);
    const Seen seen = NewFilter();
    EXPECT_FALSE(seen.page);
    EXPECT_EQ(seen.frameParser, 0u);
}

TEST_F(RegistrySwitchTest, ReadRegistryValueReportsTheErrorOfOpenOrQuery) {
    DWORD data = 0;
    EXPECT_NE(
        ReadRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvelan", "M4MuxShowPage", &data, sizeof data),
        ERROR_SUCCESS)
        << "no key";
    SetDword("M4MuxShowPage", 7);
    EXPECT_EQ(
        ReadRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvelan", "M4MuxShowPage", &data, sizeof data),
        ERROR_SUCCESS);
    EXPECT_EQ(data, 7u);
    // The key exists by now, so this error comes from the query and not from the open.
    EXPECT_NE(ReadRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvelan", "Missing", &data, sizeof data),
              ERROR_SUCCESS);
    // The first four bytes alone would read as 1. The filter check at the end shows that such a
    // value is refused, not shortened into a switch that is on.
    const BYTE eight[8] = {1};
    SetValue("M4MuxShowPage", eight, 8, REG_BINARY);
    EXPECT_NE(
        ReadRegistryValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvelan", "M4MuxShowPage", &data, sizeof data),
        ERROR_SUCCESS)
        << "data longer than the buffer";
    EXPECT_FALSE(NewFilter().page);
}

TEST_F(RegistrySwitchTest, SwitchesComeFromTheRegFileNamedByQvmRegistry) {
    const auto path =
        std::filesystem::temp_directory_path() /
        ("qvm_switches_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".reg");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the reload reads it.
    std::ofstream(path) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvelan]\n"
                           "\"M4MuxShowPage\"=dword:00000001\n\"M4MuxDisableFP\"=dword:00000001\n";
    setenv("QVM_REGISTRY", path.c_str(), 1);
    QvmReloadRegistry();
    const Seen seen = NewFilter();
    // Cleaned up ahead of the checks, so that a failure leaves neither the variable nor the file
    // behind.
    unsetenv("QVM_REGISTRY");
    std::filesystem::remove(path);
    EXPECT_TRUE(seen.page);
    EXPECT_EQ(seen.frameParser, 0u);
}

}  // namespace
