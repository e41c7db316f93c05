/*
 * Checks how a DirectShow media type becomes the muxer's description of a stream. The first half
 * takes the parts one by one: subtype to stream kind, the kinds an XAVC S file admits, PCM
 * framing, default bit rates and the size of the assembly buffer. The second half runs
 * DescribeStream on complete media types, built by three helpers around TestType. That call
 * answers in two places, the StreamState it fills in and the StreamDescription it returns, and the
 * values found in both have to agree. Some tests put stale values into the state first, to show
 * that the call clears them.
 */
#include "pins/stream_classifier.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A row shared by the video and the audio table. StreamKind::kNone as the expected kind means that
// the subtype must not be recognised.
struct SubtypeCase {
    const char* name;
    GUID subtype;
    StreamKind kind;
};
// Lets GoogleTest print the row's name in a failure message instead of the raw bytes of the
// structure.
std::ostream& operator<<(std::ostream& os, const SubtypeCase& c) {
    return os << c.name;
}

class VideoSubtypeTable : public ::testing::TestWithParam<SubtypeCase> {};
TEST_P(VideoSubtypeTable, GivesKind) {
    EXPECT_EQ(ClassifyVideoSubtype(GetParam().subtype), GetParam().kind);
}

// Supplies the last part of the test's name. GoogleTest accepts only letters, digits and
// underscores here, and the names within one table must differ.
std::string CaseName(const ::testing::TestParamInfo<SubtypeCase>& info) {
    return info.param.name;
}

// The codes hold their first character in the lowest byte: 0x30355844 is 44 58 35 30 from the low
// end, "DX50". Matching is by exact code, not by letters regardless of case: "divx" and "DIVX" are
// both known because each has its own row, while "avc1" in lower case is refused although "AVC1"
// is accepted. An audio subtype offered as video gives no kind.
INSTANTIATE_TEST_SUITE_P(
    Subtypes, VideoSubtypeTable,
    ::testing::Values(SubtypeCase{"PrivateMpeg4", MEDIASUBTYPE_QVM4_Mpeg4Video, StreamKind::kMpeg4Visual},
                      SubtypeCase{"RegisteredMpeg4", MEDIASUBTYPE_QVM4_RegVideoMpeg4, StreamKind::kMpeg4Visual},
                      SubtypeCase{"DX50", FourccSubtype(0x30355844), StreamKind::kMpeg4Visual},
                      SubtypeCase{"divx", FourccSubtype(0x78766964), StreamKind::kMpeg4Visual},
                      SubtypeCase{"DIVX", FourccSubtype(0x58564944), StreamKind::kMpeg4Visual},
                      SubtypeCase{"RegisteredPrivate", MEDIASUBTYPE_QVM4_RegVideoPrivate, StreamKind::kPrivateVideo},
                      SubtypeCase{"PrivateH264", MEDIASUBTYPE_QVM4_H264, StreamKind::kH264},
                      SubtypeCase{"AVC1", FourccSubtype(0x31435641), StreamKind::kH264},
                      SubtypeCase{"H264", FourccSubtype(0x34363248), StreamKind::kH264},
                      SubtypeCase{"HEVC", FourccSubtype(0x43564548), StreamKind::kHevc},
                      SubtypeCase{"LowerCaseAvc1", FourccSubtype(0x31637661), StreamKind::kNone},
                      SubtypeCase{"XVID", FourccSubtype(0x44495658), StreamKind::kNone},
                      SubtypeCase{"Null", GUID_NULL, StreamKind::kNone},
                      SubtypeCase{"AudioSubtypeOnVideo", MEDIASUBTYPE_QVM4_Aac, StreamKind::kNone}),
    CaseName);

class AudioSubtypeTable : public ::testing::TestWithParam<SubtypeCase> {};
TEST_P(AudioSubtypeTable, GivesKind) {
    EXPECT_EQ(ClassifyAudioSubtype(GetParam().subtype), GetParam().kind);
}

