/*
 * Builds ISO media boxes in memory, parses them and checks the node tree that comes back. Small
 * builders lay out the larger boxes field by field; the tests wrap them in containers, hand the
 * bytes to Parse and read the decoded fields from nodes reached through firstChild and next or
 * with FindBox. The inputs run from well-formed headers, sample tables and codec configurations to
 * sizes and counts larger than their box, where the checks are on what is refused and what is
 * kept.
 */
#include "iso/box_reader.h"

#include <gtest/gtest.h>

#include "support/box_builder.h"

namespace {

// Some callers pass a temporary that is gone before they look at the result, so the tree has to
// hold its own copies of what it decodes.
BoxTree Parse(const Bytes& b) {
    return ParseBox(b.data(), b.size());
}

// Counts n itself and the nodes after it, not their children; null gives 0. A loop, because one
// test walks a list of 100000 nodes.
int CountSiblings(const BoxNode* n) {
    int c = 0;
    for (; n; n = n->next.get()) ++c;
    return c;
}

Bytes Mdhd0(std::uint32_t timescale, std::uint32_t duration) {
    return FullBox("mdhd", 0, 0, Bytes().u32(11).u32(22).u32(timescale).u32(duration).u16(0x55C4).u16(0));
}

Bytes Hdlr(const std::string& handler, const std::string& name) {
    Bytes body;
    // The last zero byte ends the name; the reader reports no name without it.
    body.u32(0).str(handler).zeros(12).str(name).u8(0);
    return FullBox("hdlr", 0, 0, body);
}

// AudioSampleEntry "mp4a" with its esds and the given AudioSpecificConfig.
Bytes Mp4a(std::uint16_t channels, std::uint32_t rate, const Bytes& asc) {
    Bytes dsi;
    // Descriptor lengths are written here as one byte, which works only up to 127: a set high bit
    // would mean that another length byte follows.
    dsi.u8(5).u8(static_cast<std::uint8_t>(asc.size())).raw(asc);
    Bytes dcBody;
    dcBody.u8(0x40).u8(0x15).u24(1536).u32(256000).u32(128000).raw(dsi);
    Bytes dc;
    dc.u8(4).u8(static_cast<std::uint8_t>(dcBody.size())).raw(dcBody);
    Bytes esBody;
    esBody.u16(1).u8(0).raw(dc).raw(Bytes{6, 1, 2});
    Bytes es;
    es.u8(3).u8(static_cast<std::uint8_t>(esBody.size())).raw(esBody);
    Bytes entry;
    entry.zeros(6).u16(1).zeros(8).u16(channels).u16(16).u16(0).u16(0).u32(rate << 16);
    entry.raw(FullBox("esds", 0, 0, es));
    return Box("mp4a", entry);
}

Bytes Avc1(std::uint16_t w, std::uint16_t h, const Bytes& children) {
    Bytes entry;
    entry.zeros(6).u16(1).zeros(16).u16(w).u16(h).u32(0x00480000).u32(0x00480000).u32(0).u16(1);
    entry.zeros(32).u16(0x18).u16(0xFFFF);
    entry.raw(children);
    return Box("avc1", entry);
}

Bytes AvcC(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps) {
    Bytes b;
    // The low two bits of 0xFF give a length size minus one of 3. The SPS count has the low five
    // bits of its byte, so at most 31 sets fit.
    b.u8(1).u8(0x64).u8(0x00).u8(0x1F).u8(0xFF).u8(0xE0 | sps.size());
    for (const auto& s : sps) b.u16(static_cast<std::uint32_t>(s.size())).raw(s);
    b.u8(static_cast<std::uint32_t>(pps.size()));
    for (const auto& p : pps) b.u16(static_cast<std::uint32_t>(p.size())).raw(p);
    return Box("avcC", b);
}

// Five bytes cannot hold the 8-byte header, and a size of 7 is less than that header. The 64-bit
// form is refused although its size of 16 matches the bytes given. A null buffer gives null even
// with a length of 100.
TEST(BoxReader, RefusesImpossibleHeaders) {
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"short", Bytes{0, 0, 0, 8, 'f'}},
        {"64-bit size", Bytes().u32(1).str("free").u64(16)},
        {"size 7", Bytes().u32(7).str("free").u8(0)},
        {"size beyond buffer", Bytes().u32(64).str("free").zeros(8)},
    };
    for (const auto& c : cases) EXPECT_EQ(Parse(c.bytes), nullptr) << c.name;
    EXPECT_EQ(ParseBox(nullptr, 100), nullptr);
}

