/*
 * Pins down the bytes of the movie header and its metadata boxes by comparing sizes and big-endian
 * fields at fixed offsets with numbers worked out by hand. The first tests call the clock,
 * metadata, mvhd and placement functions on their own. The last two build a complete header from
 * hand-filled stream states, which the shared helper first plans and then writes, and look boxes
 * up in the walked tree. That walk also fails the test when a box does not fit its parent, so
 * sizes are checked even where no field is compared. No media is written, so offsets beyond 4 GiB
 * cost nothing.
 */
#include "iso/movie_box.h"

#include <gtest/gtest.h>

#include "iso/file_profile.h"
#include "iso_test_support.h"

namespace {

TEST(Clock, SecondsSince1904) {
    EXPECT_EQ(SecondsSince1904({1904, 1, 1, 0, 0, 0}), 0u);
    // A date before the epoch gives 0 instead of wrapping round to a huge unsigned value.
    EXPECT_EQ(SecondsSince1904({1903, 12, 31, 23, 59, 59}), 0u);
    EXPECT_EQ(SecondsSince1904({1904, 3, 1, 0, 0, 1}), (31u + 29) * 86400 + 1);  // 1904 is a leap year
    // 2000 is a leap year by the 400 rule: March 1st comes 29 days after February 1st.
    EXPECT_EQ(SecondsSince1904({2000, 3, 1, 0, 0, 0}) - SecondsSince1904({2000, 2, 1, 0, 0, 0}), 29u * 86400);
    // 2100 is divisible by 4 but not by 400, so its February has 28 days; a plain
    // every-fourth-year rule would pass the other cases and fail here.
    EXPECT_EQ(SecondsSince1904({1900 + 200, 3, 1, 0, 0, 0}) - SecondsSince1904({2100, 2, 1, 0, 0, 0}),
              28u * 86400);
    // 66 years hold 17 leap days, so 66 * 365 + 17 = 24107 days of 86400 seconds.
    EXPECT_EQ(SecondsSince1904({1970, 1, 1, 0, 0, 0}), 2082844800u);  // the Unix epoch
    EXPECT_EQ(SecondsSince1904({2010, 7, 4, 5, 6, 7}), 2082844800u + 1278219967u);
}

TEST(PspMetadata, LayoutAndDescription) {
    const auto box = BuildPspMetadata({2021, 3, 4, 5, 6, 7}, u"abc");
    ASSERT_EQ(box.size(), 162u);
    EXPECT_EQ(Be32(box.data()), 162u);
    // The sizes chain to the end of the box: 24 + 138 = 162. After a 10-byte MTDT header the four
    // entries take 12, 42, 50 and 24 bytes, starting at 34, 46, 88 and 138, so a wrong length in
    // one shifts all that follow it.
    EXPECT_EQ(Be32(box.data() + 24), 138u);  // MTDT
    EXPECT_EQ(Be16(box.data() + 32), 4u);
    EXPECT_EQ(Be16(box.data() + 138), 24u);  // last entry
    EXPECT_EQ(Slice(box, 154, 8), Hex({0, 'a', 0, 'b', 0, 'c', 0, 0}));
    std::string date;
    // Text is stored as 16-bit big-endian units, so 19 characters take 38 bytes from 98; with the
    // two-byte terminator the entry ends at 138, where the last one begins.
    for (int i = 0; i < 19; ++i) date += static_cast<char>(Be16(box.data() + 98 + 2 * i));
    EXPECT_EQ(date, "2021/03/04 05:06:07");
    EXPECT_EQ(Slice(box, 88, 10), Hex({0, 0x32, 0, 0, 0, 3, 0x55, 0xC4, 0, 1}));
    EXPECT_EQ(Slice(box, 46, 10), Hex({0, 0x2A, 0, 0, 0, 4, 0x15, 0xC7, 0, 1}));
    EXPECT_EQ(Be16(box.data() + 56), 'Q');
}

TEST(PspMetadata, DateFieldsKeepTheirWidth) {
    const auto box = BuildPspMetadata({12345, 123, 4, 5, 6, 7}, u"");
    std::string date;
    for (int i = 0; i < 19; ++i) date += static_cast<char>(Be16(box.data() + 98 + 2 * i));
    // Year 12345 and month 123 are cut to their leading digits, 1234 and 12. The date must stay 19
    // characters long because the entry around it has a fixed size. The empty description then
    // saves the six bytes of "abc": 162 - 6 = 156.
    EXPECT_EQ(date, "1234/12/04 05:06:07");
    EXPECT_EQ(box.size(), 156u);
}

TEST(PspMetadata, YearZeroTakesTheClockAndKeepsIt) {
    CalendarTime setting;
    const CalendarTime now{2026, 12, 22, 15, 16, 17};
    const CalendarTime used = ResolvePspDate(setting, now);
    EXPECT_EQ(used.year, 2026u);
    // The clock's value is also stored in the setting passed in, so a later call with the same
    // setting finds a nonzero year and returns the same date.
    EXPECT_EQ(setting.minute, 16u);
    CalendarTime fixed{2010, 7, 4, 5, 6, 7};
    EXPECT_EQ(ResolvePspDate(fixed, now).year, 2010u);
}

TEST(XavcMetadata, FixedImage) {
    const auto box = BuildXavcMetadata();
    ASSERT_EQ(box.size(), 88u);
    EXPECT_EQ(Slice(box, 24, 22), Hex({0,    0, 0, 0x40, 'M',  'T',  'D',  'T', 0, 2,    0,
                                       0x0C, 0, 0, 0,    0x0B, 0x55, 0xC4, 0,   0, 0x02, 0x1C}));
    EXPECT_EQ(Slice(box, 84, 4), Hex({0, 'x', 0, 0}));
}

TEST(UserData, CameraAndTags) {
    const auto camera = BuildCameraUdta();
    ASSERT_EQ(camera.size(), 95u);
    // Each text item has a 12-byte head whose length field counts only the text: 0x1A - 12 = 0x0E
    // and 0x3D - 12 = 0x31. The items fill the box exactly, 8 + 26 + 61 = 95, and the closing zero
    // is counted in the second text.
    EXPECT_EQ(Slice(camera, 8, 12), Hex({0, 0, 0, 0x1A, 0xA9, 'f', 'm', 't', 0, 0x0E, 0, 0}));
    EXPECT_EQ(Slice(camera, 34, 12), Hex({0, 0, 0, 0x3D, 0xA9, 'i', 'n', 'f', 0, 0x31, 0, 0}));
    EXPECT_EQ(camera[94], 0);

    TagsInfo tags;
    const char title[] = "Hi";
    std::memcpy(tags.text[TagsInfo::kTitle].data(), title, sizeof title);
    tags.text[TagsInfo::kArtist].fill('x');  // no terminator: written empty
    tags.trackNumber = 7;
    const auto udta = BuildTagsUdta(tags);
    // 62 bytes precede the first item. The title takes 24 bytes plus its two letters, without the
    // terminator, each of the five empty texts takes 24, and the track number 32, giving 240.
    ASSERT_EQ(udta.size(), 62u + 26 + 5 * 24 + 32);
    EXPECT_EQ(Be32(udta.data()), udta.size());
    EXPECT_EQ(Be32(udta.data() + 8), udta.size() - 8);    // meta
    EXPECT_EQ(Be32(udta.data() + 54), udta.size() - 54);  // ilst
    EXPECT_EQ(Slice(udta, 20, 12), Hex({0, 0, 0, 0x22, 'h', 'd', 'l', 'r', 0, 0, 0, 0}));
    EXPECT_EQ(Slice(udta, 62, 26), Hex({0,   0,   0,   26, 0xA9, 'n', 'a', 'm', 0, 0, 0, 18,  'd',
                                        'a', 't', 'a', 0,  0,    0,   1,   0,   0, 0, 0, 'H', 'i'}));
    EXPECT_EQ(Slice(udta, 88, 8), Hex({0, 0, 0, 24, 0xA9, 'A', 'R', 'T'}));
    // The track number sits between the text items, after the title and three empty ones: 62 + 26
    // + 72 = 160.
    const std::size_t trkn = 62 + 26 + 3 * 24;
    EXPECT_EQ(Slice(udta, trkn, 32),
              Hex({0, 0, 0, 0x20, 't', 'r', 'k', 'n', 0, 0, 0, 0x18, 'd', 'a', 't', 'a',
                   0, 0, 0, 0,    0,   0,   0,   0,   0, 0, 0, 7,    0,   0,   0,   0}));
    EXPECT_EQ(Slice(udta, trkn + 32 + 4, 4), Hex({0xA9, 'g', 'e', 'n'}));
    CheckBoxTree(udta);
}

TEST(Mvhd, VersionsAndFields) {
    // The largest 32-bit duration still fits version 0; one more, in the second call, forces
    // version 1. That widens both clock fields and the duration to 64 bits, adding 12 bytes and
    // moving the later fields.
    auto v0 = BuildMvhd({0x1DEADBEEFull, 0x1DEADBEEFull}, 90000, 0xFFFFFFFFu, 3);
    ASSERT_EQ(v0.size(), 108u);
    EXPECT_EQ(Be32(v0.data() + 12), 0xDEADBEEFu);
    EXPECT_EQ(Be32(v0.data() + 20), 90000u);
    EXPECT_EQ(Be32(v0.data() + 24), 0xFFFFFFFFu);
    EXPECT_EQ(Be32(v0.data() + 28), 0x00010000u);
    EXPECT_EQ(Be32(v0.data() + 60), 0x00010000u);  // matrix d
    EXPECT_EQ(Be32(v0.data() + 76), 0x40000000u);  // matrix w
    EXPECT_EQ(Be32(v0.data() + 104), 3u);
    auto v1 = BuildMvhd({0x1DEADBEEFull, 0x1DEADBEEFull}, 90000, 0x100000000ull, 3);
    ASSERT_EQ(v1.size(), 120u);
    EXPECT_EQ(v1[8], 1);
    EXPECT_EQ(Be64(v1.data() + 12), 0xDEADBEEFull);  // the clock stays 32-bit
    EXPECT_EQ(Be32(v1.data() + 28), 90000u);
    EXPECT_EQ(Be64(v1.data() + 32), 0x100000000ull);
    EXPECT_EQ(Be32(v1.data() + 116), 3u);
}

TEST(Placement, ReservedAreaOrEnd) {
    struct Case {
        bool reserve;
        std::uint64_t reserved, moov;
        bool inReserved;
        std::uint64_t moovOffset, freeOffset, freeSize, fileSize;
    };
    // The reserved area starts at 176 and the file so far ends at 100000, so a header placed
    // behind the media lengthens the file while one inside the area does not.
    const std::uint64_t start = 176, written = 100000;
    const Case cases[] = {
        {false, 0, 500, false, written, 0, 0, written + 500},
        {true, 1000, 500, true, start, start + 500, 500, written},
        {true, 1000, 1000, true, start, 0, 0, written},  // exact fit: nothing left over
        {true, 1000, 992, true, start, start + 992, 8, written},
        // 1..7 bytes would be left, or the header is too big: it goes behind the media data and the
        // reserved area becomes one free box.
        {true, 1000, 995, false, written, start, 1000, written + 995},
        {true, 1000, 4000, false, written, start, 1000, written + 4000},
    };
    for (const Case& c : cases) {
        const MovieHeaderPlacement p = PlaceMovieHeader(c.reserve, start, c.reserved, written, c.moov);
        EXPECT_EQ(p.inReservedArea, c.inReserved) << c.moov;
        EXPECT_EQ(p.moovOffset, c.moovOffset) << c.moov;
        EXPECT_EQ(p.freeSize, c.freeSize) << c.moov;
        // The offset of the free box matters only when there is one, so it is left unchecked for
        // size 0.
        if (c.freeSize) {
            EXPECT_EQ(p.freeOffset, c.freeOffset) << c.moov;
        }
        EXPECT_EQ(p.fileSize, c.fileSize) << c.moov;
    }
    EXPECT_EQ(FreeBoxHeader(500), Hex({0, 0, 0x01, 0xF4, 'f', 'r', 'e', 'e'}));
}

// A recording of more than 4 GiB and more than 2^32 movie units, described without writing its media.
TEST(MovieBox, FourGigabytePaths) {
    auto v = MakeTrack(StreamKind::kH264, 30000);
    v->width = 1280;
    v->height = 720;
    const std::uint64_t frame = 333667;
    AddSample(*v, 1000, 0, frame, 1, 60);
    // The duration alone passes 32 bits in both timescales: about 5.18 billion units at 30000 and
    // 15.55 billion at 90000. The chunk offset does so separately, which is what calls for co64.
    AddSample(*v, 1000, frame, 48ull * 3600 * 10000000, 0, 0x180000000ull);  // 48 h, past 6 GiB
    v->duration = frame + 48ull * 3600 * 10000000;
    MovieInfo info;
    info.fileType = kFileMp4;
    info.movieTimescale = 90000;
    info.connectedPins = 1;
    info.now = {2026, 1, 2, 3, 4, 5};
    const auto moov = Moov(info, {v.get()});
    const auto boxes = CheckBoxTree(moov);
    ASSERT_EQ(boxes.front().type, "moov");
    EXPECT_EQ(boxes.front().size, moov.size());
    EXPECT_EQ(Find(boxes, "mvhd")->size, 120u);
    EXPECT_EQ(Find(boxes, "tkhd")->size, 104u);
    EXPECT_EQ(Find(boxes, "mdhd")->size, 44u);
    EXPECT_TRUE(Find(boxes, "co64"));
    // Rounds 100 ns units to the nearest movie unit by adding half the divisor; the product, about
    // 1.6e17, still fits 64 bits.
    const std::uint64_t units = (v->duration * 90000 + 5000000) / 10000000;
    EXPECT_GT(units, 0xFFFFFFFFull);
    EXPECT_EQ(Be64(moov.data() + Find(boxes, "mvhd")->offset + 32), units);
    EXPECT_EQ(Be32(moov.data() + Find(boxes, "mvhd")->offset + 116), 2u);

    // The same track in a PSP file also gets its one-entry edit list in the 64-bit form.
    MovieInfo psp = info;
    psp.fileType = kFilePsp;
    const auto pspMoov = Moov(psp, {v.get()});
    const auto pspBoxes = CheckBoxTree(pspMoov);
    auto edts = Find(pspBoxes, "edts");
    ASSERT_TRUE(edts);
    // 8 bytes of edts, 16 of elst header and count, and one 20-byte entry with 64-bit times make
    // 44, so the segment duration starts at 24.
    EXPECT_EQ(edts->size, 44u);
    EXPECT_EQ(Be64(pspMoov.data() + edts->offset + 24), units);
    // The USMT metadata box with an empty description closes the movie header.
    EXPECT_EQ(pspBoxes.back().type, "uuid");
    EXPECT_EQ(pspBoxes.back().size, 156u);
}

TEST(MovieBox, TrackOrderMetadataAndMissingTracks) {
    auto v = MakeTrack(StreamKind::kH264, 30000);
    AddRun(*v, 3, 100, 333667, 100);
    v->duration = 3 * 333667;
    v->trackId = 1;
    auto empty = MakeTrack(StreamKind::kAac, 48000);  // no samples: left out, but still counted
    empty->trackId = 2;
    TagsInfo tags;
    MovieInfo info;
    info.fileType = kFileXavcs;
    info.movieTimescale = 90000;
    info.connectedPins = 2;
    info.writeCameraUdta = true;
    // The info holds only a pointer, so the tags must outlive the build of the header.
    info.tags = &tags;
    const auto moov = Moov(info, {v.get(), empty.get()});
    const auto boxes = CheckBoxTree(moov);
    std::vector<std::string> top;
    for (const FoundBox& b : boxes)
        if (b.depth == 1) top.push_back(b.type);
    // Both user data boxes come before the track, the metadata uuid comes last, and the track
    // without samples leaves no trak.
    EXPECT_EQ(top, (std::vector<std::string>{"mvhd", "udta", "udta", "trak", "uuid"}));
    // The next track ID is one more than the connected pins, 2 + 1, not the number of tracks
    // written.
    EXPECT_EQ(Be32(moov.data() + Find(boxes, "mvhd")->offset + 104), 3u);
    EXPECT_EQ(boxes.back().type, "uuid");
    EXPECT_EQ(boxes.back().size, 88u);
}

}  // namespace
