/*
 * Derives the audio and video media types from a movie built in memory and compares them with what
 * was stored. The moov box is parsed into a tree, BuildMediaTypesFromMovie fills two CMediaType
 * objects from it, and the format blocks are checked field by field and then byte by byte. The
 * same results are fed back in to check which connection types may continue the movie.
 */
#include "filter/movie_media_types.h"

#include <gtest/gtest.h>

#include <cstring>

#include "qvm4muxer.h"
#include "support/stored_movie_builder.h"

namespace {

using stored_movie::FinishedFile;

struct Built {
    CMediaType video{&MEDIATYPE_Video};
    CMediaType audio{&MEDIATYPE_Audio};
    HRESULT hr = E_FAIL;
    // Both media types are read after moov and tree have gone out of scope, so their format blocks
    // must own their bytes.
    explicit Built(const FinishedFile& file) {
        const Bytes moov = file.Moov();
        BoxTree tree = ParseBox(moov.data(), moov.size());
        hr = BuildMediaTypesFromMovie(tree.get(), &video, &audio);
    }
    // Copies sizeof w bytes unchecked, so the caller must first assert that the format block is at
    // least that long.
    WAVEFORMATEX Wave() const {
        WAVEFORMATEX w{};
        std::memcpy(&w, audio.pbFormat, sizeof w);
        return w;
    }
};

TEST(MovieMediaTypes, AudioSpecificConfigOverridesTheEntry) {
    struct Case {
        Bytes asc;
        WORD channels;
        DWORD rate;
    } cases[] = {
        {Bytes{0x11, 0x90}, 2, 48000},                   // frequency index 3, channel configuration 2
        {Bytes{0x10, 0x08}, 1, 96000},                   // frequency index 0, channel configuration 1
        {Bytes{0x17, 0x80, 0x01, 0xF4, 0x20}, 4, 1000},  // index 15: explicit 24-bit rate, then 4 channels
    };
    for (const auto& c : cases) {
        FinishedFile file;
        // The entry says one channel at 44100 Hz, which no case expects in full, so the results
        // must come from the config bytes. The last argument gives the byte rate: 96000 / 8 =
        // 12000.
        file.mp4a = stored_movie::Mp4a(1, 44100, c.asc, 96000);
        Built b(file);
        ASSERT_EQ(b.hr, S_OK);
        EXPECT_TRUE(IsEqualGUID(b.audio.subtype, MEDIASUBTYPE_QVM4_Aac));
        EXPECT_TRUE(IsEqualGUID(b.audio.formattype, FORMAT_WaveFormatEx));
        ASSERT_EQ(b.audio.cbFormat, sizeof(WAVEFORMATEX) + c.asc.size());
        const WAVEFORMATEX w = b.Wave();
        EXPECT_EQ(w.wFormatTag, 0x00FF);
        EXPECT_EQ(w.nChannels, c.channels);
        EXPECT_EQ(w.nSamplesPerSec, c.rate);
        EXPECT_EQ(w.nAvgBytesPerSec, 12000u);
        EXPECT_EQ(w.wBitsPerSample, 16);
        EXPECT_EQ(w.cbSize, c.asc.size());
        EXPECT_EQ(std::memcmp(b.audio.pbFormat + sizeof(WAVEFORMATEX), c.asc.data(), c.asc.size()), 0);
    }
}

TEST(MovieMediaTypes, VideoCarriesTheStoredParameterSets) {
    Built b{FinishedFile{}};
    ASSERT_EQ(b.hr, S_OK);
    EXPECT_TRUE(IsEqualGUID(b.video.subtype, MEDIASUBTYPE_H264));
    const Bytes sequence = Concat({Bytes().u16(5), stored_movie::kSps, Bytes().u16(4), stored_movie::kPps});
    // The sequence header begins at byte 132, after the fixed fields of MPEG2VIDEOINFO; sizeof
    // would also count the struct's trailing array element.
    ASSERT_EQ(b.video.cbFormat, 132u + sequence.size());
    MPEG2VIDEOINFO info{};
    std::memcpy(&info, b.video.pbFormat, 132);
    EXPECT_EQ(info.hdr.rcSource.right, 320);
    EXPECT_EQ(info.hdr.rcSource.bottom, 240);
    EXPECT_EQ(info.hdr.bmiHeader.biCompression, 0x31435641u);  // "AVC1"
    EXPECT_EQ(info.cbSequenceHeader, sequence.size());
    EXPECT_EQ(info.dwFlags, 4u);
    EXPECT_EQ(std::memcmp(b.video.pbFormat + 132, sequence.data(), sequence.size()), 0);
    // The built type continues itself; a connection whose format block is cut short does not.
    EXPECT_TRUE(VideoContinuesMovie(b.video, b.video));
    CMediaType cut(b.video);
    // 135 bytes end inside the first parameter set: its two-byte length and one byte of data
    // remain.
    cut.cbFormat = 132 + 3;
    EXPECT_FALSE(VideoContinuesMovie(cut, b.video));
    EXPECT_TRUE(AudioContinuesMovie(b.audio, b.audio));
}

TEST(MovieMediaTypes, RefusesWrongMajorTypes) {
    const Bytes moov = FinishedFile{}.Moov();
    BoxTree tree = ParseBox(moov.data(), moov.size());
    // The audio type is valid here, so the refusal is due to the video argument alone.
    CMediaType video(&MEDIATYPE_Audio), audio(&MEDIATYPE_Audio);
    EXPECT_EQ(BuildMediaTypesFromMovie(tree.get(), &video, &audio), E_INVALIDARG);
    EXPECT_EQ(BuildMediaTypesFromMovie(tree.get(), nullptr, &audio), E_INVALIDARG);
}

}  // namespace
