// The page on the real filter: what a user sees and changes while the filter is stopped and while its
// graph runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/isommf.h"
#include "page_harness.h"
#include "support/peer_filters.h"

namespace {

using Strings = std::vector<std::string>;

// Holds the filter and the page as raw pointers because TearDown must end them in a fixed order,
// while the peer filters in peers are still alive.
class PageOnFilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        HRESULT hr = E_FAIL;
        filter = static_cast<CISOMMF*>(CISOMMF::CreateInstance(nullptr, &hr));
        ASSERT_NE(filter, nullptr);
        ASSERT_EQ(hr, S_OK);
        // This is the test's own reference, given back by NonDelegatingRelease in TearDown.
        filter->NonDelegatingAddRef();
        ui = new PageHarness;
        ASSERT_EQ(ui->Open(static_cast<IQVM4MUXER*>(filter)), S_OK);
    }
    void TearDown() override {
        // The page goes first, while the filter it is connected to still exists. If SetUp failed
        // early, ui is null and the delete does nothing.
        delete ui;
        if (filter == nullptr) return;
        filter->Stop();
        // Walks the input pins until the filter returns null, so the number of pins need not be
        // known here.
        for (int i = 0; filter->InputPinAt(i) != nullptr; ++i) DisconnectBothSides(filter->InputPinAt(i));
        filter->NonDelegatingRelease();
    }

    DWORD FileType() {
        DWORD flag = 0;
        EXPECT_EQ(filter->GetFileType(&flag), S_OK);
        return flag;
    }
    BitrateRecord Bitrates() {
        BitrateRecord record{};
        // Set before the query to 1, the same value the page sends along with its rates. The
        // interleave mode is read from dwReserved2.
        record.dwReserved1 = 1;
        EXPECT_EQ(filter->GetBitrate(&record), S_OK);
        return record;
    }

    CISOMMF* filter = nullptr;
    PageHarness* ui = nullptr;
    PeerSet peers;
};

TEST_F(PageOnFilterTest, ANewFilterShowsMp4WithFullInterleaving) {
    EXPECT_EQ(ui->Selected(), "MP4");
    EXPECT_EQ(ui->Items().size(), 6u);
    EXPECT_TRUE(ui->Checked(IDC_INTERLEAVE_FULL));
    EXPECT_FALSE(ui->Checked(IDC_INTERLEAVE_CONTROL));
    EXPECT_EQ(ui->Text(IDC_VIDEO_AVG), "0");
}

// Both setters are tried even though the first is refused, so two boxes appear. The page is then
// refilled from the filter, which discards the typed 2000 and the cleared box.
TEST_F(PageOnFilterTest, ApplyWhileRunningNamesBothRefusalsInOrderAndShowsTheFilterUnchanged) {
    auto* video = new PeerSource(MakeType(MEDIATYPE_Video, MEDIASUBTYPE_QVM4_H264));
    peers.Keep(video);
    ASSERT_EQ(video->pin.Connect(filter->GetPin(0), &video->pin.type), S_OK);
    ASSERT_EQ(filter->Run(0), S_OK);

    ui->Pick("3GPP");
    ui->Type(IDC_VIDEO_AVG, "2000");
    ui->SetCheck(IDC_INTERLEAVE_FULL, false);
    EXPECT_EQ(ui->Apply(), E_ACCESSDENIED);
    EXPECT_EQ(ui->Boxes(), (Strings{"Common|Fail to set filetype, graph is running !!",
                                    "Common|Fail to set bitrate, graph is running !!"}));
    EXPECT_EQ(FileType(), DWORD{M4MuxFileTypeMp4});
    EXPECT_EQ(ui->Selected(), "MP4");
    EXPECT_TRUE(ui->Checked(IDC_INTERLEAVE_FULL));
    // The page was filled before the run; what it shows now are the rates the filter derived from the
    // connected video format (1,000,000 bit/s; maximum twice that, capped at 1,500,000).
    EXPECT_EQ(ui->Text(IDC_VIDEO_AVG), "1000");
    EXPECT_EQ(ui->Text(IDC_VIDEO_MAX), "1500");
    EXPECT_TRUE(ui->Dirty());

    ASSERT_EQ(filter->Stop(), S_OK);
    // The type has to be picked again because the refused Apply put the combo back to MP4.
    ui->Pick("3GPP");
    EXPECT_EQ(ui->Apply(), S_OK) << "the same page applies once the graph has stopped";
    EXPECT_EQ(FileType(), DWORD{M4MuxFileType3gpp});
    EXPECT_TRUE(ui->Boxes().empty());
}

TEST_F(PageOnFilterTest, BothInterleaveBoxesClearedSetsInterleaveModeZero) {
    ASSERT_EQ(Bitrates().dwReserved2, 2u) << "MP4 starts with full interleaving";
    ui->SetCheck(IDC_INTERLEAVE_FULL, false);
    ASSERT_FALSE(ui->Checked(IDC_INTERLEAVE_CONTROL));
    EXPECT_EQ(ui->Apply(), S_OK);
    EXPECT_EQ(Bitrates().dwReserved2, 0u);
    // The mode is read twice, through the bitrate record and from the filter's own settings, to
    // show that the stored value changed.
    EXPECT_EQ(filter->Settings().interleaveMode, 0u);
    EXPECT_FALSE(ui->Checked(IDC_INTERLEAVE_FULL));
    EXPECT_TRUE(ui->Boxes().empty());
}

TEST_F(PageOnFilterTest, PspTypeDescriptionAndRatesReachTheFilter) {
    ui->Pick("MP4 (PSP)");
    ui->Type(IDC_VIDEO_AVG, "800");
    // Leaving the field derives the maximum: twice 800 is 1600, capped at 1500 kbit/s, which Apply
    // sends as 1500000.
    ui->Leave(IDC_VIDEO_AVG);
    ui->Type(IDC_AUDIO_AVG, "128");
    ui->TypeWide(IDC_DESCRIPTION, OLESTR("Trip"));
    ui->Type(IDC_YEAR, "2023");
    ui->Type(IDC_MONTH, "12");
    ui->Type(IDC_DAY, "31");
    EXPECT_EQ(ui->Apply(), S_OK);

    EXPECT_EQ(FileType(), DWORD{M4MuxFileTypePsp});
    const BitrateRecord rates = Bitrates();
    EXPECT_EQ(rates.dwVideoAvgBitrate, 800000u);
    EXPECT_EQ(rates.dwVideoMaxBitrate, 1500000u);
    EXPECT_EQ(rates.dwAudioAvgBitrate, 128000u);
    const WCHAR* text = nullptr;
    MuxDateTime when{};
    ASSERT_EQ(filter->GetDescription(&text, &when), S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"Trip");
    EXPECT_EQ(when.year, 2023);
    EXPECT_EQ(when.month, 12);
    EXPECT_EQ(when.day, 31);
    // No hour was typed, so it is zero and appears padded to two digits.
    EXPECT_EQ(ui->Text(IDC_HOUR), "00");
    EXPECT_FALSE(ui->Dirty());
}

}  // namespace