TEST(BoxReader, ZeroSizeTakesTheRestOfTheBuffer) {
    // The third argument is the size written into the header in place of the real one. The node
    // reports the resolved size, 8 header bytes and 12 of body.
    Bytes b = Box("free", Bytes().zeros(12), 0);
    auto n = Parse(b);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->size, 20u);
}

TEST(BoxReader, SecondChildTooLargeLeavesOnlyTheFirst) {
    // The trak claims 500 bytes, more than its parent holds. That ends the list of children but
    // does not reject the moov.
    Bytes moov = Box("moov", Concat({Box("mvhd", Bytes().zeros(4)), Box("trak", Bytes().zeros(8), 500)}));
    auto n = Parse(moov);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->type, FourCC("moov"));
    ASSERT_NE(n->firstChild, nullptr);
    EXPECT_EQ(n->firstChild->type, FourCC("mvhd"));
    EXPECT_EQ(CountSiblings(n->firstChild.get()), 1);
}

TEST(BoxReader, ZeroSizeChildEndsTheList) {
    Bytes moov =
        Box("moov",
            Concat({Box("mvhd", Bytes().zeros(4)), Box("free", Bytes().zeros(4), 0), Box("trak", Bytes())}));
    auto n = Parse(moov);
    ASSERT_NE(n, nullptr);
    const BoxNode* second = n->firstChild->next.get();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->type, FourCC("free"));
    EXPECT_EQ(second->size, 20u);  // itself plus the trak bytes behind it
    EXPECT_EQ(second->next, nullptr);
}

TEST(BoxReader, DecodesHandlerAndMediaHeader) {
    Bytes mdia = Box("mdia", Concat({Mdhd0(48000, 96000), Hdlr("soun", "SoundHandler")}));
    auto n = Parse(mdia);
    const BoxNode* mdhd = FindBox(n.get(), FourCC("mdhd"));
    ASSERT_NE(mdhd, nullptr);
    EXPECT_EQ(mdhd->timescale, 48000u);
    EXPECT_EQ(mdhd->duration, 96000u);
    EXPECT_EQ(mdhd->creationTime, 11u);
    const BoxNode* hdlr = FindBox(n.get(), FourCC("hdlr"));
    ASSERT_NE(hdlr, nullptr);
    EXPECT_EQ(hdlr->handlerType, FourCC("soun"));
    ASSERT_TRUE(hdlr->hasName);
    EXPECT_STREQ(hdlr->name.data(), "SoundHandler");
}

TEST(BoxReader, Version1MediaHeaderHas64BitFields) {
    // The creation time and the duration both need more than 32 bits: a reader that kept only the
    // low half would give 0 for the first.
    Bytes b = FullBox("mdhd", 1, 0, Bytes().u64(1ull << 33).u64(2).u32(90000).u64(0x123456789ull).u32(0));
    auto n = Parse(b);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->creationTime, 1ull << 33);
    EXPECT_EQ(n->timescale, 90000u);
    EXPECT_EQ(n->duration, 0x123456789ull);
}

