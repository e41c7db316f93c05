/*
 * Checks the bytes that open a recorded file, the later patches to them, the size estimate for the
 * header, and the recognition of a stored head. A FileHeadInfo goes through BuildFtyp and
 * BuildProfileBox, whose boxes BuildLeadingBoxes joins with any reserved area and vendor uuid,
 * ending in 16 bytes of free box and media-data header. LeadingSize is the offset where those 16
 * bytes start, and the patch offsets depend on it. The stored-head tests feed such images back to
 * StartsAsFlavour and IsMediaDataHeader, so builder and recogniser have to change together.
 */
#include "iso/file_head.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "iso/file_profile.h"
#include "iso_test_support.h"

namespace {

// A range past the end gives an empty string, so a box that came out too short shows up as a
// failed comparison instead of a read out of bounds.
std::string Text(const std::vector<std::uint8_t>& v, std::size_t at, std::size_t n) {
    return at + n <= v.size() ? std::string(reinterpret_cast<const char*>(v.data() + at), n) : std::string();
}

TEST(Ftyp, ImagesByFlavour) {
    struct Case {
        std::uint32_t fileType;
        bool singleAudio, mp42;
        std::string body;  // brands after the size and "ftyp", minor version as hex text
    };
    // A body reads major brand, minor version, then compatible brands. The 3GPP rows list five
    // compatible brands and the others three, which is where the box sizes come from: 16 + 5 * 4 =
    // 36 and 16 + 3 * 4 = 28.
    const Case cases[] = {
        {kFile3gpp, false, false, "3gp5|00000200|mp423gp5mp42mp41vfj1"},
        {kFile3gpp, true, false, "3gp5|00000200|mp423gp5mp42mp41vfj1"},
        {kFilePsp, true, false, "MSNV|01002500|MSNVisommp42"},
        {kFilePsp, false, true, "mp42|01002500|MSNVisommp42"},
        {kFileMp4, true, false, "M4A |01002500|M4A isommp42"},
        {kFileMp4, false, false, "MSNV|01002500|MSNVisommp42"},
        {kFileMp4, false, true, "mp42|01002500|MSNVisommp42"},
        {kFileIpod, true, false, "M4A |01002500|M4A isommp42"},
        {kFile360, true, true, "M4A |01002500|M4A isommp42"},
        {kFileXavcs, true, false, "XAVC|01001FFF|XAVCiso2mp42"},
    };
    for (const Case& c : cases) {
        FileHeadInfo info;
        info.fileType = c.fileType;
        info.singleAudioStream = c.singleAudio;
        info.pspMp42Brand = c.mp42;
        const auto ftyp = BuildFtyp(info);
        // Fatal, because the minor version is read straight from bytes 12 to 15 below.
        ASSERT_GE(ftyp.size(), 16u);
        EXPECT_EQ(Be32(ftyp.data()), ftyp.size());
        EXPECT_EQ(ftyp.size(), c.fileType == kFile3gpp ? 36u : 28u);
        char minor[9];
        std::snprintf(minor, sizeof minor, "%08X", Be32(ftyp.data() + 12));
        EXPECT_EQ(Text(ftyp, 8, 4) + "|" + minor + "|" + Text(ftyp, 16, ftyp.size() - 16), c.body)
            << c.fileType;
    }
}

// Durations are in units of 100 ns, so 333667 is 29.97 frames per second. The bit rates are in
// bits per second here and in kbit/s in the box.
FileHeadInfo PspHead() {
    FileHeadInfo info;
    info.fileType = kFilePsp;
    info.audioAvgBitrate = 128000;
    info.videoAvgBitrate = 768000;
    info.videoMaxBitrate = 1500000;
    info.audioSampleRate = 48000;
    info.audioChannels = 2;
    info.videoWidth = 368;
    info.videoHeight = 208;
    info.videoFrameDuration = 333667;
    return info;
}

TEST(ProfileBox, PspFields) {
    const auto prof = BuildProfileBox(PspHead());
    ASSERT_EQ(prof.size(), 148u);
    EXPECT_EQ(Text(prof, 4, 4), "uuid");
    // The one audio bit rate, 128000, fills two fields as 128 kbit/s; 0xBB80 is 48000 Hz, and the
    // last field is the two channels.
    EXPECT_EQ(Slice(prof, 80, 16), Hex({0, 0, 0, 128, 0, 0, 0, 128, 0, 0, 0xBB, 0x80, 0, 0, 0, 2}));
    EXPECT_EQ(Slice(prof, 120, 28), Hex({0,    0,    0,    4,                          // PSP variant
                                         0,    0,    0x03, 0x00, 0, 0,    0x05, 0xDC,  // 768 and 1500 kbit/s
                                         0,    0x1D, 0xF8, 0x53, 0, 0x1D, 0xF8, 0x53,  // 29.97
                                         0x01, 0x40, 0x00, 0xF0,  // 368x208 announced as 320x240
                                         0,    1,    0,    1}));
}

TEST(ProfileBox, FrameRatesAndXavcAspect) {
    // Rates are 16.16 fixed point: 0x00190000 is 25, and 0x0017F9DB is 23 + 0xF9DB / 65536, about
    // 23.976. Durations one unit apart, 417083 and 417084, have to give the same rate, and a
    // duration of 0 gets the 14.985 of the longest duration listed.
    const std::pair<std::uint32_t, std::uint32_t> rates[] = {
        {417083, 0x0017F9DB}, {417084, 0x0017F9DB}, {400000, 0x00190000}, {333666, 0x001DF853},
        {200000, 0x00320000}, {166834, 0x003BF0A4}, {667334, 0x000EFC2A}, {0, 0x000EFC2A}};
    for (auto [duration, rate] : rates) {
        FileHeadInfo info = PspHead();
        info.videoFrameDuration = duration;
        // Offset 132 is the first of the two equal rate fields, 12 bytes into the video part that
        // starts at 120.
        EXPECT_EQ(Be32(BuildProfileBox(info).data() + 132), rate) << duration;
    }
    FileHeadInfo xavc;
    xavc.fileType = kFileXavcs;
    xavc.videoWidth = 1440;
    xavc.videoHeight = 1080;
    const auto prof = BuildProfileBox(xavc);
    EXPECT_EQ(Slice(prof, 120, 4), Hex({0, 3, 0, 2}));
    // 1440x1080 is written as it is, followed by a pixel aspect of 4:3, which widens the picture
    // to 1920x1080. The PSP box above carries 1:1 in the same place.
    EXPECT_EQ(Slice(prof, 140, 8), Hex({0x05, 0xA0, 0x04, 0x38, 0, 4, 0, 3}));
    FileHeadInfo mp4;
    EXPECT_TRUE(BuildProfileBox(mp4).empty());
}

TEST(LeadingBoxes, PspLayoutOffsets) {
    FileHeadInfo info = PspHead();
    const auto head = BuildLeadingBoxes(info);
    // File-type box, profile box, then the 16 bytes that LeadingSize leaves out: 28 + 148 = 176.
    ASSERT_EQ(head.size(), 28u + 148 + 16);
    EXPECT_EQ(LeadingSize(info), 176u);
    EXPECT_EQ(Text(head, 28 + 4, 4), "uuid");
    EXPECT_EQ(Slice(head, 176, 16), Hex({0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 0, 'm', 'd', 'a', 't'}));
    // The media-data header sits at 184 and the codec patches land at 96 and 140.
    EXPECT_EQ(MediaDataSizePatch(LeadingSize(info), 184 + 8 + 1000).offset, 184u);
    FilePatch video, audio;
    ASSERT_TRUE(ProfileCodecPatch(StreamKind::kH264, 77, 0x4, 21, kFilePsp, video));
    // Patch offsets count from the start of the file, not of the profile box: 140 is 28 + 112, and
    // the audio field at 96 is 28 + 68. A change in the size of the file-type box would move both.
    EXPECT_EQ(video.offset, 140u);
    // Profile 77 is 0x4D, the constraint byte 4 stays 0x04, and level 21 is 0x15.
    EXPECT_EQ(video.bytes, Hex({'a', 'v', 'c', '1', 1, 0x4D, 0x04, 0x15}));
    ASSERT_TRUE(ProfileCodecPatch(StreamKind::kAac, 0, 0, 0, kFilePsp, audio));
    EXPECT_EQ(audio.offset, 96u);
    EXPECT_EQ(audio.bytes, Hex({'m', 'p', '4', 'a', 0, 0, 2, 0x0F}));
    // The same AAC stream ends in other bytes here than for PSP, so the file type has to be the
    // one the head was built with.
    ASSERT_TRUE(ProfileCodecPatch(StreamKind::kAac, 0, 0, 0, kFileXavcs, audio));
    EXPECT_EQ(audio.bytes, Hex({'m', 'p', '4', 'a', 0, 0, 2, 0x2A}));
    ASSERT_TRUE(ProfileCodecPatch(StreamKind::kMpeg4Visual, 0, 0, 0, kFilePsp, video));
    EXPECT_EQ(video.bytes, Hex({'m', 'p', '4', 'v', 0, 0, 1, 0xF3}));
    // No patch is made for MP4, which has no profile box to hold it, nor for AC-3 on PSP. The
    // false return is the caller's sign that there is nothing to write.
    EXPECT_FALSE(ProfileCodecPatch(StreamKind::kH264, 77, 0, 21, kFileMp4, video));
    EXPECT_FALSE(ProfileCodecPatch(StreamKind::kAc3, 0, 0, 0, kFilePsp, video));
    // The patched fields are the codec fields of the image.
    EXPECT_EQ(Text(head, 140, 4), std::string(4, '\0'));
    EXPECT_EQ(Text(head, 96, 4), std::string(4, '\0'));
}

TEST(LeadingBoxes, ThreeGppWithReservedAreaAndVendorUuid) {
    FileHeadInfo info;
    info.fileType = kFile3gpp;
    EXPECT_EQ(LeadingSize(info), 36u);
    EXPECT_EQ(BuildLeadingBoxes(info).size(), 52u);
    info.reserveHeader = true;
    info.reservedSize = 1000;
    info.writeUuidBox = true;
    const auto head = BuildLeadingBoxes(info);
    EXPECT_EQ(ReservedAreaStart(info), 36u);
    // The reserved area directly follows the 36-byte file-type box, and the 44-byte vendor uuid
    // comes after it, at 36 + 1000 = 1036. The free box then starts at 1080.
    EXPECT_EQ(LeadingSize(info), 36u + 1000 + 44);
    ASSERT_EQ(head.size(), LeadingSize(info) + 16);
    EXPECT_EQ(Slice(head, 36, 1000), std::vector<std::uint8_t>(1000, 0));
    EXPECT_EQ(Slice(head, 1036, 24),
              Hex({0,    0,    0,    0x2C, 'u',  'u',  'i',  'd',  0x63, 0x70, 0x67, 0x64,
                   0xA8, 0x8C, 0x11, 0xD4, 0x81, 0x97, 0x00, 0x90, 0x27, 0x08, 0x77, 0x03}));
    EXPECT_EQ(Text(head, 1080 + 4, 4), "free");
}

TEST(MediaDataSize, ShortAndLargeForms) {
    const std::uint64_t l = 44;
    // The second argument is the position where the media data ends. The header starts after the
    // free box, at 44 + 8 = 52, so the box spans 1052 - 52 = 1000 bytes, or 0x3E8.
    FilePatch small = MediaDataSizePatch(l, 52 + 1000);
    EXPECT_EQ(small.offset, 52u);
    EXPECT_EQ(small.bytes, Hex({0, 0, 0x03, 0xE8}));  // the header and 992 media bytes
    // Exactly 0xFFFFFFFF bytes of box still fit the 32-bit form.
    small = MediaDataSizePatch(l, 52 + 0xFFFFFFFFull);
    EXPECT_EQ(small.bytes, Hex({0xFF, 0xFF, 0xFF, 0xFF}));
    const FilePatch large = MediaDataSizePatch(l, 52 + 0x100000000ull);
    EXPECT_EQ(large.offset, 44u);  // over the free box
    // The large form needs 16 bytes: a size of 1, the type, and a 64-bit size. Taking over the
    // free box makes that room without moving any media. The box then starts 8 bytes earlier,
    // which is why its size is 0x100000000 + 8.
    EXPECT_EQ(large.bytes, Hex({0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 1, 0, 0, 0, 8}));
}

TEST(HeaderEstimate, UnknownDurationAndStreams) {
    // A duration of zero or less counts as unknown and gets a flat 1 MiB.
    EXPECT_EQ(EstimateHeaderSize(0, kFileMp4, 0, {}), 0x100000u);
    EXPECT_EQ(EstimateHeaderSize(-5, kFileMp4, 0, {}), 0x100000u);
    EXPECT_EQ(EstimateHeaderSize(10000000, kFileMp4, 0, {}), 136u);
    EXPECT_EQ(EstimateHeaderSize(10000000, kFilePsp, 0, {}), 136u + 414);
    // Ten seconds of 25 fps video: n = 250, c = 250, 125 sync samples per 250 frames.
    const std::uint64_t video = EstimateTrakSize(250, 250, StreamKind::kH264, 400000, kFileMp4);
    EXPECT_EQ(video, 404 + 2 * (8 * 250 + 16) + 4 * (250 + 4 * 250) + 52 + 4 * 20 + 16);
    // Ten seconds of 48 kHz AAC: 468 frames, one chunk per second when interleaved by time.
    const std::uint64_t audio = EstimateTrakSize(468, 10, StreamKind::kAac, 0, kFilePsp);
    // 48000 * 10 / 1024 is 468.75, cut to 468 frames. The 40 is four times the 10 chunks, as 4 *
    // 250 is in the video sum.
    EXPECT_EQ(audio, 375 + (8 * 468 + 16) + 4 * (468 + 40) + 52 + 44);
    // The kNone entry adds nothing to the sum expected below. With 2 as the third argument, both
    // streams are estimated at 10 chunks for ten seconds; with 0, as in the next test, there are
    // as many chunks as samples.
    const std::vector<EstimateStream> streams = {{StreamKind::kH264, 400000, 0}, {StreamKind::kAac, 0, 48000}, {StreamKind::kNone, 0, 0}};
    EXPECT_EQ(EstimateHeaderSize(100000000, kFilePsp, 2, streams),
              128 + EstimateTrakSize(250, 10, StreamKind::kH264, 400000, kFilePsp) + audio + 8 + 414);
}

TEST(HeaderEstimate, ZeroFrameDurationIsNotDividedBy) {
    const std::vector<EstimateStream> streams = {{StreamKind::kH264, 0, 0}};
    const std::uint64_t r = EstimateHeaderSize(600000000, kFileMp4, 0, streams);  // one minute
    // Estimated as 59.94 frames per second: 3596 samples.
    EXPECT_EQ(r, 128 + EstimateTrakSize(3596, 3596, StreamKind::kH264, 0, kFileMp4) + 8);
    // The equality above would also hold if both sides had collapsed to a tiny estimate, so this
    // asks for more than 8 bytes a sample.
    EXPECT_GT(EstimateTrakSize(3596, 3596, StreamKind::kH264, 0, kFileMp4), 8u * 3596);
}

}  // namespace