// Several subtypes lead to one kind, among them four for MPEG-1 audio. Layer III under 0x0055
// counts as MPEG-1 at this stage, because a subtype alone carries no sample rate. The two PCM
// subtypes differ in byte order: DVD LPCM is big-endian, plain PCM little-endian.
INSTANTIATE_TEST_SUITE_P(
    Subtypes, AudioSubtypeTable,
    ::testing::Values(SubtypeCase{"PrivateAac", MEDIASUBTYPE_QVM4_Aac, StreamKind::kAac},
                      SubtypeCase{"RawAac1", FourccSubtype(0x00FF), StreamKind::kAac},
                      SubtypeCase{"RegisteredAmr", MEDIASUBTYPE_QVM4_RegAudioAmrNb, StreamKind::kAmrNb},
                      SubtypeCase{"Mpeg1AudioPayload", MEDIASUBTYPE_MPEG1AudioPayload, StreamKind::kMpeg1Audio},
                      SubtypeCase{"MpegLayer3", FourccSubtype(0x0055), StreamKind::kMpeg1Audio},
                      SubtypeCase{"PrivateMpegAudio", MEDIASUBTYPE_QVM4_MpegAudio, StreamKind::kMpeg1Audio},
                      SubtypeCase{"Mpeg1Payload", MEDIASUBTYPE_MPEG1Payload, StreamKind::kMpeg1Audio},
                      SubtypeCase{"Mpeg2Audio", MEDIASUBTYPE_MPEG2_AUDIO, StreamKind::kMpeg2Audio},
                      SubtypeCase{"PrivateMpeg2Audio", MEDIASUBTYPE_QVM4_Mpeg2Audio, StreamKind::kMpeg2Audio},
                      SubtypeCase{"DvdLpcm", MEDIASUBTYPE_DVD_LPCM_AUDIO, StreamKind::kPcmBigEndian},
                      SubtypeCase{"Pcm", MEDIASUBTYPE_PCM, StreamKind::kPcmLittleEndian},
                      SubtypeCase{"Ac3", MEDIASUBTYPE_DOLBY_AC3, StreamKind::kAc3},
                      SubtypeCase{"RegisteredA106", FourccSubtype(0xA106), StreamKind::kNone},
                      SubtypeCase{"Null", GUID_NULL, StreamKind::kNone},
                      SubtypeCase{"VideoSubtypeOnAudio", MEDIASUBTYPE_QVM4_H264, StreamKind::kNone}),
    CaseName);

// A wave format tag and a four-character code are turned into a subtype in the same way: the
// number becomes the first field of a fixed base GUID. That is why 0x0001 must equal the
// platform's PCM subtype. The last check ties the text form of a code to its numeric form.
TEST(FourccSubtype, MatchesThePlatformsWaveFormatSubtypes) {
    EXPECT_TRUE(IsEqualGUID(FourccSubtype(0x0001), MEDIASUBTYPE_PCM));
    EXPECT_TRUE(IsEqualGUID(FourccSubtype(0x0050), MEDIASUBTYPE_MPEG1AudioPayload));
    EXPECT_EQ(Fourcc("DX50"), 0x30355844u);
}

// Video and audio are restricted separately, so each kind is passed to both functions: kH264
// survives only as video and kAac only as audio. The codes are walked as plain numbers, so a kind
// numbered above 13 would need a higher bound to be covered.
TEST(XavcS, OnlyH264AndAacSurvive) {
    for (std::uint32_t code = 0; code <= 13; ++code) {
        const auto kind = static_cast<StreamKind>(code);
        EXPECT_EQ(RestrictVideoKind(kind, kFileXavcs), kind == StreamKind::kH264 ? kind : StreamKind::kNone) << code;
        EXPECT_EQ(RestrictAudioKind(kind, kFileXavcs), kind == StreamKind::kAac ? kind : StreamKind::kNone) << code;
        // The other flavours tried here hand each kind back unchanged, even an audio kind given to
        // the video function. The restriction does not check that a kind fits its major type.
        EXPECT_EQ(RestrictVideoKind(kind, kFileMp4), kind);
        EXPECT_EQ(RestrictAudioKind(kind, kFile360), kind);
    }
}