// The movie and track headers give their times and durations (the track's in the movie's timescale), in
// both versions; a header cut short keeps what it holds.
TEST(BoxReader, MovieAndTrackHeaderTimes) {
    // A track header has no timescale and a movie header no track id, so those stay 0. The cut
    // tkhd ends after the reserved word that stands between track id and duration.
    const struct {
        const char* name;
        Bytes box;
        std::uint64_t created;
        std::uint32_t timescale;
        std::uint32_t trackId;
        std::uint64_t duration;
    } cases[] = {
        {"mvhd v0", FullBox("mvhd", 0, 0, Bytes().u32(5).u32(6).u32(90000).u32(180000).zeros(80)), 5, 90000, 0,
         180000},
        {"mvhd v1", FullBox("mvhd", 1, 0, Bytes().u64(1ull << 40).u64(6).u32(600).u64(1ull << 35).zeros(80)),
         1ull << 40, 600, 0, 1ull << 35},
        {"tkhd v0", FullBox("tkhd", 0, 7, Bytes().u32(5).u32(6).u32(2).u32(0).u32(180000).zeros(60)), 5, 0, 2,
         180000},
        {"tkhd v1", FullBox("tkhd", 1, 7, Bytes().u64(9).u64(6).u32(3).u32(0).u64(1ull << 33).zeros(60)), 9, 0, 3,
         1ull << 33},
        {"tkhd cut before its duration", FullBox("tkhd", 0, 7, Bytes().u32(5).u32(6).u32(2).u32(0)), 5, 0, 2, 0},
    };
    for (const auto& c : cases) {
        auto n = Parse(c.box);
        ASSERT_NE(n, nullptr) << c.name;
        EXPECT_EQ(n->creationTime, c.created) << c.name;
        EXPECT_EQ(n->timescale, c.timescale) << c.name;
        EXPECT_EQ(n->trackId, c.trackId) << c.name;
        EXPECT_EQ(n->duration, c.duration) << c.name;
    }
}

TEST(BoxReader, HandlerWithoutTerminatorHasNoName) {
    Bytes b = FullBox("hdlr", 0, 0, Bytes().u32(0).str("vide").zeros(12).str("Video"));
    auto n = Parse(b);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->handlerType, FourCC("vide"));
    EXPECT_FALSE(n->hasName);
}

