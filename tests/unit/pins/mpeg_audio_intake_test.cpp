// MPEG audio through the input pin as a stream splitter delivers it: the layer III subtype of wave format
// 0x0055 with a format block that leaves the byte rate at 0, the encoder's Xing/Info frame first, then one
// frame per sample. The first frame tells channels and bit rate; the file gets the entry the setting asks
// for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "analysis/mpeg_audio_header.h"
#include "iso/box_reader.h"
#include "pins/stream_classifier.h"
#include "support/mux_rig.h"
#include "support/test_sample.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One row of the header table: the bytes handed to the reader, whether it must accept them, and
// the fields it must then report. In a row with valid set to false the numbers are not compared,
// since the test returns before it reaches them.
struct HeaderCase {
    const char* name;
    Bytes bytes;
    bool valid;
    std::uint32_t rate, channels, bitrate, samples, layer;
    bool low;
};

class MpegAudioHeaderTable : public ::testing::TestWithParam<HeaderCase> {};

// The verdict is asserted first, so a header wrongly accepted or refused ends the test before its
// fields are looked at. The accepted rows hold four bytes each: the reader has to manage with the
// header alone, without a frame body behind it.
TEST_P(MpegAudioHeaderTable, ReadsTheFieldsOfValidHeadersOnly) {
    const HeaderCase& c = GetParam();
    MpegAudioHeader h;
    ASSERT_EQ(ReadMpegAudioHeader(c.bytes.data(), c.bytes.size(), h), c.valid);
    if (!c.valid) return;
    EXPECT_EQ(h.sampleRate, c.rate);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.bitrate, c.bitrate);
    EXPECT_EQ(h.samplesPerFrame, c.samples);
    EXPECT_EQ(h.layer, c.layer);
    EXPECT_EQ(h.lowSampleRate, c.low);
}

