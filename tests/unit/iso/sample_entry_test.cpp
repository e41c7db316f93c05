/*
 * Checks the sample description box byte by byte for the audio and video kinds the writer
 * supports, and that other kinds produce nothing. Each test fills a StreamState, lets PlanFor turn
 * it, a file flavour and optional settings into a plan, and reads the bytes WriteStsd returns.
 * Most checks use fixed offsets: the stsd header takes 16 bytes, the entry's own header 8, then
 * come 28 bytes of sound fields or 78 of picture fields, so codec boxes start at 52 or 102. A
 * field added to an entry moves every offset behind it. Tests with nested or optional boxes search
 * the parsed box tree instead.
 */
#include "iso/sample_entry.h"

#include <gtest/gtest.h>

#include <bit>

#include "iso/file_profile.h"
#include "iso_test_support.h"

namespace {

// The plan is built afresh on each call from the same state, so a test can change the state, the
// flavour or the settings and call again to compare the results.
std::vector<std::uint8_t> Stsd(const StreamState& t, std::uint32_t fileType = kFileMp4,
                               const TrackSettings& settings = {}) {
    return TwoPass(
        [&](std::uint8_t* o, std::int32_t c) { return WriteStsd(&t, o, c, PlanFor(t, fileType, settings)); });
}

// The four-character code sits at 20: 16 bytes of stsd header and count, then the entry's 4-byte
// size. Output too short to hold it gives an empty string, so a failed write shows up as a
// mismatch instead of a read past the end.
std::string EntryFormat(const std::vector<std::uint8_t>& stsd) {
    return stsd.size() < 24 ? std::string() : std::string(reinterpret_cast<const char*>(stsd.data() + 20), 4);
}

TEST(AacEntry, AudioSpecificConfigAndBufferSize) {
    struct Case {
        std::uint32_t rate, channels;
        std::vector<std::uint8_t> asc, bufferSize;
    };
    // The config packs 5 bits of object type, 4 of rate index and 4 of channels. 48000 Hz stereo
    // is 00010 0011 0010 plus three zero bits, or 0x11 0x90. The buffer size grows with the
    // channels, 768 bytes for each: 0x300 for mono, 0x600 for stereo.
    const Case cases[] = {
        {48000, 2, Hex({0x11, 0x90}), Hex({0x00, 0x06, 0x00})},
        {44100, 1, Hex({0x12, 0x08}), Hex({0x00, 0x03, 0x00})},
        {47000, 2, Hex({0x10, 0x10}), Hex({0x00, 0x06, 0x00})},  // not in the table: index 0
    };
    for (const Case& c : cases) {
        auto t = MakeTrack(StreamKind::kAac, static_cast<std::int32_t>(c.rate));
        t->sampleRate = c.rate;
        t->channels = c.channels;
        t->audioAvgBitrate = 128000;
        t->audioMaxBitrate = 160000;
        const auto stsd = Stsd(*t);
        // 52 bytes up to the esds, 12 for its header and version, 5 for the ES descriptor, 15 for
        // the decoder config, 4 for the AAC config and 3 for the sync layer descriptor make 91.
        ASSERT_EQ(stsd.size(), 91u);
        EXPECT_EQ(EntryFormat(stsd), "mp4a");
        EXPECT_EQ(Slice(stsd, 86, 2), c.asc) << c.rate;
        EXPECT_EQ(Slice(stsd, 73, 3), c.bufferSize) << c.rate;
        EXPECT_EQ(Be32(stsd.data() + 76), 160000u);  // maxBitrate
        EXPECT_EQ(Be32(stsd.data() + 80), 128000u);  // avgBitrate
        EXPECT_EQ(Be16(stsd.data() + 48), c.rate & 0xFFFF);
        EXPECT_EQ(Slice(stsd, 88, 3), Hex({6, 1, 2}));
    }
    // Eight channels have the code 7, while a count of seven has no code of its own and falls back
    // to 0.
    EXPECT_EQ(ChannelConfiguration(8), 7u);
    EXPECT_EQ(ChannelConfiguration(7), 0u);
    EXPECT_EQ(ChannelConfiguration(6), 6u);
}

TEST(AacEntry, SpatialAudioBoxAndItsCountLimit) {
    auto t = MakeTrack(StreamKind::kAac, 48000);
    t->sampleRate = 48000;
    t->channels = 4;
    SpatialAudioInfo sa;
    sa.ambisonicOrder = 1;
    sa.channelCount = 4;
    for (std::uint32_t i = 0; i < 4; ++i) sa.channelMap[i] = i;
    TrackSettings settings;
    settings.spatialAudio = &sa;
    auto stsd = Stsd(*t, kFile360, settings);
    // SA3D follows the esds: 20 fixed bytes and 4 for each of the four channel-map entries. The
    // last entry therefore starts 20 + 12 = 32 bytes into the box.
    ASSERT_EQ(stsd.size(), 91u + 20 + 16);
    EXPECT_EQ(Slice(stsd, 91, 8), Hex({0, 0, 0, 36, 'S', 'A', '3', 'D'}));
    EXPECT_EQ(Be32(stsd.data() + 91 + 32), 3u);  // last channel-map entry

    sa.channelCount = SpatialAudioInfo::kMaxChannels + 1;  // more than the record holds: no box
    stsd = Stsd(*t, kFile360, settings);
    EXPECT_EQ(stsd.size(), 91u);
}

TEST(Ac3Entry, Dac3Payloads) {
    struct Case {
        std::uint32_t bitrate;
        std::vector<std::uint8_t> payload;
    };
    // The three payload bytes are bit fields: 0x10 0x11 0x40 reads as rate 00, bsid 01000, bsmod
    // 000, acmod 010 for stereo, no LFE, then bit rate code 01010, which is 10 for 192 kbit/s. 200
    // kbit/s is not an AC-3 rate, so its code stays 0 and the other fields are unchanged.
    for (const Case& c : {Case{192000, Hex({0x10, 0x11, 0x40})}, Case{200000, Hex({0x10, 0x10, 0x00})}}) {
        auto t = MakeTrack(StreamKind::kAc3, 48000);
        t->audioAvgBitrate = c.bitrate;
        t->channels = 2;
        t->bitsPerSample = 16;
        t->sampleRate = 48000;
        const auto stsd = Stsd(*t);
        ASSERT_EQ(stsd.size(), 63u);
        EXPECT_EQ(Slice(stsd, 52, 8), Hex({0, 0, 0, 11, 'd', 'a', 'c', '3'}));
        EXPECT_EQ(Slice(stsd, 60, 3), c.payload) << c.bitrate;
    }
    // The argument is in kbit/s. Code 0 is both the answer for 32 and the fallback for rates
    // outside the table, so the result alone cannot tell them apart.
    EXPECT_EQ(Ac3BitRateCode(32), 0u);
    EXPECT_EQ(Ac3BitRateCode(640), 18u);
    EXPECT_EQ(Ac3BitRateCode(641), 0u);
}

TEST(AudioEntries, FormatsBySampleKind) {
    struct Case {
        StreamKind kind;
        std::uint32_t bits;
        const char* format;
        std::size_t size;
    };
    const Case cases[] = {
        // PCM entries end with their channel layout (24 bytes) in MP4.
        {StreamKind::kPcmLittleEndian, 8, "raw ", 76}, {StreamKind::kPcmLittleEndian, 16, "sowt", 76},
        {StreamKind::kPcmBigEndian, 16, "twos", 76},   {StreamKind::kMpeg1Audio, 0, "m1l2", 52},
        {StreamKind::kMpeg2Audio, 0, "m2l2", 52},      {StreamKind::kAmrNb, 0, "samr", 69},
    };
    for (const Case& c : cases) {
        auto t = MakeTrack(c.kind, 44100);
        t->bitsPerSample = c.bits;
        t->channels = 2;
        t->sampleRate = 44100;
        const auto stsd = Stsd(*t);
        EXPECT_EQ(stsd.size(), c.size) << c.format;
        EXPECT_EQ(EntryFormat(stsd), c.format);
        if (c.kind == StreamKind::kPcmLittleEndian) {
            EXPECT_EQ(Be16(stsd.data() + 42), c.bits);  // sample size follows the PCM width
        }
    }
    auto amr = MakeTrack(StreamKind::kAmrNb, 8000);
    const auto stsd = Stsd(*amr);
    EXPECT_EQ(Slice(stsd, 40, 12),
              Hex({0, 1, 0, 16, 0, 0, 0, 0, 0x1F, 0x40, 0, 0}));  // 1 channel, 16 bit, 8000 Hz
    // The damr box is 17 bytes: header 8, vendor 4, decoder version 1, mode set 2, mode change
    // period 1 and frames per sample 1.
    EXPECT_EQ(Slice(stsd, 52, 17),
              Hex({0, 0, 0, 0x11, 'd', 'a', 'm', 'r', 'Q', 'V', ' ', ' ', 0, 0x00, 0x80, 0, 0}));
}

// PCM of a rate that the 16-bit field cannot hold gets the version-2 "lpcm" entry, its rate as a double and
// its sample layout in flags; every PCM entry names its channel layout where the flavour takes it.
TEST(AudioEntries, PcmRateAndChannelLayout) {
    struct Case {
        const char* name;
        StreamKind kind;
        std::uint32_t bits, rate, channels, fileType;
        const char* format;
        std::uint32_t flags;      // version 2 only
        std::uint32_t layoutTag;  // 0: no chan box
    };
    // Layout flags add up from 2 for big-endian, 4 for signed and 8 for packed. Little-endian
    // 16-bit gives 0xC, big-endian 24-bit 0xE, and unsigned 8-bit only 0x8. The rows with 65535
    // and 96000 Hz stand on either side of the 16-bit limit. In each non-zero layout tag the low
    // 16 bits equal the channel count.
    const Case cases[] = {
        {"48 kHz stays version 0", StreamKind::kPcmLittleEndian, 16, 48000, 2, kFileMp4, "sowt", 0, 0x650002},
        {"65535 Hz still fits", StreamKind::kPcmBigEndian, 16, 65535, 1, kFileMp4, "twos", 0, 0x640001},
        {"96 kHz little-endian", StreamKind::kPcmLittleEndian, 16, 96000, 2, kFileMp4, "lpcm", 0xC, 0x650002},
        {"192 kHz big-endian 5.1", StreamKind::kPcmBigEndian, 24, 192000, 6, kFile3gpp, "lpcm", 0xE, 0x790006},
        {"96 kHz 8-bit unsigned", StreamKind::kPcmLittleEndian, 8, 96000, 2, kFileIpod, "lpcm", 0x8, 0x650002},
        {"seven channels: no usual layout", StreamKind::kPcmLittleEndian, 16, 48000, 7, kFileMp4, "sowt", 0, 0},
        {"PSP keeps its entry", StreamKind::kPcmLittleEndian, 16, 96000, 2, kFilePsp, "lpcm", 0xC, 0},
    };
    for (const Case& c : cases) {
        auto t = MakeTrack(c.kind, static_cast<std::int32_t>(c.rate));
        t->bitsPerSample = c.bits;
        t->channels = c.channels;
        t->sampleRate = c.rate;
        const auto stsd = Stsd(*t, c.fileType);
        ASSERT_EQ(EntryFormat(stsd), c.format) << c.name;
        const std::uint8_t* e = stsd.data() + 24;  // the entry's fields, after its box header
        std::size_t fields = 28;
        // Non-zero flags double as the mark of a version-2 row, which works because packed samples
        // set at least 0x8. That entry has 64 bytes of fields instead of 28.
        if (c.flags != 0) {
            fields = 64;
            EXPECT_EQ(Be16(e + 8), 2u) << c.name;  // version
            // The double is stored big-endian, so it is put together from the first byte down.
            // Whole rates of this size are exact in a double, which allows a plain equality check.
            std::uint64_t rateBits = 0;
            for (int i = 0; i < 8; ++i) rateBits = rateBits << 8 | e[32 + i];
            EXPECT_EQ(std::bit_cast<double>(rateBits), static_cast<double>(c.rate)) << c.name;
            EXPECT_EQ(Be32(e + 40), c.channels) << c.name;
            EXPECT_EQ(Be32(e + 48), c.bits) << c.name;
            EXPECT_EQ(Be32(e + 52), c.flags) << c.name;
            EXPECT_EQ(Be32(e + 56), c.channels * c.bits / 8) << c.name;  // bytes per frame
        } else {
            EXPECT_EQ(Be16(e + 8), 0u) << c.name;
            EXPECT_EQ(Be16(e + 24), c.rate) << c.name;  // 16.16, integer part
        }
        // A chan box adds 24 bytes directly after the fields, with its tag 12 bytes in. Checking
        // the total first proves that rows without a tag end at the fields, and keeps the reads
        // below in range.
        ASSERT_EQ(stsd.size(), 16 + 8 + fields + (c.layoutTag ? 24 : 0)) << c.name;
        if (c.layoutTag) {
            EXPECT_EQ(Slice(stsd, 16 + 8 + fields + 4, 4), Hex({'c', 'h', 'a', 'n'})) << c.name;
            EXPECT_EQ(Be32(stsd.data() + 16 + 8 + fields + 12), c.layoutTag) << c.name;
        }
    }
}

// MPEG-1/2 audio on request in "mp4a" with an esds that names the audio standard and carries no decoder
// configuration; the legacy entries otherwise, in every flavour.
TEST(AudioEntries, MpegAudioStandardEntry) {
    struct Case {
        StreamKind kind;
        std::uint32_t rate;
        std::uint8_t objectType;
        const char* legacy;
    };
    // The object type follows the sample rate, not the stream kind: MPEG-2 audio at 48000 Hz still
    // gets 0x6B, and MPEG-1 audio at 22050 Hz gets 0x69.
    const Case cases[] = {
        {StreamKind::kMpeg1Audio, 44100, 0x6B, "m1l2"}, {StreamKind::kMpeg1Audio, 32000, 0x6B, "m1l2"},
        {StreamKind::kMpeg2Audio, 48000, 0x6B, "m2l2"}, {StreamKind::kMpeg2Audio, 24000, 0x69, "m2l2"},
        {StreamKind::kMpeg1Audio, 22050, 0x69, "m1l2"},
    };
    for (const Case& c : cases) {
        auto t = MakeTrack(c.kind, static_cast<std::int32_t>(c.rate));
        t->channels = 2;
        t->sampleRate = c.rate;
        t->audioAvgBitrate = 128000;
        t->audioMaxBitrate = 130000;
        TrackSettings settings;
        settings.standardMpegAudio = true;
        for (std::uint32_t type : {kFile3gpp, kFilePsp, kFileMp4, kFileIpod, kFile360}) {
            EXPECT_EQ(EntryFormat(Stsd(*t, type)), c.legacy) << c.rate;
            const auto stsd = Stsd(*t, type, settings);
            // Four bytes less than the AAC entry's 91, since the decoder-specific descriptor (tag,
            // length and two bytes) is absent. The ES length is 3 + 15 + 3 = 21.
            ASSERT_EQ(stsd.size(), 87u) << c.rate;
            EXPECT_EQ(EntryFormat(stsd), "mp4a");
            EXPECT_EQ(Slice(stsd, 52, 12), Hex({0, 0, 0, 35, 'e', 's', 'd', 's', 0, 0, 0, 0}));
            EXPECT_EQ(Slice(stsd, 64, 5), Hex({0x03, 21, 0, 0, 0}));  // ES_Descriptor
            // DecoderConfigDescriptor: object type, sound, buffer, bit rates, no decoder-specific info.
            EXPECT_EQ(Slice(stsd, 69, 15), Hex({0x04, 13, c.objectType, 0x15, 0x00, 0x06, 0x00, 0, 0x01, 0xFB,
                                                0xD0, 0, 0x01, 0xF4, 0x00}))
                << c.rate;
            EXPECT_EQ(Slice(stsd, 84, 3), Hex({0x06, 0x01, 0x02}));  // SLConfigDescriptor
        }
    }
}

TEST(AudioEntries, NoEntryForKindsWithoutOne) {
    for (StreamKind kind : {StreamKind::kNone, StreamKind::kPrivateVideo, StreamKind::kMpeg1AudioAlt,
                            StreamKind::kMpeg2AudioAlt, static_cast<StreamKind>(14)}) {
        auto t = MakeTrack(kind);
        // A null output with a huge capacity asks only for the size. An undescribable kind gives 0
        // here rather than -1, and so does a null track. WriteTrak is the one that must turn such
        // a track into a failure.
        EXPECT_EQ(WriteStsd(t.get(), nullptr, 0x7FFFFFFF, PlanFor(*t)), 0) << kind;
    }
    EXPECT_EQ(WriteStsd(nullptr, nullptr, 0x7FFFFFFF, TrackPlan{}), 0);
}

// nalLength serves as the write index, so it ends up equal to the number of bytes given, and an
// earlier set in the same entry is replaced.
void SetParamSet(ParamSetEntry& e, std::initializer_list<int> bytes) {
    e.nalLength = 0;
    for (int b : bytes) e.bytes[e.nalLength++] = static_cast<std::uint8_t>(b);
}

// An H.264 track at 1920x1080 with one short SPS and PPS. The profile, constraint and level fields
// are set separately from the SPS bytes, because the configuration record is checked against those
// fields. The set counts are not touched here.
std::unique_ptr<StreamState> AvcTrack() {
    auto t = MakeTrack(StreamKind::kH264);
    t->width = 1920;
    t->height = 1080;
    t->avc.avcProfile = 100;
    t->avc.avcConstraints = 0;
    t->avc.avcLevel = 40;
    SetParamSet(t->avc.sps[0], {0x67, 0x64, 0x00, 0x28, 0xAC});
    SetParamSet(t->avc.pps[0], {0x68, 0xEE, 0x3C, 0x80});
    return t;
}

TEST(AvcEntry, ConfigurationRecordLayout) {
    auto t = AvcTrack();
    const auto stsd = Stsd(*t);
    EXPECT_EQ(EntryFormat(stsd), "avc1");
    EXPECT_EQ(Slice(stsd, 66, 11), Hex({10, 'A', 'V', 'C', ' ', 'C', 'o', 'd', 'i', 'n', 'g'}));
    EXPECT_EQ(Be32(stsd.data() + 56), 0x00480000u);  // 72 dpi
    // Header 8, six fixed bytes, SPS length 2 and data 5, PPS count 1, then PPS length 2 and data
    // 4: 28 in all. In the record 0xFF stands for 4-byte NAL lengths and 0xE1 for one SPS, with
    // the reserved bits set.
    const std::uint32_t avcCSize = 8 + 6 + 2 + 5 + 1 + 2 + 4;
    EXPECT_EQ(stsd.size(), 102u + avcCSize);
    EXPECT_EQ(Slice(stsd, 102, avcCSize), Hex({0,    0,    0,    static_cast<int>(avcCSize),
                                               'a',  'v',  'c',  'C',
                                               1,    100,  0,    40,
                                               0xFF, 0xE1,  //
                                               0,    5,    0x67, 0x64,
                                               0x00, 0x28, 0xAC,  //
                                               1,    0,    4,    0x68,
                                               0xEE, 0x3C, 0x80}));
}

TEST(AvcEntry, XavcExtensionAndResolution) {
    auto t = AvcTrack();
    t->xavcMode = true;
    t->width = 1440;
    t->avc.avcConstraints = 0x0C;  // the whole constraint byte in XAVC S
    t->avc.chromaFormat = 1;
    const auto stsd = Stsd(*t, kFileXavcs);
    EXPECT_EQ(Be32(stsd.data() + 56), 0x00600000u);  // 96 dpi for 1440x1080
    // The constraint byte is at 102 + 8 + 2 = 112, after version and profile. XAVC S writes the
    // field as it is, while the plain MP4 below moves 0x0C up four bits to 0xC0.
    EXPECT_EQ(stsd[112], 0x0C);
    // The high-profile tail: chroma format 1 under six set bits is 0xFD, then the two bit depths
    // and a zero count of SPS extensions. The plain MP4 lacks these four bytes although its
    // profile is 100 as well.
    EXPECT_EQ(Slice(stsd, stsd.size() - 4, 4), Hex({0xFD, 0xF8, 0xF8, 0x00}));
    EXPECT_EQ(Be32(stsd.data() + 102), stsd.size() - 102);

    auto mp4 = AvcTrack();
    mp4->avc.avcConstraints = 0x0C;  // upper half only, shifted down
    const auto plain = Stsd(*mp4, kFileMp4);
    EXPECT_EQ(plain[112], 0xC0);
    EXPECT_EQ(plain.size(), stsd.size() - 4);
}

TEST(AvcEntry, IpodUuidFollowsAvcC) {
    auto t = AvcTrack();
    const auto plain = Stsd(*t, kFileMp4);
    const auto ipod = Stsd(*t, kFileIpod);
    // The box is 8 bytes of header, 16 of identifier and 4 of payload.
    ASSERT_EQ(ipod.size(), plain.size() + 28);
    EXPECT_EQ(Be32(ipod.data() + 102), Be32(plain.data() + 102));  // avcC excludes the uuid
    EXPECT_EQ(Be32(ipod.data() + 16), ipod.size() - 16);           // the entry covers it
    EXPECT_EQ(Slice(ipod, ipod.size() - 28, 28),
              Hex({0,    0,    0,    0x1C, 'u',  'u',  'i',  'd',  0x6B, 0x68, 0x40, 0xF2, 0x5F, 0x24,
                   0x4F, 0xC5, 0xBA, 0x39, 0xA5, 0x1B, 0xCF, 0x03, 0x23, 0xF3, 0,    0,    0,    1}));
}

TEST(AvcEntry, MvcConfiguration) {
    auto t = AvcTrack();
    t->mvcPresent = true;
    t->avc.mvcProfile = 128;
    t->avc.mvcConstraints = 0x4;
    t->avc.mvcLevel = 40;
    t->avc.subsetSpsCount = 1;
    SetParamSet(t->avc.subsetSps[0], {0x6F, 0x80, 0x00});
    t->avc.mvcPpsCount = 1;
    SetParamSet(t->avc.mvcPps[0], {0x68, 0x01});
    const auto stsd = Stsd(*t);
    const auto boxes = CheckBoxTree(stsd);
    auto mvcC = Find(boxes, "mvcC");
    ASSERT_TRUE(mvcC);
    // 37 is 8 + 6 fixed bytes, the two SPS with their lengths (7 + 5), a count byte, and the two
    // PPS (6 + 4). The base view's sets come before the MVC ones in both lists, and the constraint
    // field 0x4 is stored shifted up, as 0x40.
    EXPECT_EQ(Slice(stsd, mvcC->offset, mvcC->size),
              Hex({0, 0, 0,    37,   'm',  'v',  'c',  'C', 1, 128,  0x40, 40,   0xFF, 2,  //
                   0, 5, 0x67, 0x64, 0x00, 0x28, 0xAC, 0,   3, 0x6F, 0x80, 0x00,           //
                   2, 0, 4,    0x68, 0xEE, 0x3C, 0x80, 0,   2, 0x68, 0x01}));
}

TEST(AvcEntry, ParameterSetCountsBeyondTheListsAreNotRead) {
    auto t = AvcTrack();
    t->avc.spsCount = 200;  // more than the 20 entries the list holds
    t->avc.sps[0].nalLength = 0xFFFFFFFF;
    const auto stsd = Stsd(*t);
    // The SPS count byte is at 102 + 8 + 5 = 115. It must carry the capped count, 0xE0 | 20 =
    // 0xF4, since a reader walks as many sets as this byte names.
    EXPECT_EQ(stsd[115], 0xE0 | AvcConfig::kListSize);
}

struct SphericalCase {
    std::uint32_t projection;
    std::uint32_t sv3dSize, projSize;
};

TEST(AvcEntry, SphericalBoxSizes) {
    // proj is its 8-byte header, a 24-byte prhd and the projection's own box: 20 bytes for 2, 28
    // for 1, none for 4, and 12 plus the 16 mesh bytes for 3. sv3d adds 21 to that in every row, 8
    // for its header and 13 for the box before proj.
    const SphericalCase cases[] = {{2, 73, 52}, {1, 81, 60}, {4, 53, 32}, {3, 44 + 21 + 16, 44 + 16}};
    const std::uint8_t mesh[16] = {1, 2, 3};
    for (const SphericalCase& c : cases) {
        auto t = AvcTrack();
        SphericalVideoInfo s;
        s.flag1 = s.flag2 = 1;
        s.projection = c.projection;
        s.stereoMode = 3;
        s.yaw = 0x00010000;
        // The record points to the mesh and the settings point to the record, so both must outlive
        // the Stsd calls below.
        s.mesh = mesh;
        s.meshLength = sizeof mesh;
        TrackSettings settings;
        settings.spherical = &s;
        const auto stsd = Stsd(*t, kFile360, settings);
        const auto boxes = CheckBoxTree(stsd);
        auto st3d = Find(boxes, "st3d");
        auto sv3d = Find(boxes, "sv3d");
        auto proj = Find(boxes, "proj");
        ASSERT_TRUE(st3d && sv3d && proj) << c.projection;
        EXPECT_EQ(stsd[st3d->offset + 12], 1) << "top-bottom is stored as 1";
        EXPECT_EQ(sv3d->size, c.sv3dSize) << c.projection;
        EXPECT_EQ(proj->size, c.projSize) << c.projection;
        auto prhd = Find(boxes, "prhd");
        ASSERT_TRUE(prhd);
        EXPECT_EQ(Be32(stsd.data() + prhd->offset + 12), 0x00010000u);  // yaw
        // Not in other flavours, and not without the record.
        EXPECT_FALSE(Find(CheckBoxTree(Stsd(*t, kFileMp4, settings)), "sv3d"));
        EXPECT_FALSE(Find(CheckBoxTree(Stsd(*t, kFile360, {})), "sv3d"));
    }
}

TEST(AvcEntry, SphericalNeedsFlagsStereoModeAndMesh) {
    auto t = AvcTrack();
    SphericalVideoInfo s;
    s.flag1 = s.flag2 = 1;
    s.projection = 3;  // mesh without data
    s.stereoMode = 2;
    TrackSettings settings;
    settings.spherical = &s;
    // st3d is looked for, not sv3d: when the record cannot be used, the stereo box has to go as
    // well, not just the projection.
    EXPECT_FALSE(Find(CheckBoxTree(Stsd(*t, kFile360, settings)), "st3d"));
    s.projection = 1;
    s.flag2 = 0;
    EXPECT_FALSE(Find(CheckBoxTree(Stsd(*t, kFile360, settings)), "st3d"));
    s.flag2 = 1;
    const auto stsd = Stsd(*t, kFile360, settings);
    auto st3d = Find(CheckBoxTree(stsd), "st3d");
    ASSERT_TRUE(st3d);
    EXPECT_EQ(stsd[st3d->offset + 12], 2) << "left-right is stored as 2";
}

TEST(HevcEntry, ArraysAndFields) {
    auto t = MakeTrack(StreamKind::kHevc);
    HevcConfig& h = t->hevc;
    h.general_profile_idc = 1;
    h.general_tier_flag = 1;
    h.general_profile_compatibility_flags = 0x60000000;
    h.progressive_source_flag = 1;
    h.frame_only_constraint_flag = 1;
    h.general_level_idc = 120;
    h.chromaFormat = 1;
    h.avgFrameRate = 7424;  // 29 frames per second
    h.constantFrameRate = 1;
    HevcParamSetEntry* lists[] = {&h.vps[0], &h.sps[0], &h.pps[0]};
    const std::uint32_t types[] = {32, 33, 34};
    for (int i = 0; i < 3; ++i) {
        lists[i]->buffer = std::make_unique<std::uint8_t[]>(4);
        lists[i]->capacity = 4;
        lists[i]->nalLength = 3;
        lists[i]->nalType = types[i];
        // The NAL type sits in bits 1 to 6 of the first header byte, so 32 becomes 0x40.
        // make_unique zeroes the remaining bytes.
        lists[i]->buffer[0] = static_cast<std::uint8_t>(types[i] << 1);
    }
    h.vpsCount = h.spsCount = h.ppsCount = 1;
    const auto stsd = Stsd(*t);
    EXPECT_EQ(EntryFormat(stsd), "hvc1");
    ASSERT_EQ(stsd.size(), 133u + 3 * (3 + 2 + 3));
    // 0x21 joins the tier flag (0x20) and profile 1. 0x90 is the progressive bit 0x80 with the
    // frame-only bit 0x10. The average frame rate counts in 1/256 frames, so 29 * 256 = 7424 =
    // 0x1D00, and 0x43 is constant frame rate 1 in the top two bits with 4-byte NAL lengths in the
    // lowest. The last byte counts the arrays.
    EXPECT_EQ(Slice(stsd, 110, 23), Hex({1,   0x21, 0x60, 0,    0,    0,    0x90, 0,    0,    0,    0, 0,
                                         120, 0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x1D, 0x00, 0x43, 3}));
    // Each array takes 8 bytes here: type, a 2-byte count, a 2-byte length and 3 bytes of NAL
    // data. They must follow in the order VPS, SPS, PPS.
    EXPECT_EQ(stsd[133], 0x20);
    EXPECT_EQ(stsd[133 + 8], 0x21);
    EXPECT_EQ(stsd[133 + 16], 0x22);
    EXPECT_EQ(Slice(stsd, 134, 7), Hex({0, 1, 0, 3, 0x40, 0, 0}));
}

TEST(Mpeg4VisualEntry, EsdsAndPspProfile) {
    auto t = MakeTrack(StreamKind::kMpeg4Visual);
    t->width = 320;
    t->height = 240;
    t->videoMaxBitrate = 1500000;
    t->videoAvgBitrate = 1000000;
    const std::uint8_t dsi[] = {0x00, 0x00, 0x01, 0xB0, 0x08, 0x00, 0x00, 0x01, 0xB5};
    std::memcpy(t->decoderConfig, dsi, sizeof dsi);
    t->decoderConfigLength = sizeof dsi;
    const std::uint32_t l = sizeof dsi;
    const auto mp4 = Stsd(*t, kFileMp4);
    ASSERT_EQ(mp4.size(), 139u + l);
    EXPECT_EQ(Be32(mp4.data() + 102), 37 + l);
    // The lengths nest: the decoder config holds 13 + 2 + l = l + 15 bytes, and the ES descriptor
    // 3 + 2 + (l + 15) + 3 = l + 23. With nine bytes of decoder info they are 24 and 32.
    EXPECT_EQ(Slice(mp4, 114, 8),
              Hex({0x03, static_cast<int>(l + 23), 0, 0, 0, 0x04, static_cast<int>(l + 15), 0x20}));
    EXPECT_EQ(Slice(mp4, 134, 2), Hex({0x05, static_cast<int>(l)}));
    EXPECT_EQ(mp4[140], 0x08);
    EXPECT_EQ(Slice(mp4, 136 + l, 3), Hex({6, 1, 2}));
    const auto psp = Stsd(*t, kFilePsp);
    // Offset 140 is byte 4 of the decoder info, the one after the 00 00 01 B0 start code. PSP
    // files replace it in the output only, which the next check confirms on the source.
    EXPECT_EQ(psp[140], 0xF3);
    EXPECT_EQ(t->decoderConfig[4], 0x08) << "the stream state is left as it is";
}

TEST(Mpeg4VisualEntry, LongDecoderInfoUsesExpandableLengths) {
    auto t = MakeTrack(StreamKind::kMpeg4Visual);
    t->decoderConfigLength = 120;  // more than one-byte lengths can describe
    for (std::uint32_t i = 0; i < 120; ++i) t->decoderConfig[i] = static_cast<std::uint8_t>(i);
    const auto stsd = Stsd(*t);
    // DecoderSpecificInfo 120 (one length byte), DecoderConfig 13 + 2 + 120 = 135 (two bytes),
    // ES 3 + 3 + 135 + 3 = 144 (two bytes).
    EXPECT_EQ(Slice(stsd, 114, 3), Hex({0x03, 0x81, 0x10}));
    EXPECT_EQ(Slice(stsd, 120, 3), Hex({0x04, 0x81, 0x07}));
    EXPECT_EQ(Slice(stsd, 136, 2), Hex({0x05, 120}));
    EXPECT_EQ(stsd[138], 0);
    EXPECT_EQ(stsd[138 + 119], 119);
    EXPECT_EQ(stsd.size(), 139u + 120 + 2);
    EXPECT_EQ(Be32(stsd.data() + 102), stsd.size() - 102);
}

TEST(Mpeg4VisualEntry, LengthBeyondBufferIsCapped) {
    auto t = MakeTrack(StreamKind::kMpeg4Visual);
    t->decoderConfigLength = 100000;
    const auto stsd = Stsd(*t);
    // The copy stops at 128 bytes. That is one more than a single length byte can describe, so all
    // three descriptors need a second one: 139 + 128 + 3.
    EXPECT_EQ(stsd.size(), 139u + 128 + 3);
}

}  // namespace