TEST(BoxReader, SampleTables) {
    // Entries are interleaved in the box and come out as one column per field: the stts pairs (10,
    // 1001) and (1, 2002) give counts {10, 1} and deltas {1001, 2002}. In stsz the leading 0 means
    // that one size per sample follows. The co64 offset is 2^32, the first that 32 bits cannot
    // hold.
    Bytes stbl = Box("stbl", Concat({
                                 FullBox("stts", 0, 0, Bytes().u32(2).u32(10).u32(1001).u32(1).u32(2002)),
                                 FullBox("ctts", 0, 0, Bytes().u32(1).u32(11).u32(2002)),
                                 FullBox("stsc", 0, 0, Bytes().u32(1).u32(1).u32(5).u32(1)),
                                 FullBox("stsz", 0, 0, Bytes().u32(0).u32(3).u32(100).u32(200).u32(300)),
                                 FullBox("stco", 0, 0, Bytes().u32(2).u32(48).u32(4096)),
                                 FullBox("co64", 0, 0, Bytes().u32(1).u64(0x100000000ull)),
                                 FullBox("stss", 0, 0, Bytes().u32(2).u32(1).u32(9)),
                             }));
    auto n = Parse(stbl);
    ASSERT_NE(n, nullptr);
    const BoxNode* stts = FindBox(n.get(), FourCC("stts"));
    ASSERT_NE(stts, nullptr);
    EXPECT_EQ(stts->entryCount, 2u);
    EXPECT_EQ(stts->sampleCounts, (std::vector<std::uint32_t>{10, 1}));
    EXPECT_EQ(stts->sampleDeltas, (std::vector<std::uint32_t>{1001, 2002}));
    const BoxNode* stsc = FindBox(n.get(), FourCC("stsc"));
    EXPECT_EQ(stsc->samplesPerChunk, (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(stsc->descriptionIndices, (std::vector<std::uint32_t>{1}));
    const BoxNode* stsz = FindBox(n.get(), FourCC("stsz"));
    EXPECT_EQ(stsz->sampleCount, 3u);
    EXPECT_EQ(stsz->sampleSizes, (std::vector<std::uint32_t>{100, 200, 300}));
    EXPECT_EQ(FindBox(n.get(), FourCC("co64"))->offsets64, (std::vector<std::uint64_t>{0x100000000ull}));
    EXPECT_EQ(FindBox(n.get(), FourCC("stss"))->syncSamples, (std::vector<std::uint32_t>{1, 9}));
    EXPECT_EQ(FindBox(n.get(), FourCC("ctts"))->compositionOffsets, (std::vector<std::uint32_t>{2002}));
}

TEST(BoxReader, ConstantSampleSizeHasNoSizeArray) {
    // With a nonzero common size the 300 has no entries behind it, so checking it against the box
    // length would wrongly mark this box malformed.
    auto n = Parse(FullBox("stsz", 0, 0, Bytes().u32(1024).u32(300)));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->sampleSize, 1024u);
    EXPECT_EQ(n->sampleCount, 300u);
    EXPECT_TRUE(n->sampleSizes.empty());
    EXPECT_FALSE(n->malformed);
}

TEST(BoxReader, CountsBeyondTheBoxAreRefusedWithoutAllocating) {
    // Each claims about four billion entries in a box of a few bytes.
    const char* types[] = {"stts", "ctts", "stsc", "stco", "co64", "stss"};
    for (const char* t : types) {
        // Only 8 bytes follow the count. The node still comes back, with a count of 0 that agrees
        // with its empty columns.
        auto n = Parse(FullBox(t, 0, 0, Bytes().u32(0xFFFFFFFFu).u32(1).u32(2)));
        ASSERT_NE(n, nullptr) << t;
        EXPECT_TRUE(n->malformed) << t;
        EXPECT_EQ(n->entryCount, 0u) << t;
        for (const std::vector<std::uint32_t>* column :
             {&n->sampleCounts, &n->sampleDeltas, &n->compositionOffsets, &n->firstChunks, &n->samplesPerChunk,
              &n->descriptionIndices, &n->chunkOffsets, &n->syncSamples})
            EXPECT_TRUE(column->empty()) << t;
        EXPECT_TRUE(n->offsets64.empty()) << t;
    }
    // 0x40000000 entries of 4 bytes make 2^32, which is 0 in 32 bits: a bound check on a 32-bit
    // product would let this count through.
    auto stsz = Parse(FullBox("stsz", 0, 0, Bytes().u32(0).u32(0x40000000u).u32(5)));
    ASSERT_NE(stsz, nullptr);
    EXPECT_TRUE(stsz->malformed);
    EXPECT_TRUE(stsz->sampleSizes.empty());
}

TEST(BoxReader, Avc1WithPixelAspectBoxBeforeAvcC) {
    Bytes sps{0x67, 0x64, 0x00, 0x1F, 0xAC};
    Bytes pps{0x68, 0xEE, 0x3C, 0x80};
    Bytes entry = Avc1(1920, 1080, Concat({Box("pasp", Bytes().u32(1).u32(1)), AvcC({sps}, {pps})}));
    auto stsd = Parse(FullBox("stsd", 0, 0, Concat({Bytes().u32(1), entry})));
    ASSERT_NE(stsd, nullptr);
    EXPECT_EQ(stsd->entryCount, 1u);
    const BoxNode* avc1 = stsd->firstChild.get();
    ASSERT_NE(avc1, nullptr);
    EXPECT_EQ(avc1->type, FourCC("avc1"));
    EXPECT_EQ(avc1->width, 1920);
    EXPECT_EQ(avc1->height, 1080);
    ASSERT_TRUE(avc1->avc.hasConfig);
    EXPECT_EQ(avc1->avc.profile, 0x64);
    EXPECT_EQ(avc1->avc.level, 0x1F);
    EXPECT_EQ(avc1->avc.lengthSizeMinusOne, 3);
    EXPECT_EQ(avc1->avc.spsCount, 1);
    // Each set is kept with its 16-bit length in front: the 5-byte SPS takes 7 bytes, the 4-byte
    // PPS 6.
    EXPECT_EQ(avc1->avc.sps, Concat({Bytes().u16(5), sps}).vec());
    EXPECT_EQ(avc1->avc.ppsCount, 1);
    EXPECT_EQ(avc1->avc.pps, Concat({Bytes().u16(4), pps}).vec());
}

TEST(BoxReader, Avc1WithoutAvcCKeepsOnlyItsSize) {
    auto n = Parse(Avc1(640, 480, Box("pasp", Bytes().u32(1).u32(1))));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->width, 640);
    EXPECT_EQ(n->height, 480);
    EXPECT_FALSE(n->avc.hasConfig);
}