// Block size is channels times whole bytes per sample; the duration of one PCM frame is 10000000 /
// rate in 100 ns units, truncated. At 48000 Hz that is 208.33, kept as 208, and at 44100 Hz
// 226.76, kept as 226.
TEST(PcmFraming, BlockAlignAndFrameDuration) {
    const PcmFraming stereo = ComputePcmFraming(2, 16, 48000);
    EXPECT_EQ(stereo.blockAlign, 4u);
    EXPECT_EQ(stereo.frameDuration, 208u);
    const PcmFraming mono24 = ComputePcmFraming(1, 24, 44100);
    EXPECT_EQ(mono24.blockAlign, 3u);
    EXPECT_EQ(mono24.frameDuration, 226u);
    const PcmFraming odd = ComputePcmFraming(1, 12, 8000);  // 12 bits truncate to one byte
    EXPECT_EQ(odd.blockAlign, 1u);
    EXPECT_EQ(odd.frameDuration, 1250u);
    // A rate of 0 must not reach the division. The block size is given as 0 too, although channels
    // and bits would be enough to compute it.
    const PcmFraming noRate = ComputePcmFraming(2, 16, 0);
    EXPECT_EQ(noRate.blockAlign, 0u);
    EXPECT_EQ(noRate.frameDuration, 0u);
}

// The record before the call, the bit rate of the format block (0 if it states none), and the
// average and maximum expected afterwards.
struct VideoRateCase {
    const char* name;
    BitrateRecord before;
    std::uint32_t formatBitRate;
    std::uint32_t avg;
    std::uint32_t max;
};
std::ostream& operator<<(std::ostream& os, const VideoRateCase& c) {
    return os << c.name;
}

class VideoBitrateDefaults : public ::testing::TestWithParam<VideoRateCase> {};
// Works on a copy of the row's record, so the value from before the call is still there for the
// audio comparison.
TEST_P(VideoBitrateDefaults, Fill) {
    BitrateRecord rates = GetParam().before;
    DefaultVideoBitrates(rates, GetParam().formatBitRate);
    EXPECT_EQ(rates.dwVideoAvgBitrate, GetParam().avg);
    EXPECT_EQ(rates.dwVideoMaxBitrate, GetParam().max);
    // Filling in video rates must leave the audio fields alone; the row SetAverageKept carries a 7
    // there to make this visible.
    EXPECT_EQ(rates.dwAudioAvgBitrate, GetParam().before.dwAudioAvgBitrate);
}

// A field that is already set is kept. An average of 0 takes the format's rate, or 67108864 if
// there is none. A maximum of 0 becomes twice the average, held to 1500000 when the format states
// a rate, but not below the average: 500000 gives 1000000, 1000000 gives 1500000, and 4000000
// stays 4000000. Without a format rate the limit does not apply, so 67108864 gives 134217728.
// Doubling 0x90000000 would overflow 32 bits and stops at 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoBitrateDefaults,
    ::testing::Values(VideoRateCase{"CapWouldFallBelowAverage", {}, 4000000, 4000000, 4000000},
                      VideoRateCase{"TwiceFormat", {}, 500000, 500000, 1000000},
                      VideoRateCase{"CapAboveAverage", {}, 1000000, 1000000, 1500000},
                      VideoRateCase{"NoFormatRate", {}, 0, 67108864, 134217728},
                      VideoRateCase{"SetAverageKept", {800000, 0, 7, 0, 0, 0}, 4000000, 800000, 1500000},
                      VideoRateCase{"SetAverageAboveCap", {10000000, 0, 0, 0, 0, 0}, 4000000, 10000000,
                                    10000000},
                      VideoRateCase{"SetAverageNoFormat", {300000, 0, 0, 0, 0, 0}, 0, 300000, 600000},
                      VideoRateCase{"TwiceSaturates", {0x90000000, 0, 0, 0, 0, 0}, 0, 0x90000000, 0xFFFFFFFF},
                      VideoRateCase{"HugeFormatRate", {}, 0xF0000000, 0xF0000000, 0xF0000000},
                      VideoRateCase{"SetMaxKeptFallbackAverage", {0, 5000, 0, 0, 0, 0}, 0, 67108864, 5000},
                      VideoRateCase{"BothSetUntouched", {1, 2, 0, 0, 0, 0}, 9, 1, 2}),
    [](const ::testing::TestParamInfo<VideoRateCase>& info) { return std::string(info.param.name); });

