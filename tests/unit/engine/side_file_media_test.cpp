/*
 * Checks that video samples named by side file pairs look, in the media itself, like what their
 * codec stores. PairsFramedInMedia reads each sample at its recorded offset and returns how many
 * pairs pass, which is 1 or 0 here.
 */
#include "engine/side_file_media.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/stored_bytes_reader.h"

namespace {

// One pair whose single video sample of `size` bytes is stored at offset 0.
SideFileScan OneSamplePair(std::size_t size) {
    SideFileScan scan;
    StoredSideFileRecord video;
    video.n = 1;
    video.sizes = {static_cast<std::uint32_t>(size)};
    video.offsets = {0};
    scan.video.push_back(video);
    // Pairs are matched by index, so the video record needs an audio partner, even an empty one.
    scan.audio.push_back(StoredSideFileRecord{});
    return scan;
}

TEST(SideFileMedia, VideoSamplesMustBeFramedAsTheirCodecStoresThem) {
    // For the NAL framings a sample is a chain of units, each behind a 4-byte big-endian length,
    // and the chain must end exactly at the sample's end: 4 + 2 + 4 + 2 = 12 bytes for the SEI and
    // slice. The unit headers must also fit the codec.
    const struct {
        const char* name;
        VideoFraming framing;
        std::vector<std::uint8_t> sample;
        bool framed;
    } cases[] = {
        {"H.264 IDR slice", VideoFraming::H264Nal, {0, 0, 0, 3, 0x65, 0x88, 0x80}, true},
        {"H.264 SEI then slice", VideoFraming::H264Nal, {0, 0, 0, 2, 0x06, 0x05, 0, 0, 0, 2, 0x41, 0x9A}, true},
        {"H.264 unit longer than the sample", VideoFraming::H264Nal, {0, 0, 0, 9, 0x65, 0x88, 0x80}, false},
        {"H.264 byte left after the units", VideoFraming::H264Nal, {0, 0, 0, 2, 0x65, 0x88, 0x00}, false},
        {"H.264 forbidden bit", VideoFraming::H264Nal, {0, 0, 0, 2, 0xE5, 0x88}, false},
        {"HEVC IDR read as H.264", VideoFraming::H264Nal, {0, 0, 0, 3, 0x26, 0x01, 0xAF}, false},
        {"HEVC trailing picture read as H.264", VideoFraming::H264Nal, {0, 0, 0, 3, 0x02, 0x01, 0xD0}, false},
        {"HEVC IDR", VideoFraming::HevcNal, {0, 0, 0, 3, 0x26, 0x01, 0xAF}, true},
        {"H.264 IDR read as HEVC", VideoFraming::HevcNal, {0, 0, 0, 3, 0x65, 0x88, 0x80}, false},
        {"HEVC temporal id 0", VideoFraming::HevcNal, {0, 0, 0, 3, 0x02, 0x00, 0xD0}, false},
        {"start code of MPEG-4 Visual", VideoFraming::StartCode, {0, 0, 1, 0xB6, 0x55}, true},
        {"no start code", VideoFraming::StartCode, {0, 0, 0, 3, 0x65}, false},
        {"nothing known", VideoFraming::None, {1, 2, 3}, true},
    };
    for (const auto& c : cases) {
        // The reader holds just the sample, so offset 0 is its first byte.
        StoredBytesReader media(c.sample);
        EXPECT_EQ(PairsFramedInMedia(OneSamplePair(c.sample.size()), media, c.framing), c.framed ? 1u : 0u)
            << c.name;
    }
}

}  // namespace