// Each refused row is the first row with one thing altered: 0xFB becomes 0xEB for the version,
// 0xF9 for the layer or 0x1B for the sync; 0x50 becomes 0x00 or 0xF0 for the bit rate and 0x5C for
// the sample rate; the last row drops the fourth byte. As the rest stays valid, a refusal can only
// come from the altered part. The accepted rows cover 1152, 576 and 384 samples per frame.
INSTANTIATE_TEST_SUITE_P(
    Headers, MpegAudioHeaderTable,
    ::testing::Values(
        HeaderCase{"Mpeg1Layer3Mono", {0xFF, 0xFB, 0x50, 0xC0}, true, 44100, 1, 64000, 1152, 3, false},
        HeaderCase{"Mpeg2Layer3", {0xFF, 0xF3, 0x40, 0x00}, true, 22050, 2, 32000, 576, 3, true},
        HeaderCase{"Mpeg25Layer3", {0xFF, 0xE3, 0x18, 0x40}, true, 8000, 2, 8000, 576, 3, true},
        HeaderCase{"Mpeg1Layer2", {0xFF, 0xFD, 0xA4, 0x00}, true, 48000, 2, 192000, 1152, 2, false},
        HeaderCase{"Mpeg1Layer1", {0xFF, 0xFF, 0xE8, 0x80}, true, 32000, 2, 448000, 384, 1, false},
        HeaderCase{"Mpeg2Layer1", {0xFF, 0xF7, 0xE4, 0xC0}, true, 24000, 1, 256000, 384, 1, true},
        HeaderCase{"ReservedVersion", {0xFF, 0xEB, 0x50, 0xC0}, false, 0, 0, 0, 0, 0, false},
        HeaderCase{"ReservedLayer", {0xFF, 0xF9, 0x50, 0xC0}, false, 0, 0, 0, 0, 0, false},
        HeaderCase{"FreeFormat", {0xFF, 0xFB, 0x00, 0xC0}, false, 0, 0, 0, 0, 0, false},
        HeaderCase{"BadBitRate", {0xFF, 0xFB, 0xF0, 0xC0}, false, 0, 0, 0, 0, 0, false},
        HeaderCase{"ReservedRate", {0xFF, 0xFB, 0x5C, 0xC0}, false, 0, 0, 0, 0, 0, false},
        HeaderCase{"NoSync", {0xFF, 0x1B, 0x50, 0xC0}, false, 0, 0, 0, 0, 0, false},
        HeaderCase{"ThreeBytes", {0xFF, 0xFB, 0x50}, false, 0, 0, 0, 0, 0, false}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// The frames of the MP3 fixture (MPEG-1 layer III, 44.1 kHz, 64 kbit/s, one channel), Info frame first.
std::vector<Bytes> Mp3Frames() {
    // A fixture that cannot be opened reads as an empty file and gives an empty list. Both callers
    // therefore assert on the frame count before they index into the result.
    std::ifstream in(std::string(QVM_FIXTURES) + "/streams/mp3_44k.mp3", std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), {}};
    std::vector<Bytes> frames;
    // Walks from header to header, each one giving the distance to the next. The bound leaves four
    // bytes for the header, so the padding bit at offset 2 can be read. The walk ends at the first
    // bytes that are no valid header.
    for (std::size_t at = 0; at + 4 <= file.size();) {
        MpegAudioHeader h;
        if (!ReadMpegAudioHeader(file.data() + at, file.size() - at, h)) break;
        // Frame length in bytes: 1152 samples / 8 = 144, times bit rate over sample rate, plus one
        // byte if the padding bit is set. For 64000 bit/s at 44100 Hz that is 9216000 / 44100 =
        // 208 after truncation, or 209 with padding. The factor 144 suits the fixture's
        // 1152-sample frames, not the 576-sample frames of the lower rates.
        const std::size_t size = 144 * h.bitrate / h.sampleRate + ((file[at + 2] >> 1) & 1);
        // A last frame cut short by the end of the file is dropped, which also keeps the copy
        // below inside the buffer.
        if (size > file.size() - at) break;
        frames.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                            file.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    return frames;
}

TEST(MpegAudioInfoFrame, TheTagAfterTheSideInformation) {
    const std::vector<Bytes> frames = Mp3Frames();
    ASSERT_GT(frames.size(), 10u);
    MpegAudioHeader h;
    ASSERT_TRUE(ReadMpegAudioHeader(frames[0].data(), frames[0].size(), h));
    EXPECT_TRUE(IsMpegAudioInfoFrame(frames[0].data(), frames[0].size(), h)) << "the encoder's Info frame";
    EXPECT_FALSE(IsMpegAudioInfoFrame(frames[1].data(), frames[1].size(), h)) << "a frame of sound";
    // The fixture is single-channel MPEG-1, so the tag follows 4 bytes of header and 17 of side
    // information, at offset 21. Its four characters need 25 bytes; 24 is one short.
    EXPECT_FALSE(IsMpegAudioInfoFrame(frames[0].data(), 24, h)) << "too short for the tag";
    // With a check word the side information, and the tag, start two bytes later.
    Bytes crc(frames[0].begin(), frames[0].begin() + 4);
    // The lowest bit of the second byte is set when there is no check word, so clearing it
    // announces one.
    crc[1] &= 0xFE;
    // The check word belongs between the header and the side information, which moves the tag from
    // offset 21 to 23.
    crc.insert(crc.end(), {0x12, 0x34});
    crc.insert(crc.end(), frames[0].begin() + 4, frames[0].end());
    MpegAudioHeader withCrc;
    ASSERT_TRUE(ReadMpegAudioHeader(crc.data(), crc.size(), withCrc));
    EXPECT_TRUE(withCrc.crc);
    EXPECT_TRUE(IsMpegAudioInfoFrame(crc.data(), crc.size(), withCrc));
    // Only the header structure changes while the bytes keep their tag, so the refusal has to come
    // from the layer field.
    MpegAudioHeader layer2 = h;
    layer2.layer = 2;
    EXPECT_FALSE(IsMpegAudioInfoFrame(frames[0].data(), frames[0].size(), layer2)) << "layer III only";
}

// The type a splitter offers for MP3: MPEGLAYER3WAVEFORMAT (12 bytes after the WAVEFORMATEX), no byte
// rate nor block alignment.
CMediaType Layer3Type(std::uint32_t rate, std::uint16_t channels) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    const GUID subtype = FourccSubtype(WAVE_FORMAT_MPEGLAYER3);
    mt.SetSubtype(&subtype);
    // 18 bytes of WAVEFORMATEX plus 12 make 30, all zero at first. The last twelve stay zero, as
    // only the leading structure is copied in.
    Bytes block(sizeof(WAVEFORMATEX) + 12);
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    wfx.nChannels = channels;
    wfx.nSamplesPerSec = rate;
    // Has to equal the number of bytes that follow the WAVEFORMATEX in the block.
    wfx.cbSize = 12;
    std::memcpy(block.data(), &wfx, sizeof wfx);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
    return mt;
}

struct KindCase {
    std::uint32_t rate;
    StreamKind kind;
};

class Layer3Kind : public ::testing::TestWithParam<KindCase> {};

// The subtype is the same for each rate, so the two kinds can only be told apart by the sample
// rate in the format block. No sample is delivered: the kind must be settled once both pins are
// connected and the filter has started.
TEST_P(Layer3Kind, ConnectsAndTakesTheKindOfItsRate) {
    MuxRig rig;
    const CMediaType type = Layer3Type(GetParam().rate, 2);
    CISOMMIPin* pin = rig.Connect(type);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->CheckMediaType(&type), S_OK);
    ASSERT_EQ(rig.ConnectOutput(), S_OK);
    ASSERT_EQ(rig.Start(), S_OK);
    EXPECT_EQ(pin->Stream().kind, GetParam().kind);
    // Compares addresses: the engine has to work on the pin's own stream state, not on a copy.
    EXPECT_EQ(rig.filter->Engine().AudioStream(), &pin->Stream()) << "registered with the engine";
}

// 32000 Hz is the lowest MPEG-1 rate and 22050 Hz belongs to MPEG-2, so the rows lie on both sides
// of the split.
INSTANTIATE_TEST_SUITE_P(Rates, Layer3Kind,
                         ::testing::Values(KindCase{44100, StreamKind::kMpeg1Audio},
                                           KindCase{32000, StreamKind::kMpeg1Audio},
                                           KindCase{22050, StreamKind::kMpeg2Audio},
                                           KindCase{8000, StreamKind::kMpeg2Audio}));