// The format states bytes per second, so its rate is multiplied by 8: 24000 becomes 192000 bit/s.
// An unset maximum is the larger of that rate and the average: a set average of 256000 beats 16000
// * 8 = 128000, while one of 96000 leaves the maximum at 192000. A maximum that was set stays,
// even at 64000 below an average of 192000. 0x40000000 * 8 does not fit into 32 bits and
// saturates.
TEST(AudioBitrateDefaults, FromTheFormatMaximumNeverBelowAverage) {
    struct Case {
        const char* name;
        std::uint32_t avgSet, maxSet, avgBytesPerSec, avg, max;
    };
    const Case cases[] = {
        {"FromFormat", 0, 0, 24000, 192000, 192000},
        {"NoFormatRate", 0, 0, 0, 131072, 131072},
        {"SetAverageAboveFormat", 256000, 0, 16000, 256000, 256000},
        {"SetAverageBelowFormat", 96000, 0, 24000, 96000, 192000},
        {"SetMaximumKept", 0, 64000, 24000, 192000, 64000},
        {"BothSetUntouched", 96000, 128000, 24000, 96000, 128000},
        {"FormatRateSaturates", 0, 0, 0x40000000, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        // 11 and 22 mark the video fields, which the audio defaults must not touch.
        BitrateRecord rates = {11, 22, c.avgSet, c.maxSet, 0, 0};
        DefaultAudioBitrates(rates, c.avgBytesPerSec);
        EXPECT_EQ(rates.dwAudioAvgBitrate, c.avg) << c.name;
        EXPECT_EQ(rates.dwAudioMaxBitrate, c.max) << c.name;
        EXPECT_EQ(rates.dwVideoAvgBitrate, 11u) << c.name;
        EXPECT_EQ(rates.dwVideoMaxBitrate, 22u) << c.name;
    }
}

// The rate is divided by 8 and then doubled: 1500000 / 8 = 187500, twice that is 375000. The order
// shows with small numbers: 15 / 8 = 1 gives 2, whereas doubling first would give 30 / 8 = 3.
TEST(AvcAssembly, CapacityIsTwiceMaxBytes) {
    EXPECT_EQ(AvcAssemblyCapacity(134217728), 33554432u);
    EXPECT_EQ(AvcAssemblyCapacity(1500000), 375000u);
    EXPECT_EQ(AvcAssemblyCapacity(15), 2u);  // the division by 8 truncates first
}

// A connection media type with its own format block.
struct TestType {
    // Its pbFormat points into the vector below, so the TestType has to stay alive for as long as
    // the media type is used. A copy of the whole object would still carry the pointer to the
    // first object's bytes.
    AM_MEDIA_TYPE mt{};
    std::vector<BYTE> format;

    TestType(const GUID& major, const GUID& sub, const GUID& formatType, std::size_t formatSize)
        : format(formatSize) {
        mt.majortype = major;
        mt.subtype = sub;
        mt.formattype = formatType;
        mt.cbFormat = static_cast<ULONG>(formatSize);
        // A size of 0 gives a null pointer together with cbFormat 0, a media type without a format
        // block.
        mt.pbFormat = format.empty() ? nullptr : format.data();
    }
    template <typename T>
    T* As() {
        return reinterpret_cast<T*>(format.data());
    }
};

// Builds a video type whose block is exactly one VIDEOINFOHEADER. Fields not set here remain zero,
// the source and target rectangles among them, so the expected width and height can only come from
// the bitmap header.
TestType VideoInfo(const GUID& sub, std::uint32_t bitRate, LONG width = 640, LONG height = 480) {
    TestType t(MEDIATYPE_Video, sub, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER));
    VIDEOINFOHEADER vih{};
    vih.dwBitRate = bitRate;
    vih.AvgTimePerFrame = 333667;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    std::memcpy(t.format.data(), &vih, sizeof vih);
    return t;
}

