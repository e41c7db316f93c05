/*
 * Pins the binary layout of the records an application hands to the muxer by comparing sizeof and
 * offsetof with literal byte counts. The tests are independent and share only kPointerGrowth,
 * which is 0 on a 32-bit build and 4 on a 64-bit one. A mismatch means a caller built against the
 * old layout would fill in fields at other places than the filter reads them.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "qvm4muxer.h"

namespace {

// Field offsets of the records an application passes, as 32-bit Windows lays them out; fields behind a
// pointer move by the pointer's extra bytes on a 64-bit build.
constexpr std::size_t kPointerGrowth = sizeof(void*) - 4;

TEST(InfoRecordLayout, ControlRecords) {
    EXPECT_EQ(sizeof(BitrateRecord), 24u);
    EXPECT_EQ(offsetof(BitrateRecord, dwAudioAvgBitrate), 8u);
    EXPECT_EQ(offsetof(BitrateRecord, dwReserved2), 20u);
    EXPECT_EQ(sizeof(MuxDateTime), 12u);
    EXPECT_EQ(offsetof(MuxDateTime, second), 10u);
}

TEST(InfoRecordLayout, TagsAndContinueRecords) {
    // trackNumber starts at 1536 and takes the last four bytes, which gives 1540.
    EXPECT_EQ(sizeof(M4MuxTagsRecord), 1540u);
    EXPECT_EQ(offsetof(M4MuxTagsRecord, comment), 1280u);
    EXPECT_EQ(offsetof(M4MuxTagsRecord, trackNumber), 1536u);
    EXPECT_EQ(sizeof(M4MuxContinueRecord), 536u);
    EXPECT_EQ(offsetof(M4MuxContinueRecord, path), 4u);
    EXPECT_EQ(offsetof(M4MuxContinueRecord, mediaLengthLow), 528u);
    EXPECT_EQ(offsetof(M4MuxContinueRecord, mediaLengthHigh), 532u);
}

TEST(InfoRecordLayout, PayloadRecord) {
    EXPECT_EQ(sizeof(M4MuxPayloadRecord), 532u + kPointerGrowth);
    EXPECT_EQ(offsetof(M4MuxPayloadRecord, path), 4u);
    // No pointer growth here, although the field is a pointer: 524 is not a multiple of 8, so this
    // holds on a 64-bit build only while the record is packed to 4 bytes. Natural alignment would
    // move it to 528.
    EXPECT_EQ(offsetof(M4MuxPayloadRecord, data), 524u);
    EXPECT_EQ(offsetof(M4MuxPayloadRecord, size), 528u + kPointerGrowth);
}

TEST(InfoRecordLayout, SpatialAudioRecord) {
    EXPECT_EQ(sizeof(M4MuxSpatialAudioRecord), 188u);
    EXPECT_EQ(offsetof(M4MuxSpatialAudioRecord, version), 4u);
    EXPECT_EQ(offsetof(M4MuxSpatialAudioRecord, ambisonicType), 5u);
    EXPECT_EQ(offsetof(M4MuxSpatialAudioRecord, ambisonicOrder), 8u);
    EXPECT_EQ(offsetof(M4MuxSpatialAudioRecord, channelOrdering), 12u);
    EXPECT_EQ(offsetof(M4MuxSpatialAudioRecord, normalization), 13u);
    EXPECT_EQ(offsetof(M4MuxSpatialAudioRecord, channelCount), 16u);
    EXPECT_EQ(offsetof(M4MuxSpatialAudioRecord, channelMap), 20u);
    // The map closes the record: 20 + 42 * 4 = 188 bytes.
    EXPECT_EQ(sizeof(M4MuxSpatialAudioRecord::channelMap) / sizeof(DWORD), 42u);
}

TEST(InfoRecordLayout, SphericalVideoRecord) {
    EXPECT_EQ(sizeof(M4MuxSphericalVideoRecord), 76u + kPointerGrowth);
    EXPECT_EQ(offsetof(M4MuxSphericalVideoRecord, sphericalFlag), 4u);
    EXPECT_EQ(offsetof(M4MuxSphericalVideoRecord, stitchedFlag), 5u);
    EXPECT_EQ(offsetof(M4MuxSphericalVideoRecord, projection), 8u);
    EXPECT_EQ(offsetof(M4MuxSphericalVideoRecord, stereoMode), 12u);
    EXPECT_EQ(offsetof(M4MuxSphericalVideoRecord, roll), 24u);
    EXPECT_EQ(offsetof(M4MuxSphericalVideoRecord, meshLength), 28u);
    EXPECT_EQ(offsetof(M4MuxSphericalVideoRecord, mesh), 32u);
    // First field behind the pointer, so it is at 36 on a 32-bit build and at 40 on a 64-bit one.
    EXPECT_EQ(offsetof(M4MuxSphericalVideoRecord, unused2), 36u + kPointerGrowth);
}

}  // namespace
