/*
 * Checks StreamFormatKey, which turns a DirectShow media type into bytes for comparing streams,
 * and MediaTypeFromFormatKey, which turns such bytes back into a type. H264Block and AacBlock hold
 * valid default formats as plain fields; a test can change a field, call Make to lay the record
 * and its trailing bytes out in one block, and take the Key of the resulting Type. The tests cover
 * which fields count, how short blocks give an empty key, and the round trip from type to key to
 * type.
 */
#include "engine/stream_format_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// A connection type with a copy of `block` as its format.
struct Type {
    AM_MEDIA_TYPE mt{};
    std::vector<BYTE> block;
    Type(const GUID& major, const GUID& sub, const GUID& format, const void* data, std::size_t size)
        : block(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size) {
        mt.majortype = major;
        mt.subtype = sub;
        mt.formattype = format;
        mt.cbFormat = static_cast<ULONG>(block.size());
        // Borrowed from block, so it is valid only while this object lives and block is not
        // resized; nothing here frees it as a COM allocation.
        mt.pbFormat = block.data();
    }
    std::vector<std::uint8_t> Key() const { return StreamFormatKey(mt); }
};

struct H264Block {
    MPEG2VIDEOINFO info{};
    BYTE sets[8] = {0, 4, 0x67, 0x64, 0, 0x0b, 0, 0};
    H264Block() {
        info.hdr.rcSource = {0, 0, 160, 120};
        info.hdr.AvgTimePerFrame = 400000;
        info.hdr.dwBitRate = 100000;
        info.hdr.bmiHeader.biWidth = 160;
        info.hdr.bmiHeader.biHeight = 120;
        info.dwProfile = 100;
        info.dwLevel = 11;
        info.cbSequenceHeader = sizeof sets;
    }
    Type Make() const {
        // dwSequenceHeader is a one-element array at the record's end that the real bytes overrun,
        // so the block is sized from its offset plus the 8 bytes of sets, not from sizeof the
        // record.
        std::vector<BYTE> bytes(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + sizeof sets);
        std::memcpy(bytes.data(), &info, offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
        std::memcpy(bytes.data() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), sets, sizeof sets);
        return Type(MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_MPEG2Video, bytes.data(), bytes.size());
    }
};

struct AacBlock {
    WAVEFORMATEX wfx{};
    BYTE config[2] = {0x11, 0x88};
    AacBlock() {
        wfx.wFormatTag = 0xFF;
        wfx.nChannels = 1;
        wfx.nSamplesPerSec = 48000;
        wfx.nAvgBytesPerSec = 8000;
        wfx.nBlockAlign = 1;
        wfx.wBitsPerSample = 16;
        // cbSize counts only the bytes behind the WAVEFORMATEX: 2 here, so Make yields 18 + 2 = 20
        // bytes.
        wfx.cbSize = sizeof config;
    }
    Type Make(const GUID& sub = MEDIASUBTYPE_RAW_AAC1) const {
        std::vector<BYTE> bytes(sizeof wfx + sizeof config);
        std::memcpy(bytes.data(), &wfx, sizeof wfx);
        std::memcpy(bytes.data() + sizeof wfx, config, sizeof config);
        return Type(MEDIATYPE_Audio, sub, FORMAT_WaveFormatEx, bytes.data(), bytes.size());
    }
};

// Each property that decides what the samples are changes the key; the bit rates, which describe how
// the encoder was driven, do not.
TEST(StreamFormatKey, WhatTheSamplesAreChangesTheKeyAndTheBitRateDoesNot) {
    const std::vector<std::uint8_t> video = H264Block().Make().Key();
    const std::vector<std::uint8_t> audio = AacBlock().Make().Key();
    // An empty key stands for a refused type. Without these checks, two empty keys would compare
    // equal and the bit rate cases would pass for nothing.
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    struct VideoCase {
        const char* name;
        std::function<void(H264Block&)> change;
        bool same;
    } videoCases[] = {
        {"picture width", [](H264Block& b) { b.info.hdr.rcSource.right = 176; }, false},
        {"bitmap height", [](H264Block& b) { b.info.hdr.bmiHeader.biHeight = 144; }, false},
        {"frame rate", [](H264Block& b) { b.info.hdr.AvgTimePerFrame = 333667; }, false},
        {"profile", [](H264Block& b) { b.info.dwProfile = 77; }, false},
        {"level", [](H264Block& b) { b.info.dwLevel = 30; }, false},
        {"NAL length size", [](H264Block& b) { b.info.dwFlags = 4; }, false},
        {"parameter set byte", [](H264Block& b) { b.sets[5] = 0x0c; }, false},
        {"bit rate", [](H264Block& b) { b.info.hdr.dwBitRate = 900000; }, true},
    };
    for (const VideoCase& c : videoCases) {
        // A fresh block for each case keeps one change from carrying into the next, so a differing
        // key points to the named field alone.
        H264Block b;
        c.change(b);
        EXPECT_EQ(b.Make().Key() == video, c.same) << c.name;
    }
    struct AudioCase {
        const char* name;
        std::function<void(AacBlock&)> change;
        bool same;
    } audioCases[] = {
        {"format tag", [](AacBlock& b) { b.wfx.wFormatTag = 0x2000; }, false},
        {"channels", [](AacBlock& b) { b.wfx.nChannels = 2; }, false},
        {"sample rate", [](AacBlock& b) { b.wfx.nSamplesPerSec = 44100; }, false},
        {"sample size", [](AacBlock& b) { b.wfx.wBitsPerSample = 24; }, false},
        {"block alignment", [](AacBlock& b) { b.wfx.nBlockAlign = 4; }, false},
        {"codec configuration", [](AacBlock& b) { b.config[1] = 0x90; }, false},
        {"byte rate", [](AacBlock& b) { b.wfx.nAvgBytesPerSec = 16000; }, true},
    };
    for (const AudioCase& c : audioCases) {
        AacBlock b;
        c.change(b);
        EXPECT_EQ(b.Make().Key() == audio, c.same) << c.name;
    }
    // The format block is byte for byte the same here, so only the subtype can make the keys
    // differ.
    EXPECT_NE(AacBlock().Make(MEDIASUBTYPE_DOLBY_AC3).Key(), audio) << "subtype";
}