// The subtype is H264 throughout; the caller picks the format type and the block size. A size
// above that of the structure leaves zero bytes behind it, which is how the MPEG2VIDEOINFO case is
// made.
TestType VideoInfo2(const GUID& formatType, std::uint32_t bitRate,
                    std::size_t size = sizeof(VIDEOINFOHEADER2)) {
    TestType t(MEDIATYPE_Video, FourccSubtype(Fourcc("H264")), formatType, size);
    VIDEOINFOHEADER2 vih2{};
    vih2.dwBitRate = bitRate;
    vih2.AvgTimePerFrame = (std::int64_t{7} << 32) | 400000;  // the high half is not kept
    vih2.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih2.bmiHeader.biWidth = 1920;
    vih2.bmiHeader.biHeight = 1080;
    // Copies no more than the smaller of the two sizes, so a block shorter than the structure
    // would be cut off instead of overrun.
    std::memcpy(t.format.data(), &vih2, std::min(size, sizeof vih2));
    return t;
}

// The format tag and the block alignment stay 0. The kind therefore has to come from the subtype,
// and the PCM block size from channels and bits.
TestType WaveFormat(const GUID& sub, WORD channels, DWORD rate, WORD bits, DWORD avgBytes) {
    TestType t(MEDIATYPE_Audio, sub, FORMAT_WaveFormatEx, 18);
    WAVEFORMATEX wfx{};
    wfx.nChannels = channels;
    wfx.nSamplesPerSec = rate;
    wfx.wBitsPerSample = bits;
    wfx.nAvgBytesPerSec = avgBytes;
    std::memcpy(t.format.data(), &wfx, 18);
    return t;
}

// Follows one H.264 type through both results: the state and the description must give the same
// size, frame duration and rates. The settings start without bit rates, so the 4000000 of the
// format serves as average and, being above the 1500000 limit, as maximum too.
TEST(DescribeStream, H264FourccWithVideoInfo2UsesItsBitmapHeaderAndCapsTheMaximum) {
    MuxSettings settings;
    StreamState stream;
    TestType t = VideoInfo2(FORMAT_VideoInfo2, 4000000);
    const StreamDescription d = DescribeStream(t.mt, settings, stream);
    ASSERT_EQ(d.action, EngineStreamAction::kRegisterVideo);
    EXPECT_EQ(stream.kind, StreamKind::kH264);
    EXPECT_EQ(stream.width, 1920u);
    EXPECT_EQ(stream.height, 1080u);
    EXPECT_EQ(stream.frameDuration, 400000u);
    ASSERT_TRUE(d.video.has_value());
    EXPECT_EQ(d.video->width, 1920u);
    EXPECT_EQ(d.video->height, 1080u);
    EXPECT_EQ(d.video->frameDuration, 400000u);
    // Only the side that belongs to the media type is filled in; the audio values stay absent for
    // video.
    EXPECT_FALSE(d.audio.has_value());
    EXPECT_EQ(d.bitrates.dwVideoAvgBitrate, 4000000u);
    EXPECT_EQ(d.bitrates.dwVideoMaxBitrate, 4000000u) << "the cap never takes the maximum below the average";
    EXPECT_EQ(stream.videoAvgBitrate, 4000000u);
    EXPECT_EQ(stream.videoMaxBitrate, 4000000u);
}