TEST(BoxReader, ParameterSetsAreCutToWholeEntries) {
    // A PPS whose length runs past the avcC box is dropped; the SPS before it is kept.
    Bytes sps{0x67, 0x42, 0x00, 0x1E};
    Bytes avcc;
    // 0xE1 announces one SPS, which is whole. The PPS claims 200 bytes where one is left, so its
    // count comes back as 0, not the 1 written.
    avcc.u8(1).u8(0x42).u8(0).u8(0x1E).u8(0xFF).u8(0xE1).u16(4).raw(sps).u8(1).u16(200).u8(0x68);
    auto n = Parse(Avc1(176, 144, Box("avcC", avcc)));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->avc.spsCount, 1);
    EXPECT_EQ(n->avc.ppsCount, 0);
    EXPECT_TRUE(n->avc.pps.empty());

    // Groups larger than the node's room keep the entries that fit.
    std::vector<Bytes> big(3, Bytes().zeros(1000));
    // With its length each set takes 1002 bytes: two make 2004, a third would bring 3006. The
    // count falls from 3 to 2 to match the entries kept.
    auto m = Parse(Avc1(176, 144, AvcC(big, {})));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->avc.spsCount, 2);
    EXPECT_LE(m->avc.sps.size(), AvcEntryFields::kMaxGroupBytes);
}

TEST(BoxReader, AudioSpecificConfigOverridesTheEntryFields) {
    // The config is read as bits: 5 of object type, 4 of rate index, 4 of channels. 0x11 0x90 is
    // 00010 0011 0010 000, so type 2, index 3, 2 channels. With index 15 the next 24 bits are the
    // rate itself, and the channels come after them.
    struct Case {
        Bytes asc;
        std::uint32_t rate;
        std::uint16_t channels;
    } cases[] = {
        {Bytes{0x11, 0x90}, 48000, 2},                   // AAC LC, index 3, 2 channels
        {Bytes{0x10, 0x08}, 96000, 1},                   // index 0, 1 channel
        {Bytes{0x17, 0x80, 0x01, 0xF4, 0x10}, 1000, 2},  // index 15, explicit 24-bit rate
        {Bytes{0x16, 0x88}, 0, 1},                       // index 13: reserved
    };
    for (const auto& c : cases) {
        // No case expects 6 channels or 8000 Hz, so a value taken from the entry would show. The
        // reserved index gives 0, not a fallback to 8000.
        auto n = Parse(Mp4a(6, 8000, c.asc));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->sampleRate, c.rate);
        EXPECT_EQ(n->channelCount, c.channels);
        EXPECT_EQ(n->esds.decoderSpecificInfo, c.asc.vec());
        EXPECT_EQ(n->esds.avgBitrate, 128000u);
        EXPECT_EQ(n->esds.maxBitrate, 256000u);
        EXPECT_EQ(n->esds.bufferSizeDB, 1536u);
        EXPECT_EQ(n->esds.esDescriptor.tag, 3u);
        EXPECT_EQ(n->esds.decoderConfig.tag, 4u);
        EXPECT_EQ(n->esds.decoderSpecific.tag, 5u);
    }
}