// A block too short for its record, or for the bytes it announces, matches nothing.
TEST(StreamFormatKey, ShortBlocksGiveAnEmptyKey) {
    Type video = H264Block().Make();
    // cbSequenceHeader still announces 8 bytes while 7 remain. Only the stated length shrinks; the
    // memory behind pbFormat stays whole.
    video.mt.cbFormat -= 1;  // one byte of the parameter sets missing
    EXPECT_TRUE(video.Key().empty());
    Type audio = AacBlock().Make();
    // Room for 19 bytes, while the 18-byte record and its cbSize of 2 need 20.
    audio.mt.cbFormat = sizeof(WAVEFORMATEX) + 1;
    EXPECT_TRUE(audio.Key().empty());
    audio.mt.pbFormat = nullptr;
    EXPECT_TRUE(audio.Key().empty());
    VIDEOINFOHEADER v{};
    // Here the fixed record itself is a byte short, before any trailing bytes come into it.
    Type shortVideo(MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_VideoInfo, &v, sizeof v - 1);
    EXPECT_TRUE(shortVideo.Key().empty());
}

// A key read back from a side file gives a type whose key it is, for each format type the key describes,
// and the fields a track is described from come back; a key cut short or with a byte more is refused.
TEST(StreamFormatKey, RebuiltTypesGiveBackTheirKeyAndCutKeysAreRefused) {
    VIDEOINFOHEADER vih{};
    vih.rcSource = {0, 0, 320, 240};
    vih.AvgTimePerFrame = 333667;
    vih.bmiHeader.biWidth = 320;
    vih.bmiHeader.biHeight = 240;
    VIDEOINFOHEADER2 vih2{};
    vih2.rcSource = {0, 0, 1920, 1080};
    vih2.AvgTimePerFrame = 400000;
    vih2.bmiHeader.biWidth = 1920;
    vih2.bmiHeader.biHeight = -1080;
    vih2.bmiHeader.biCompression = 0x43564548;
    // Five different format types, the last with no format block at all. That one must still give
    // a key, unlike a block that is present but too short.
    const Type types[] = {
        H264Block().Make(),
        AacBlock().Make(),
        Type(MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_VideoInfo, &vih, sizeof vih),
        Type(MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_VideoInfo2, &vih2, sizeof vih2),
        Type(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3, GUID_NULL, nullptr, 0),
    };
    for (const Type& t : types) {
        const std::vector<std::uint8_t> key = t.Key();
        ASSERT_FALSE(key.empty());
        KeyedMediaType rebuilt;
        ASSERT_TRUE(MediaTypeFromFormatKey(key.data(), key.size(), &rebuilt)) << key.size();
        const AM_MEDIA_TYPE view = rebuilt.View();
        EXPECT_EQ(StreamFormatKey(view), key);
        EXPECT_TRUE(IsEqualGUID(view.subtype, t.mt.subtype));
        // Each proper prefix is tried, from no bytes up to one byte less than the key, so a cut at
        // a field boundary must be noticed as well.
        for (std::size_t cut = 0; cut < key.size(); ++cut)
            EXPECT_FALSE(MediaTypeFromFormatKey(key.data(), cut, &rebuilt))
                << "cut at " << cut << " of " << key.size();
        std::vector<std::uint8_t> longer = key;
        longer.push_back(0);
        EXPECT_FALSE(MediaTypeFromFormatKey(longer.data(), longer.size(), &rebuilt));
    }
    // The parameter sets and the codec configuration are where a connection carries them.
    const std::vector<std::uint8_t> h264 = H264Block().Make().Key();
    KeyedMediaType video;
    ASSERT_TRUE(MediaTypeFromFormatKey(h264.data(), h264.size(), &video));
    const H264Block original;
    // Stops the test before memcmp would read past a format that came back too small.
    ASSERT_GE(video.format.size(), offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + sizeof original.sets);
    EXPECT_EQ(std::memcmp(video.format.data() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), original.sets,
                          sizeof original.sets),
              0);
    // dwBitRate is not compared: types that differ only in it share a key, so it cannot be
    // recovered from one.
    MPEG2VIDEOINFO m{};
    std::memcpy(&m, video.format.data(), offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    EXPECT_EQ(m.hdr.bmiHeader.biWidth, 160);
    EXPECT_EQ(m.hdr.AvgTimePerFrame, 400000);
    EXPECT_EQ(m.dwProfile, 100u);
    EXPECT_EQ(m.cbSequenceHeader, sizeof original.sets);
    const std::vector<std::uint8_t> aac = AacBlock().Make().Key();
    KeyedMediaType audio;
    ASSERT_TRUE(MediaTypeFromFormatKey(aac.data(), aac.size(), &audio));
    ASSERT_EQ(audio.format.size(), sizeof(WAVEFORMATEX) + 2);
    WAVEFORMATEX w{};
    std::memcpy(&w, audio.format.data(), sizeof w);
    EXPECT_EQ(w.nSamplesPerSec, 48000u);
    EXPECT_EQ(w.cbSize, 2u);
    // The last of the 20 bytes, the second byte of config.
    EXPECT_EQ(audio.format[sizeof w + 1], 0x88);
}

}  // namespace
