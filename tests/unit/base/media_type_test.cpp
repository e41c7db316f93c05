/*
 * Checks that CMediaType and the free AM_MEDIA_TYPE helpers copy the format block deeply, so each
 * holder can change or free its own bytes, and that a partial type matches a full one field by
 * field. Each test builds its own values and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "test_filters.h"

namespace {

TEST(MediaType, CopiesOwnTheirFormatBlock) {
    CMediaType original = VideoType(MEDIASUBTYPE_H264);
    const BYTE format[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(original.SetFormat(format, sizeof(format)));

    CMediaType copy(original);
    ASSERT_EQ(copy.FormatLength(), sizeof(format));
    EXPECT_NE(copy.Format(), original.Format());
    EXPECT_EQ(std::memcmp(copy.Format(), format, sizeof(format)), 0);
    EXPECT_TRUE(copy == original);

    // The first byte goes from 1 to 9 while length and GUIDs stay equal, so the inequality proves
    // that comparison reads the format bytes.
    copy.Format()[0] = 9;
    EXPECT_TRUE(copy != original);

    copy = original;
    EXPECT_TRUE(copy == original);
    // Self-assignment must keep the block: an operator that freed its own bytes before copying
    // would lose them.
    const CMediaType& self = copy;
    copy = self;
    EXPECT_TRUE(copy == original);

    copy.ResetFormatBuffer();
    EXPECT_EQ(copy.Format(), nullptr);
    EXPECT_EQ(copy.FormatLength(), 0u);
}

TEST(MediaType, ReallocKeepsLeadingBytes) {
    CMediaType mt;
    const BYTE format[] = {7, 8};
    ASSERT_TRUE(mt.SetFormat(format, sizeof(format)));
    BYTE* grown = mt.ReallocFormatBuffer(4);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[0], 7);
    EXPECT_EQ(grown[1], 8);
    // Byte 2 lies past the old length of 2 and is expected to read as zero.
    EXPECT_EQ(grown[2], 0);
    EXPECT_EQ(mt.FormatLength(), 4u);
}

TEST(MediaType, CreateCopyAndDeleteHelpers) {
    CMediaType mt = AudioType();
    const BYTE format[] = {0xAA, 0xBB, 0xCC};
    mt.SetFormat(format, sizeof(format));

    AM_MEDIA_TYPE* created = CreateMediaType(&mt);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->majortype == MEDIATYPE_Audio);
    ASSERT_EQ(created->cbFormat, sizeof(format));
    EXPECT_NE(created->pbFormat, mt.pbFormat);
    EXPECT_EQ(std::memcmp(created->pbFormat, format, sizeof(format)), 0);

    AM_MEDIA_TYPE copied;
    ASSERT_EQ(CopyMediaType(&copied, created), S_OK);
    EXPECT_NE(copied.pbFormat, created->pbFormat);
    // This frees only the format block, as the structure itself is on the stack; DeleteMediaType
    // below frees block and structure.
    FreeMediaType(copied);
    EXPECT_EQ(copied.pbFormat, nullptr);
    EXPECT_EQ(copied.cbFormat, 0u);

    DeleteMediaType(created);
    DeleteMediaType(nullptr);
    EXPECT_EQ(CreateMediaType(nullptr), nullptr);
}

TEST(MediaType, PartialMatching) {
    struct Case {
        GUID partialMajor;
        GUID partialSub;
        bool matches;
    };
    const Case cases[] = {
        {GUID_NULL, GUID_NULL, true},
        {MEDIATYPE_Video, GUID_NULL, true},
        {MEDIATYPE_Video, MEDIASUBTYPE_H264, true},
        {MEDIATYPE_Audio, GUID_NULL, false},
        {MEDIATYPE_Video, MEDIASUBTYPE_PCM, false},
        {GUID_NULL, MEDIASUBTYPE_PCM, false},
    };
    const CMediaType full = VideoType(MEDIASUBTYPE_H264);
    EXPECT_FALSE(full.IsPartiallySpecified());
    for (const Case& c : cases) {
        // GUID_NULL is a wildcard for its own field only: with a null major type and a PCM
        // subtype, the subtype is still compared with H264 and the match fails.
        CMediaType partial(&c.partialMajor);
        partial.SetSubtype(&c.partialSub);
        EXPECT_EQ(full.MatchesPartial(&partial) != FALSE, c.matches);
        EXPECT_EQ(partial.IsPartiallySpecified() != FALSE,
                  c.partialMajor == GUID_NULL || c.partialSub == GUID_NULL);
    }
}

}  // namespace