TEST(BoxReader, Mp4aWithoutDecoderSpecificInfoKeepsItsOwnFields) {
    Bytes entry;
    entry.zeros(6).u16(1).zeros(8).u16(2).u16(16).u16(0).u16(0).u32(44100u << 16);
    auto n = Parse(Box("mp4a", entry));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->sampleRate, 44100u);
    EXPECT_EQ(n->channelCount, 2);
    EXPECT_FALSE(n->esds.esDescriptor.present());
}

TEST(BoxReader, DescriptorLongerThanItsRegionIsAbsent) {
    Bytes es;
    // Each length byte gives 7 bits, and a set high bit says another follows: (1 << 7) + 127 =
    // 255, with only 3 bytes left in the box.
    es.u8(3).u8(0x80 | 1).u8(0x7F).u16(1).u8(0);  // claims 255 bytes
    Bytes entry;
    entry.zeros(6)
        .u16(1)
        .zeros(8)
        .u16(2)
        .u16(16)
        .u16(0)
        .u16(0)
        .u32(44100u << 16)
        .raw(FullBox("esds", 0, 0, es));
    auto n = Parse(Box("mp4a", entry));
    ASSERT_NE(n, nullptr);
    EXPECT_FALSE(n->esds.esDescriptor.present());
    EXPECT_EQ(n->sampleRate, 44100u);
}

TEST(BoxReader, FindBoxPrefersTheMediaHandlerOverMetadata) {
    Bytes trak = Box("trak", Concat({Box("tkhd", Bytes().zeros(8)),
                                     Box("meta", Hdlr("mdir", "")),  // a leaf: its handler is not searched
                                     Box("mdia", Concat({Mdhd0(30000, 0), Hdlr("vide", "Video")}))}));
    auto n = Parse(trak);
    ASSERT_NE(n, nullptr);
    // The search starts at the tkhd and meets the meta before the mdia. Were the inside of the
    // meta searched, its mdir handler would be found first.
    const BoxNode* hdlr = FindBox(n->firstChild.get(), FourCC("hdlr"));
    ASSERT_NE(hdlr, nullptr);
    EXPECT_EQ(hdlr->handlerType, FourCC("vide"));
    EXPECT_EQ(FindBox(n->firstChild.get(), FourCC("zzzz")), nullptr);
}

TEST(BoxReader, FindBoxSearchesFollowingSiblingsBeforeChildren) {
    Bytes moov = Box("moov", Concat({Box("trak", Box("udta", Bytes())), Box("udta", Bytes())}));
    auto n = Parse(moov);
    const BoxNode* first = n->firstChild.get();
    // A search that went down first would return the udta inside the trak. Callers who start at a
    // moov's first child get the movie's own box.
    const BoxNode* found = FindBox(first, FourCC("udta"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, first->next.get());  // the top-level udta, not the one inside the track
}

TEST(BoxReader, DeepNestingAndLongListsAreSafe) {
    Bytes deep = Box("free", Bytes());
    // Each round wraps the result so far, giving 200 levels. Reaching the depth limit does not
    // reject the outer box.
    for (int i = 0; i < 200; ++i) deep = Box("moov", deep);
    auto d = Parse(deep);
    ASSERT_NE(d, nullptr);  // parsed down to the depth limit, no deeper

    Bytes many;
    // Each node is owned by the one before it, so parsing and freeing have to go along the list in
    // a loop: a call per sibling would nest 100000 deep.
    for (int i = 0; i < 100000; ++i) many.raw(Box("free", Bytes()));
    auto list = Parse(Box("moov", many));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(CountSiblings(list->firstChild.get()), 100000);
    FreeBoxTree(std::move(list));
}

TEST(BoxReader, UuidLeafKeepsItsUserType) {
    Bytes id;
    // The 16 bytes all differ, so checking the first and the last shows an id read from the wrong
    // offset.
    for (int i = 0; i < 16; ++i) id.u8(i + 1);
    auto n = Parse(Box("uuid", Concat({id, Bytes().u32(7)})));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->userType[0], 1);
    EXPECT_EQ(n->userType[15], 16);
}

}  // namespace