// With neither settings nor format giving a rate, the average falls back to 67108864 and the
// maximum to twice that. The buffer then takes 134217728 / 8 * 2 = 33554432 bytes.
TEST(DescribeStream, H264WithoutBitRateFallsBackAndSizesTheAssemblyBuffer) {
    MuxSettings settings;
    StreamState stream;
    TestType t = VideoInfo2(FORMAT_MPEG2Video, 0, 200);
    ASSERT_EQ(DescribeStream(t.mt, settings, stream).action, EngineStreamAction::kRegisterVideo);
    EXPECT_EQ(stream.videoAvgBitrate, 67108864u);
    EXPECT_EQ(stream.videoMaxBitrate, 134217728u);
    EXPECT_EQ(AvcAssemblyCapacity(stream.videoMaxBitrate), 33554432u);
    EXPECT_EQ(stream.width, 1920u) << "an MPEG2VIDEOINFO begins with a VIDEOINFOHEADER2";
}

TEST(DescribeStream, VideoInfoBlockGivesItsFields) {
    MuxSettings settings;
    StreamState stream;
    TestType t = VideoInfo(MEDIASUBTYPE_QVM4_RegVideoMpeg4, 500000, 352, 288);
    ASSERT_EQ(DescribeStream(t.mt, settings, stream).action, EngineStreamAction::kRegisterVideo);
    EXPECT_EQ(stream.kind, StreamKind::kMpeg4Visual);
    EXPECT_EQ(stream.width, 352u);
    EXPECT_EQ(stream.height, 288u);
    EXPECT_EQ(stream.frameDuration, 333667u);
    // Twice the format's 500000, still under the 1500000 limit.
    EXPECT_EQ(stream.videoMaxBitrate, 1000000u);
}

// The kind comes from the subtype alone and survives, while everything that needs the format block
// is dropped. A block can fail in three ways: too few bytes, no pointer in spite of a size, or a
// format type that is not a video one.
TEST(DescribeStream, ShortMissingOrForeignVideoBlockKeepsKindButRegistersNothing) {
    struct Case {
        const char* name;
        GUID formatType;
        std::size_t size;
        bool nullBlock;
    };
    // A VIDEOINFOHEADER takes 88 bytes, so 87 is one short. The second row states the full size
    // but loses its pointer, and the third is long enough, so only its format type can rule it
    // out.
    for (const Case& c :
         {Case{"short", FORMAT_VideoInfo, 87, false}, Case{"absent", FORMAT_VideoInfo, 88, true},
          Case{"foreign", FORMAT_WaveFormatEx, 200, false}}) {
        MuxSettings settings;
        StreamState stream;
        // A stale width from an earlier description, which must be reset to 0 even though no new
        // one can be read.
        stream.width = 99;
        TestType t(MEDIATYPE_Video, MEDIASUBTYPE_QVM4_H264, c.formatType, c.size);
        if (c.nullBlock) t.mt.pbFormat = nullptr;
        const StreamDescription d = DescribeStream(t.mt, settings, stream);
        EXPECT_EQ(d.action, EngineStreamAction::kNone) << c.name;
        EXPECT_EQ(stream.kind, StreamKind::kH264) << c.name;
        EXPECT_EQ(stream.width, 0u) << c.name;
        EXPECT_FALSE(d.video.has_value()) << c.name;
        EXPECT_EQ(d.bitrates.dwVideoAvgBitrate, 0u) << c.name << ": no defaults without a format";
    }
}