namespace {

FileHeadInfo HeadOf(std::uint32_t fileType, bool mp42Brand = false) {
    FileHeadInfo info;
    info.fileType = fileType;
    info.pspMp42Brand = mp42Brand;
    return info;
}

}  // namespace

// A stored file is continued only as the flavour and brand it was recorded with, whatever leading boxes
// (reserved area, vendor uuid) follow its file-type and profile boxes.
TEST(StoredHead, StartsAsTheFlavourItWasRecordedAs) {
    const std::uint32_t flavours[] = {kFile3gpp, kFilePsp, kFileMp4, kFileIpod, kFileXavcs, kFile360};
    for (std::uint32_t recorded : flavours) {
        for (bool mp42 : {false, true}) {
            FileHeadInfo stored = HeadOf(recorded, mp42);
            stored.writeUuidBox = true;
            stored.reserveHeader = recorded == kFileMp4;
            stored.reservedSize = 64;
            const std::vector<std::uint8_t> head = BuildLeadingBoxes(stored);
            const std::size_t n = std::min(head.size(), kStoredHeadBytes);
            for (std::uint32_t now : flavours) {
                for (bool nowMp42 : {false, true}) {
                    // Some flavours share a file-type box: PSP and MP4 with the mp42 brand both
                    // write "mp42|01002500|MSNVisommp42", and only the presence of a profile box
                    // tells them apart. The expectation is therefore worked out from the built
                    // bytes, not from `recorded == now`, and flavours that match in both respects
                    // have to be accepted for each other.
                    const bool sameBytes = BuildFtyp(HeadOf(recorded, mp42)) == BuildFtyp(HeadOf(now, nowMp42)) &&
                                           BuildProfileBox(HeadOf(recorded)).empty() ==
                                               BuildProfileBox(HeadOf(now)).empty();
                    EXPECT_EQ(StartsAsFlavour(HeadOf(now, nowMp42), head.data(), n), sameBytes)
                        << "recorded " << recorded << (mp42 ? " mp42" : "") << ", continued as " << now
                        << (nowMp42 ? " mp42" : "");
                }
            }
            // The same flavour, the bytes cut short or changed.
            EXPECT_FALSE(StartsAsFlavour(HeadOf(recorded, mp42), head.data(), 20));
            std::vector<std::uint8_t> bent(head.begin(), head.begin() + static_cast<long>(n));
            bent[9] ^= 1;  // the major brand
            EXPECT_FALSE(StartsAsFlavour(HeadOf(recorded, mp42), bent.data(), bent.size()));
        }
    }
    // Every flavour is told apart from MP4, the default.
    for (std::uint32_t other : {kFile3gpp, kFilePsp, kFileXavcs}) {
        const std::vector<std::uint8_t> head = BuildLeadingBoxes(HeadOf(other));
        EXPECT_FALSE(StartsAsFlavour(HeadOf(kFileMp4), head.data(), std::min(head.size(), kStoredHeadBytes)))
            << other;
    }
}

