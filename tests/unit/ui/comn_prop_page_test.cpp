// The page against a fake IQVM4MUXER: what activation shows, what the user's changes do, and what Apply
// sends and reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_harness.h"

namespace {

using Strings = std::vector<std::string>;

// The muxer is declared before ui, so ui is destroyed first and a page that is still connected can
// release a fake that still exists. Tests that loop over cases create a fresh pair for each case
// instead.
class PageTest : public ::testing::Test {
  protected:
    // A failed assertion in a helper leaves only the helper; the calling test carries on.
    void Open() { ASSERT_EQ(ui.Open(&muxer), S_OK); }
    FakeMuxer muxer;
    PageHarness ui;
};

TEST_F(PageTest, ConnectNeedsTheControlInterfaceAndDisconnectReleasesIt) {
    EXPECT_EQ(ui.Page()->OnConnect(nullptr), E_POINTER);
    // With the interface withheld, the failed connection must not leave a reference behind.
    muxer.offerMuxer = false;
    EXPECT_EQ(ui.Page()->OnConnect(&muxer), E_NOINTERFACE);
    EXPECT_EQ(muxer.refs, 0);

    muxer.offerMuxer = true;
    ASSERT_EQ(ui.Page()->OnConnect(&muxer), S_OK);
    EXPECT_EQ(muxer.refs, 1);
    EXPECT_EQ(ui.Page()->OnDisconnect(), S_OK);
    EXPECT_EQ(muxer.refs, 0);
    // Without a filter there is nothing to show or to apply.
    const RECT rect{0, 0, 10, 10};
    // With no filter connected, activation fails before a dialog exists, and Apply fails with a
    // pointer error instead of calling through a null interface.
    EXPECT_EQ(ui.Frame()->Activate(nullptr, &rect, FALSE), E_OUTOFMEMORY);
    EXPECT_EQ(ui.Dialog(), nullptr);
    EXPECT_EQ(ui.Page()->OnApplyChanges(), E_POINTER);
}

// Uses a suite name of its own because googletest does not allow TEST and TEST_F in one suite, and
// this test needs the page to end before the fake does.
TEST(PageLifetime, APageReleasedWhileConnectedLetsTheFilterGo) {
    FakeMuxer muxer;
    {
        // The block ends the harness without the test calling OnDisconnect, so the reference taken
        // by OnConnect has to be dropped as the harness and its page go away.
        PageHarness ui;
        ASSERT_EQ(ui.Page()->OnConnect(&muxer), S_OK);
        EXPECT_EQ(muxer.refs, 1);
    }
    EXPECT_EQ(muxer.refs, 0);
}

TEST_F(PageTest, ActivationListsTheSupportedTypesAndSelectsTheCurrentOne) {
    // The mask has one bit per file type and the list follows the bits upwards: 0x05 is 0x01 plus
    // 0x04, giving 3GPP and MP4. The flag is the single bit of the current type.
    struct Case {
        DWORD mask;
        DWORD flag;
        Strings items;
        std::string selected;
    };
    const Case cases[] = {
        {0x3F, 0x04, {"3GPP", "MP4 (PSP)", "MP4", "MP4 (iPod)", "MP4 (XAVCS)", "MP4 (360)"}, "MP4"},
        {0x3F, 0x20, {"3GPP", "MP4 (PSP)", "MP4", "MP4 (iPod)", "MP4 (XAVCS)", "MP4 (360)"}, "MP4 (360)"},
        {0x05, 0x01, {"3GPP", "MP4"}, "3GPP"},
        // A type the mask leaves out, or none at all, selects nothing ("Unknown" is never listed).
        {0x05, 0x02, {"3GPP", "MP4"}, "<none>"},
        {0x3F, 0x00, {"3GPP", "MP4 (PSP)", "MP4", "MP4 (iPod)", "MP4 (XAVCS)", "MP4 (360)"}, "<none>"},
    };
    for (const Case& c : cases) {
        FakeMuxer fake;
        fake.mask = c.mask;
        fake.flag = c.flag;
        PageHarness page;
        ASSERT_EQ(page.Open(&fake), S_OK);
        EXPECT_EQ(page.Items(), c.items) << c.mask;
        EXPECT_EQ(page.Selected(), c.selected) << c.flag;
        EXPECT_FALSE(page.Dirty()) << "filling the fields is no user change";
    }
}

TEST_F(PageTest, ActivationShowsInterleaveModeAndKilobitsTruncated) {
    // The two boxes show one number: 1 checks control, 2 checks full and 0 leaves both clear.
    struct Case {
        DWORD mode;
        bool control;
        bool full;
    };
    for (const Case c : {Case{0, false, false}, Case{1, true, false}, Case{2, false, true}}) {
        FakeMuxer fake;
        fake.interleaveMode = c.mode;
        // Division by 1000 drops the remainder, so 1999999 shows as 1999 and 999 as 0. The largest
        // 32-bit value shows as 4294967, which a signed reading would turn negative.
        fake.bitrates = {1999999, 1500000, 999, 4294967295u, 0, 0};
        PageHarness page;
        ASSERT_EQ(page.Open(&fake), S_OK);
        EXPECT_EQ(page.Checked(IDC_INTERLEAVE_CONTROL), c.control) << c.mode;
        EXPECT_EQ(page.Checked(IDC_INTERLEAVE_FULL), c.full) << c.mode;
        EXPECT_EQ(page.Text(IDC_VIDEO_AVG), "1999");
        EXPECT_EQ(page.Text(IDC_VIDEO_MAX), "1500");
        EXPECT_EQ(page.Text(IDC_AUDIO_AVG), "0");
        EXPECT_EQ(page.Text(IDC_AUDIO_MAX), "4294967");
    }
}

TEST_F(PageTest, PspFieldsAreShownAndEnabledOnlyForPsp) {
    muxer.flag = M4MuxFileTypePsp;
    muxer.description = OLESTR("Holiday \u00e9t\u00e9");
    // The fields are year, month, day, hour, minute and second. Small values show the padding:
    // four digits for the year and two for the rest.
    muxer.dateTime = {7, 3, 9, 0, 5, 59};
    Open();
    for (int id : kPspEditIds) EXPECT_TRUE(ui.Enabled(id)) << id;
    EXPECT_EQ(ui.Text(IDC_DESCRIPTION), "Holiday \u00e9t\u00e9");
    const Strings shown = {ui.Text(IDC_YEAR), ui.Text(IDC_MONTH),  ui.Text(IDC_DAY),
                           ui.Text(IDC_HOUR), ui.Text(IDC_MINUTE), ui.Text(IDC_SECOND)};
    EXPECT_EQ(shown, (Strings{"0007", "03", "09", "00", "05", "59"}));
    EXPECT_FALSE(ui.Enabled(IDC_VIDEO_MAX)) << "the video maximum is derived, never typed";

    // A filter of another type may still hold a description; the page must leave the field empty
    // and disabled.
    FakeMuxer mp4;
    mp4.description = OLESTR("not shown");
    PageHarness other;
    ASSERT_EQ(other.Open(&mp4), S_OK);
    for (int id : kPspEditIds) EXPECT_FALSE(other.Enabled(id)) << id;
    EXPECT_EQ(other.Text(IDC_DESCRIPTION), "");
}

TEST_F(PageTest, PickingPspEnablesItsFieldsAndPickingMp4DisablesThem) {
    Open();
    ui.Pick("MP4 (PSP)");
    for (int id : kPspEditIds) EXPECT_TRUE(ui.Enabled(id)) << id;
    EXPECT_TRUE(ui.Dirty());
    // The pick reports exactly one status change to the site.
    EXPECT_EQ(ui.site.statusChanges, (std::vector<DWORD>{PROPPAGESTATUS_DIRTY}));
    ui.Pick("MP4");
    for (int id : kPspEditIds) EXPECT_FALSE(ui.Enabled(id)) << id;
    EXPECT_TRUE(muxer.calls.empty()) << "nothing reaches the filter before Apply";
}

TEST_F(PageTest, LeavingTheVideoAverageDerivesTheMaximum) {
    // The maximum is twice the average, capped at 1500: 749 gives 1498, 750 reaches the cap
    // exactly and 800 would give 1600. Text is read up to the first character that is not a digit,
    // so 12kb counts as 12 and abc as 0.
    struct Case {
        const char* typed;
        const char* maximum;
    };
    const Case cases[] = {
        {"800", "1500"},
        {"500", "1000"},
        {"750", "1500"},
        {"749", "1498"},
        {"0", "0"},
        {"abc", "0"},
        {"12kb", "24"},
        // The arithmetic is unsigned: a negative average doubles to a huge value and is capped.
        {"-1", "1500"},
    };
    Open();
    for (const Case& c : cases) {
        ui.Type(IDC_VIDEO_AVG, c.typed);
        EXPECT_EQ(ui.Text(IDC_VIDEO_MAX), "0") << "only leaving the field derives it";
        ui.Leave(IDC_VIDEO_AVG);
        EXPECT_EQ(ui.Text(IDC_VIDEO_MAX), c.maximum) << c.typed;
        // Puts the field back to 0, since the next round first checks that typing alone leaves it
        // at 0.
        SetDlgItemTextA(ui.Dialog(), IDC_VIDEO_MAX, "0");
    }
}

TEST_F(PageTest, EveryUserChangeMarksThePageDirtyAndTellsTheSite) {
    struct Case {
        int id;
        WORD code;
        bool dirties;
    };
    std::vector<Case> cases;
    for (int id : {IDC_AUDIO_MAX, IDC_DESCRIPTION, IDC_AUDIO_AVG, IDC_VIDEO_MAX, IDC_VIDEO_AVG, IDC_YEAR,
                   IDC_MONTH, IDC_DAY, IDC_HOUR, IDC_MINUTE, IDC_SECOND}) {
        cases.push_back({id, EN_CHANGE, true});
        // Gaining the focus changes no value, so it must not mark the page.
        cases.push_back({id, EN_SETFOCUS, false});
    }
    cases.push_back({IDC_INTERLEAVE_CONTROL, BN_CLICKED, true});
    cases.push_back({IDC_INTERLEAVE_FULL, BN_CLICKED, true});
    cases.push_back({IDC_FILE_TYPE, CBN_SELCHANGE, true});
    // Leaving the video average recomputes the maximum, but the notification itself is not counted
    // as a change.
    cases.push_back({IDC_VIDEO_AVG, EN_KILLFOCUS, false});
    for (const Case& c : cases) {
        // A new page is needed for each case, as a page already dirty would hide whether this
        // notification had an effect.
        FakeMuxer fake;
        PageHarness page;
        ASSERT_EQ(page.Open(&fake), S_OK);
        page.Notify(c.id, c.code);
        EXPECT_EQ(page.Dirty(), c.dirties) << c.id << " code " << c.code;
        EXPECT_EQ(page.site.statusChanges.size(), c.dirties ? 1u : 0u) << c.id << " code " << c.code;
    }
}

// Both boxes can be checked at once, and control then wins: the mode sent is 1. After Apply the
// page is filled again from the filter, so the full box ends up cleared in that case.
TEST_F(PageTest, ApplySendsTheTypedValuesInBitsPerSecondWithTheInterleaveChoice) {
    struct Case {
        bool control;
        bool full;
        DWORD sent;
    };
    for (const Case c :
         {Case{false, false, 0}, Case{true, false, 1}, Case{false, true, 2}, Case{true, true, 1}}) {
        FakeMuxer fake;
        PageHarness page;
        ASSERT_EQ(page.Open(&fake), S_OK);
        page.Pick("3GPP");
        page.Type(IDC_VIDEO_AVG, "900");
        page.Type(IDC_VIDEO_MAX, "1400");
        page.Type(IDC_AUDIO_AVG, "96");
        // Text without leading digits is sent as 0; it does not stop Apply.
        page.Type(IDC_AUDIO_MAX, "x");
        page.SetCheck(IDC_INTERLEAVE_CONTROL, c.control);
        page.SetCheck(IDC_INTERLEAVE_FULL, c.full);
        EXPECT_EQ(page.Apply(), S_OK);
        EXPECT_EQ(fake.fileTypeSent, DWORD{M4MuxFileType3gpp});
        EXPECT_EQ(fake.bitrateSent.dwVideoAvgBitrate, 900000u);
        EXPECT_EQ(fake.bitrateSent.dwVideoMaxBitrate, 1400000u);
        EXPECT_EQ(fake.bitrateSent.dwAudioAvgBitrate, 96000u);
        EXPECT_EQ(fake.bitrateSent.dwAudioMaxBitrate, 0u);
        // The page sends 1 here with its rates, and dwReserved2 carries the interleave mode.
        EXPECT_EQ(fake.bitrateSent.dwReserved1, 1u);
        EXPECT_EQ(fake.bitrateSent.dwReserved2, c.sent);
        EXPECT_EQ(fake.calls, (Strings{"SetFileType", "SetBitrate"})) << "no description outside PSP";
        EXPECT_FALSE(page.Dirty());
        EXPECT_TRUE(page.Boxes().empty());
        // The boxes show what the filter now holds.
        EXPECT_EQ(page.Checked(IDC_INTERLEAVE_CONTROL), c.sent == 1);
        EXPECT_EQ(page.Checked(IDC_INTERLEAVE_FULL), c.sent == 2);
    }
}

// Apply refills the page even when both setters are refused. Otherwise the user would keep seeing
// values that the filter does not hold.
TEST_F(PageTest, ApplyShowsWhatTheFilterHoldsAfterwards) {
    muxer.bitrates = {0, 0, 0, 0, 0, 0};
    Open();
    // Values derived by the filter after the page was filled (the graph ran meanwhile); the filter now
    // refuses changes.
    muxer.bitrates = {1000000, 1500000, 131072, 256000, 0, 0};
    muxer.interleaveMode = 1;
    muxer.flag = M4MuxFileTypeIpod;
    muxer.setFileTypeResult = E_ACCESSDENIED;
    muxer.setBitrateResult = E_ACCESSDENIED;
    // This enables the description field. It is disabled again below because the refill finds the
    // iPod type in the filter.
    ui.Pick("MP4 (PSP)");
    EXPECT_EQ(ui.Apply(), E_ACCESSDENIED);
    EXPECT_EQ(ui.Selected(), "MP4 (iPod)");
    EXPECT_FALSE(ui.Enabled(IDC_DESCRIPTION));
    EXPECT_EQ(ui.Text(IDC_VIDEO_AVG), "1000");
    EXPECT_EQ(ui.Text(IDC_VIDEO_MAX), "1500");
    // 131072 divided by 1000 is 131, with the remainder dropped as on activation.
    EXPECT_EQ(ui.Text(IDC_AUDIO_AVG), "131");
    EXPECT_EQ(ui.Text(IDC_AUDIO_MAX), "256");
    EXPECT_TRUE(ui.Checked(IDC_INTERLEAVE_CONTROL));
    EXPECT_FALSE(ui.Checked(IDC_INTERLEAVE_FULL));
    EXPECT_TRUE(ui.Dirty()) << "a refused Apply leaves the page dirty";
}

TEST_F(PageTest, ApplyNamesEachBitrateRefusal) {
    // The box text depends on the exact result code, and codes without a message of their own
    // share the unknown error text.
    struct Case {
        HRESULT result;
        Strings boxes;
    };
    const Case cases[] = {
        {S_OK, {}},
        {E_ACCESSDENIED, {"Common|Fail to set bitrate, graph is running !!"}},
        {S_FALSE, {"Common|Fail to set bitrate!"}},
        {E_INVALIDARG, {"Common|Invalid parameter in dwReserved1!"}},
        {E_FAIL, {"Common|Unknown error!"}},
        {E_OUTOFMEMORY, {"Common|Unknown error!"}},
    };
    for (const Case& c : cases) {
        FakeMuxer fake;
        fake.setBitrateResult = c.result;
        PageHarness page;
        ASSERT_EQ(page.Open(&fake), S_OK);
        page.Type(IDC_AUDIO_AVG, "64");
        EXPECT_EQ(page.Apply(), c.result);
        EXPECT_EQ(page.Boxes(), c.boxes) << std::hex << c.result;
        // S_FALSE is a success code by the COM rule: its box is shown and Apply returns it, yet
        // the page becomes clean. Testing for anything other than S_OK would give a different
        // outcome.
        EXPECT_EQ(page.Dirty(), FAILED(c.result)) << std::hex << c.result;
    }
}

// A refused file type does not end Apply. SetBitrate is still called, and its success must not
// replace the earlier failure in the return value or clear the dirty flag.
TEST_F(PageTest, ApplyNamesAFileTypeRefusalAndStaysDirtyEvenWhenTheBitratesAreTaken) {
    struct Case {
        HRESULT result;
        Strings boxes;
    };
    const Case cases[] = {
        {E_ACCESSDENIED, {"Common|Fail to set filetype, graph is running !!"}},
        {E_INVALIDARG, {"Common|Fail to set filetype!"}},
    };
    for (const Case& c : cases) {
        FakeMuxer fake;
        fake.setFileTypeResult = c.result;
        PageHarness page;
        ASSERT_EQ(page.Open(&fake), S_OK);
        page.Pick("3GPP");
        EXPECT_EQ(page.Apply(), c.result);
        EXPECT_EQ(fake.calls, (Strings{"SetFileType", "SetBitrate"}));
        EXPECT_EQ(page.Boxes(), c.boxes);
        EXPECT_TRUE(page.Dirty()) << "the file type was not taken";
        EXPECT_EQ(page.Selected(), "MP4") << "the combo shows the filter's type again";
    }
}

TEST_F(PageTest, ApplyForPspSendsDescriptionAndDateAndShowsWhatTheFilterKept) {
    Open();
    ui.Pick("MP4 (PSP)");
    ui.TypeWide(IDC_DESCRIPTION, OLESTR("Caf\u00e9 \u6771\u4eac"));
    ui.Type(IDC_YEAR, "2024");
    ui.Type(IDC_MONTH, "2");
    ui.Type(IDC_DAY, "29");
    ui.Type(IDC_HOUR, "23");
    // Parsing stops at the x, so the 7 behind it is never reached.
    ui.Type(IDC_MINUTE, "x7");
    ui.Type(IDC_SECOND, "70000");
    EXPECT_EQ(ui.Apply(), S_OK);
    EXPECT_EQ(muxer.calls, (Strings{"SetFileType", "SetBitrate", "SetDescription"}));
    EXPECT_EQ(muxer.descriptionSent, u"Caf\u00e9 \u6771\u4eac");
    EXPECT_EQ(muxer.dateTimeSent.year, 2024);
    EXPECT_EQ(muxer.dateTimeSent.month, 2);
    EXPECT_EQ(muxer.dateTimeSent.day, 29);
    EXPECT_EQ(muxer.dateTimeSent.hour, 23);
    EXPECT_EQ(muxer.dateTimeSent.minute, 0) << "unreadable text counts as 0";
    // The date fields are 16 bits wide, so 70000 loses 65536 and becomes 4464. No range check on
    // the page rejects it.
    EXPECT_EQ(muxer.dateTimeSent.second, static_cast<WORD>(70000));
    EXPECT_EQ(ui.Text(IDC_SECOND), "4464") << "the field shows the 16-bit value the filter kept";
    // The field was typed as 2. The padded form shows that it was written again from the filter's
    // value.
    EXPECT_EQ(ui.Text(IDC_MONTH), "02");
    EXPECT_TRUE(ui.Boxes().empty());
}

// The edit field is given 300 units, but Apply passes on just the first 254 and still succeeds.
// The limit counts UTF-16 units, not bytes.
TEST_F(PageTest, ApplyForPspReadsAtMost254UnitsOfDescription) {
    Open();
    ui.Pick("MP4 (PSP)");
    const std::basic_string<WCHAR> longText(300, static_cast<WCHAR>('d'));
    ui.TypeWide(IDC_DESCRIPTION, longText.c_str());
    EXPECT_EQ(ui.Apply(), S_OK);
    EXPECT_EQ(muxer.descriptionSent, std::u16string(254, u'd'));
}

// The type and the rates are accepted here, so the single box and the returned code come from
// SetDescription, the last of the three calls.
TEST_F(PageTest, ApplyNamesADescriptionRefusalAfterTheOthers) {
    struct Case {
        HRESULT result;
        Strings boxes;
    };
    const Case cases[] = {
        {E_ACCESSDENIED, {"Common|Fail to set file description, graph is running !!"}},
        {E_INVALIDARG, {"Common|Fail to set file description!"}},
    };
    for (const Case& c : cases) {
        FakeMuxer fake;
        // The filter is already of the PSP type when the page opens, so the description can be
        // typed without picking a type first.
        fake.flag = M4MuxFileTypePsp;
        fake.setDescriptionResult = c.result;
        fake.description = OLESTR("kept");
        PageHarness page;
        ASSERT_EQ(page.Open(&fake), S_OK);
        page.TypeWide(IDC_DESCRIPTION, OLESTR("new"));
        EXPECT_EQ(page.Apply(), c.result);
        EXPECT_EQ(page.Boxes(), c.boxes);
        // The typed text is replaced by the filter's own, as with the other fields after a
        // refusal.
        EXPECT_EQ(page.Text(IDC_DESCRIPTION), "kept");
        EXPECT_TRUE(page.Dirty());
    }
}

// The counterpart of the description refusal: a failure in the middle call has to outlast the
// success of the call after it.
TEST_F(PageTest, ABitrateRefusalIsReturnedEvenWhenTheDescriptionIsTaken) {
    muxer.flag = M4MuxFileTypePsp;
    muxer.setBitrateResult = E_INVALIDARG;
    Open();
    ui.Type(IDC_VIDEO_AVG, "1");
    EXPECT_EQ(ui.Apply(), E_INVALIDARG);
    EXPECT_EQ(muxer.calls, (Strings{"SetFileType", "SetBitrate", "SetDescription"}));
    EXPECT_EQ(ui.Boxes(), (Strings{"Common|Invalid parameter in dwReserved1!"}));
    EXPECT_TRUE(ui.Dirty());
}

TEST_F(PageTest, DeactivationKeepsTheFilterAndHelpIsNotImplemented) {
    Open();
    // Deactivation ends only the display. The reference taken on connection stays until
    // OnDisconnect or the end of the page.
    EXPECT_EQ(ui.Frame()->Deactivate(), S_OK);
    EXPECT_EQ(muxer.refs, 1);
    EXPECT_EQ(ui.Frame()->Help(nullptr), E_NOTIMPL);
    EXPECT_EQ(ui.Frame()->TranslateAccelerator(nullptr), E_NOTIMPL);
}

}  // namespace