// A format block that says stereo for a single-channel stream and leaves the byte rate at 0: the frames
// tell the channel count and the bit rate.
TEST(Layer3Intake, StoresTheFramesOfSoundWithTheChannelsAndBitRateTheyState) {
    const std::vector<Bytes> frames = Mp3Frames();
    ASSERT_GT(frames.size(), 10u);
    // Each entry setting gets a rig of its own, so the events, stream state and file of one run
    // cannot leak into the other.
    for (const DWORD entry : {M4MuxMpegAudioStandard, M4MuxMpegAudioLegacy}) {
        MuxRig rig;
        rig.filter->Settings().mpegAudioEntry = entry;
        rig.filter->Settings().bitrates.dwAudioAvgBitrate = 32000;  // below what the frames state
        CISOMMIPin* pin = rig.Connect(Layer3Type(44100, 2));
        ASSERT_NE(pin, nullptr);
        ASSERT_EQ(rig.ConnectOutput(), S_OK);
        ASSERT_EQ(rig.Start(), S_OK);
        // Frame duration in 100 ns units: 1152 * 10000000 / 44100 = 261224 after truncation. Each
        // sample starts where the one before it ends.
        constexpr REFERENCE_TIME kFrame = 1152 * 10000000LL / 44100;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            TestSample sample(frames[i], static_cast<REFERENCE_TIME>(i) * kFrame,
                              static_cast<REFERENCE_TIME>(i + 1) * kFrame);
            // The Info frame goes in as sample 0 and must be accepted with S_OK as well, although
            // it is not stored.
            ASSERT_EQ(pin->Receive(&sample), S_OK) << i;
        }
        // The stream is ended and the filter stopped before anything is read back, as the checks
        // below parse the finished file.
        ASSERT_EQ(pin->EndOfStream(), S_OK);
        ASSERT_EQ(rig.Stop(), S_OK);
        std::vector<GraphEvent> unread;
        for (const GraphEvent& e : rig.graph.Events())
            if (e.code == M4MUX_EC_MPEG_AUDIO_ENTRY_UNREAD) unread.push_back(e);
        if (entry == M4MuxMpegAudioLegacy) {
            ASSERT_EQ(unread.size(), 1u) << "the legacy entry is announced once";
            EXPECT_EQ(unread[0].param1, LONG_PTR{Fourcc("m1l2")});
            EXPECT_EQ(unread[0].param2, LONG_PTR{FileTypeFlag(rig.filter->Settings().fileType)});
            EXPECT_NE(unread[0].param2, 0);
        } else {
            EXPECT_TRUE(unread.empty()) << "the standard entry plays: nothing to announce";
        }
        const StreamState& s = pin->Stream();
        EXPECT_EQ(s.sampleRate, 44100u);
        // The format block said 2, so a count of 1 shows that the frame header wins.
        EXPECT_EQ(s.channels, 1u);
        EXPECT_EQ(rig.filter->RunState().streamLocked.audio.channels, 1u) << "the filter's audio follows";
        EXPECT_EQ(s.mediaTimescale, 44100);
        EXPECT_EQ(s.audioMaxBitrate, 64000u) << "raised to the frame's rate, the block says 0 bytes/s";
        ASSERT_EQ(s.sampleSizes.Count(), frames.size() - 1) << "every frame but the Info frame";
        // Stored sample i is input frame i + 1, because the Info frame at index 0 was left out.
        for (std::uint32_t i = 0; i < s.sampleSizes.Count(); ++i)
            EXPECT_EQ(s.sampleSizes.Get(i), frames[i + 1].size()) << i;

        const std::vector<std::uint8_t> file = rig.File().Bytes();
        const std::vector<BoxSpan> top = Boxes(file, 0, file.size());
        const auto moov =
            std::find_if(top.begin(), top.end(), [](const BoxSpan& b) { return b.type == "moov"; });
        ASSERT_NE(moov, top.end());
        const BoxTree tree = ParseBox(file.data() + moov->offset, static_cast<std::size_t>(moov->size));
        if (entry == M4MuxMpegAudioStandard) {
            const BoxNode* mp4a = FindBox(tree.get(), FourCC("mp4a"));
            ASSERT_NE(mp4a, nullptr);
            EXPECT_EQ(mp4a->sampleRate, 44100u);
            EXPECT_EQ(mp4a->channelCount, 1u);
            // Guards the read of body[0] below, the byte that names the codec.
            ASSERT_FALSE(mp4a->esds.decoderConfig.body.empty());
            EXPECT_EQ(mp4a->esds.decoderConfig.body[0], 0x6B) << "MPEG-1 audio";
        } else {
            // The legacy entry takes the place of mp4a and does not stand beside it.
            EXPECT_NE(FindBox(tree.get(), FourCC("m1l2")), nullptr);
            EXPECT_EQ(FindBox(tree.get(), FourCC("mp4a")), nullptr);
        }
    }
}

}  // namespace