TEST(StoredHead, MediaDataHeaderIsFoundWhereTheLeadingBoxesEnd) {
    for (bool uuid : {false, true}) {
        FileHeadInfo info = HeadOf(kFilePsp);
        info.writeUuidBox = uuid;
        const std::vector<std::uint8_t> head = BuildLeadingBoxes(info);
        const std::size_t at = static_cast<std::size_t>(LeadingSize(info));
        ASSERT_EQ(head.size(), at + 16);
        EXPECT_TRUE(IsMediaDataHeader(head.data() + at, 16)) << uuid;
        // Its size field, patched at Stop, is not compared.
        std::vector<std::uint8_t> sized(head.begin() + static_cast<long>(at), head.end());
        // Byte 11 is the low byte of the 32-bit size, after the 8-byte free box.
        sized[11] = 0x40;
        EXPECT_TRUE(IsMediaDataHeader(sized.data(), sized.size()));
        // Starting 8 bytes early lands in the box before, and 15 bytes are one short of a full
        // header; both have to be refused.
        EXPECT_FALSE(IsMediaDataHeader(head.data() + at - 8, 16));
        EXPECT_FALSE(IsMediaDataHeader(head.data() + at, 15));
    }
    const std::vector<std::uint8_t> mp4 = BuildLeadingBoxes(HeadOf(kFileMp4));
    // MP4 has no profile box, so everything after its 28-byte file-type box is the media-data
    // header.
    EXPECT_EQ(BuildMediaDataHeader(), std::vector<std::uint8_t>(mp4.begin() + 28, mp4.end()));
}