// A kind that the file type bars is treated like one that was not recognised: the action clears
// the video or audio side, depending on the major type, and the state ends up as kNone. H.264 and
// AAC pass and are registered.
TEST(DescribeStream, XavcSBarsOtherVideoAndAudio) {
    struct Case {
        const char* name;
        TestType type;
        EngineStreamAction action;
    };
    std::vector<Case> cases;
    cases.push_back({"mpeg4", VideoInfo(MEDIASUBTYPE_QVM4_Mpeg4Video, 1), EngineStreamAction::kClearVideo});
    cases.push_back({"hevc", VideoInfo(FourccSubtype(Fourcc("HEVC")), 1), EngineStreamAction::kClearVideo});
    cases.push_back(
        {"h264", VideoInfo(FourccSubtype(Fourcc("AVC1")), 1), EngineStreamAction::kRegisterVideo});
    cases.push_back({"mp3", WaveFormat(MEDIASUBTYPE_MPEG1AudioPayload, 2, 44100, 0, 16000),
                     EngineStreamAction::kClearAudio});
    cases.push_back(
        {"pcm", WaveFormat(MEDIASUBTYPE_PCM, 2, 48000, 16, 192000), EngineStreamAction::kClearAudio});
    cases.push_back(
        {"aac", WaveFormat(FourccSubtype(0xFF), 2, 48000, 16, 16000), EngineStreamAction::kRegisterAudio});
    for (Case& c : cases) {
        MuxSettings settings;
        settings.fileType = kFileXavcs;
        StreamState stream;
        // Points the media type at the buffer of this very element, whatever happened to the
        // objects on their way into the vector.
        c.type.mt.pbFormat = c.type.format.data();
        EXPECT_EQ(DescribeStream(c.type.mt, settings, stream).action, c.action) << c.name;
        // Only a registered stream may keep its kind; after a clear it has to be kNone.
        const bool kept =
            c.action == EngineStreamAction::kRegisterVideo || c.action == EngineStreamAction::kRegisterAudio;
        EXPECT_EQ(stream.kind != StreamKind::kNone, kept) << c.name;
    }
}

// Block size 2 * 2 = 4 bytes, frame duration 10000000 / 48000 = 208, and 192000 bytes/s * 8 =
// 1536000 bit/s for both average and maximum. The media timescale equals the sample rate.
TEST(DescribeStream, PcmStereoAt48k) {
    MuxSettings settings;
    StreamState stream;
    TestType t = WaveFormat(MEDIASUBTYPE_PCM, 2, 48000, 16, 192000);
    const StreamDescription d = DescribeStream(t.mt, settings, stream);
    ASSERT_EQ(d.action, EngineStreamAction::kRegisterAudio);
    EXPECT_EQ(stream.kind, StreamKind::kPcmLittleEndian);
    EXPECT_EQ(stream.pcmBlockAlign, 4u);
    EXPECT_EQ(stream.pcmFrameDuration, 208u);
    EXPECT_EQ(stream.mediaTimescale, 48000);
    EXPECT_EQ(stream.channels, 2u);
    EXPECT_EQ(stream.bitsPerSample, 16u);
    ASSERT_TRUE(d.audio.has_value());
    EXPECT_EQ(d.audio->sampleRate, 48000u);
    EXPECT_EQ(d.audio->channels, 2u);
    EXPECT_EQ(stream.audioAvgBitrate, 1536000u);
    EXPECT_EQ(stream.audioMaxBitrate, 1536000u);
}

// A missing rate does not stop registration: the stream is taken, and both framing values stay 0
// instead of dividing by zero.
TEST(DescribeStream, PcmWithoutSampleRateLeavesFramingAtZero) {
    MuxSettings settings;
    StreamState stream;
    TestType t = WaveFormat(MEDIASUBTYPE_DVD_LPCM_AUDIO, 2, 0, 16, 0);
    ASSERT_EQ(DescribeStream(t.mt, settings, stream).action, EngineStreamAction::kRegisterAudio);
    EXPECT_EQ(stream.kind, StreamKind::kPcmBigEndian);
    EXPECT_EQ(stream.pcmBlockAlign, 0u);
    EXPECT_EQ(stream.pcmFrameDuration, 0u);
}

// Block size and frame duration are worked out for the PCM kinds alone. AC-3 still gets its rates
// from the block: 48000 * 8 = 384000.
TEST(DescribeStream, NonPcmAudioHasNoPcmFraming) {
    MuxSettings settings;
    StreamState stream;
    TestType t = WaveFormat(MEDIASUBTYPE_DOLBY_AC3, 6, 48000, 16, 48000);
    ASSERT_EQ(DescribeStream(t.mt, settings, stream).action, EngineStreamAction::kRegisterAudio);
    EXPECT_EQ(stream.kind, StreamKind::kAc3);
    EXPECT_EQ(stream.pcmBlockAlign, 0u);
    EXPECT_EQ(stream.audioMaxBitrate, 384000u);
}

// Audio values set beforehand must not outlive a stream that cannot be used, so the audio rates go
// to 0 in the settings record and in the state. The video rates in the same record are kept. The
// description does carry audio values, but zeroed ones, unlike in a case where nothing is to
// change.
TEST(DescribeStream, UnrecognisedAudioZeroesTheAudioSettings) {
    MuxSettings settings;
    settings.bitrates = {1, 2, 96000, 128000, 0, 0};
    StreamState stream;
    stream.audioAvgBitrate = 5;
    TestType t = WaveFormat(FourccSubtype(0xA106), 2, 44100, 16, 16000);
    const StreamDescription d = DescribeStream(t.mt, settings, stream);
    ASSERT_EQ(d.action, EngineStreamAction::kClearAudio);
    EXPECT_EQ(stream.kind, StreamKind::kNone);
    ASSERT_TRUE(d.audio.has_value()) << "the filter's audio values are cleared";
    EXPECT_EQ(d.audio->sampleRate, 0u);
    EXPECT_EQ(d.audio->channels, 0u);
    EXPECT_EQ(d.bitrates.dwAudioAvgBitrate, 0u);
    EXPECT_EQ(d.bitrates.dwAudioMaxBitrate, 0u);
    EXPECT_EQ(d.bitrates.dwVideoAvgBitrate, 1u);
    EXPECT_EQ(stream.audioAvgBitrate, 0u);
}

// 17 bytes is one less than a WAVEFORMATEX. As with video, the kind is kept and nothing is
// registered, and the 44100 left from before is reset instead of passing for the new stream's
// rate.
TEST(DescribeStream, ShortWaveFormatKeepsKindAndClearsSampleRate) {
    MuxSettings settings;
    StreamState stream;
    stream.sampleRate = 44100;
    TestType t = WaveFormat(MEDIASUBTYPE_PCM, 2, 48000, 16, 192000);
    t.mt.cbFormat = 17;
    EXPECT_EQ(DescribeStream(t.mt, settings, stream).action, EngineStreamAction::kNone);
    EXPECT_EQ(stream.kind, StreamKind::kPcmLittleEndian);
    EXPECT_EQ(stream.sampleRate, 0u);
    EXPECT_EQ(stream.pcmBlockAlign, 0u);
}

// Neither video nor audio: the kind from before is wiped, and the engine is told neither to
// register nor to clear.
TEST(DescribeStream, OtherMajorTypeIsNotRecognised) {
    MuxSettings settings;
    StreamState stream;
    stream.kind = StreamKind::kAac;
    TestType t(MEDIATYPE_Stream, GUID_NULL, GUID_NULL, 0);
    EXPECT_EQ(DescribeStream(t.mt, settings, stream).action, EngineStreamAction::kNone);
    EXPECT_EQ(stream.kind, StreamKind::kNone);
}

}  // namespace
