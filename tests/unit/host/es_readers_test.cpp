#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "es/es_stream.h"
#include "support/run_command.h"

namespace {

std::string Fixture(const std::string& name) {
    return std::string(QVM_FIXTURES) + "/streams/" + name;
}

std::vector<std::uint8_t> Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

EsFrameList Load(const std::string& name, EsResult* result, std::vector<std::uint8_t>* bytes = nullptr) {
    EsFrameList s;
    const std::vector<std::uint8_t> b = Bytes(Fixture(name));
    s.info.format = DetectEsFormat(b, name);
    *result = ReadEsBytes(b, s, {});
    if (bytes != nullptr) *bytes = b;
    return s;
}

// ffprobe's decoded frames in presentation order: (byte position of the frame's packet, key frame).
std::vector<std::pair<long long, int>> ProbeFrames(const std::string& name) {
    const std::string out =
        RunCommand("ffprobe -v error -select_streams v -show_entries frame=key_frame,pkt_pos -of csv=p=0 '" +
                   Fixture(name) + "'");
    std::vector<std::pair<long long, int>> frames;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        int key = 0;
        long long pos = 0;
        if (std::sscanf(line.c_str(), "%d,%lld", &key, &pos) == 2) frames.emplace_back(pos, key);
    }
    return frames;
}

struct VideoCase {
    const char* file;
    EsFormat format;
    std::uint32_t width, height;
};

class VideoReader : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoReader, AccessUnitsAndPresentationOrderMatchTheDecoder) {
    const VideoCase& c = GetParam();
    EsResult r;
    EsFrameList s = Load(c.file, &r);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(s.info.format, c.format);
    EXPECT_EQ(s.info.width, c.width);
    EXPECT_EQ(s.info.height, c.height);
    EXPECT_EQ(s.info.frameDuration, 400000);  // 25 fps
    EXPECT_TRUE(s.info.timingFromStream);

    auto probed = ProbeFrames(c.file);
    ASSERT_EQ(s.frames.size(), probed.size());
    // Our presentation order, as decoding indices, against the decoder's.
    std::vector<std::size_t> byPts(s.frames.size());
    for (std::size_t i = 0; i < byPts.size(); ++i) byPts[i] = i;
    std::sort(byPts.begin(), byPts.end(), [&](auto a, auto b) { return s.frames[a].pts < s.frames[b].pts; });
    for (std::size_t k = 0; k < byPts.size(); ++k) {
        // ffmpeg's HEVC parser places a packet after the first zero of a four-byte start code.
        EXPECT_LE(static_cast<long long>(s.frames[byPts[k]].offset), probed[k].first);
        EXPECT_GE(static_cast<long long>(s.frames[byPts[k]].offset) + 1, probed[k].first)
            << "presentation index " << k;
        EXPECT_EQ(s.frames[byPts[k]].pts, static_cast<std::int64_t>(k) * 400000);
        EXPECT_EQ(s.frames[byPts[k]].sync, probed[k].second == 1) << "presentation index " << k;
    }
    // The access units cover the stream without gaps from the first one on.
    for (std::size_t i = 1; i < s.frames.size(); ++i)
        EXPECT_EQ(s.frames[i].offset, s.frames[i - 1].offset + s.frames[i - 1].size);
    EXPECT_EQ(s.frames.back().offset + s.frames.back().size, s.size);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VideoReader,
                         ::testing::Values(VideoCase{"h264_high_bframes.264", EsFormat::H264, 160, 120},
                                           VideoCase{"hevc_main_bframes.265", EsFormat::Hevc, 160, 120},
                                           VideoCase{"mpeg4_visual.m4v", EsFormat::Mpeg4Visual, 160, 120}));

struct AudioCase {
    const char* file;
    EsFormat format;
    std::uint32_t rate, channels, samplesPerFrame;
};

class AudioReader : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioReader, FramesMatchTheDemuxer) {
    const AudioCase& c = GetParam();
    EsResult r;
    EsFrameList s = Load(c.file, &r);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(s.info.format, c.format);
    EXPECT_EQ(s.info.sampleRate, c.rate);
    EXPECT_EQ(s.info.channels, c.channels);
    EXPECT_EQ(s.info.samplesPerFrame, c.samplesPerFrame);
    if (c.format != EsFormat::PcmWav && c.format != EsFormat::PcmAiff) {
        const std::string n =
            RunCommand("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
                       Fixture(c.file) + "'");
        EXPECT_EQ(s.frames.size(), static_cast<std::size_t>(std::stoul(n)));
    }
    std::int64_t expected = 0;
    for (const EsFrame& f : s.frames) {
        EXPECT_EQ(f.pts, expected);
        EXPECT_TRUE(f.sync);
        expected = f.pts + f.duration;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioReader,
                         ::testing::Values(AudioCase{"aac_lc_48k.aac", EsFormat::Aac, 48000, 1, 1024},
                                           AudioCase{"ac3_48k_stereo.ac3", EsFormat::Ac3, 48000, 2, 1536},
                                           AudioCase{"mp2_48k.mp2", EsFormat::MpegAudio, 48000, 1, 1152},
                                           AudioCase{"mp3_44k.mp3", EsFormat::MpegAudio, 44100, 1, 1152},
                                           AudioCase{"amr_nb.amr", EsFormat::AmrNb, 8000, 1, 160},
                                           AudioCase{"pcm_s16le_48k.wav", EsFormat::PcmWav, 48000, 2, 1024},
                                           AudioCase{"pcm_s16be_48k.aiff", EsFormat::PcmAiff, 48000, 2,
                                                     1024}));

TEST(EsReaders, AdtsFramesAreDeliveredWithoutTheirHeader) {
    EsResult r;
    std::vector<std::uint8_t> bytes;
    EsFrameList s = Load("aac_lc_48k.aac", &r, &bytes);
    ASSERT_TRUE(r.ok);
    // AAC LC (object type 2), 48 kHz (index 3), mono.
    EXPECT_EQ(s.info.audioConfig, (std::vector<std::uint8_t>{0x11, 0x88}));
    EXPECT_EQ(bytes[s.frames[0].offset - 7], 0xFF);
}

TEST(EsReaders, PcmBuffersHoldWholeFramesAndCoverTheData) {
    EsResult r;
    EsFrameList s = Load("pcm_s16le_48k.wav", &r);
    ASSERT_TRUE(r.ok);
    std::uint64_t bytes = 0;
    for (const EsFrame& f : s.frames) {
        EXPECT_EQ(f.size % 4, 0u);
        bytes += f.size;
    }
    EXPECT_EQ(bytes, 24000u * 4);  // 0.5 s of 16-bit stereo
}

TEST(EsReaders, H264SequenceHeaderCarriesTheParameterSets) {
    EsResult r;
    EsFrameList s = Load("h264_high_bframes.264", &r);
    ASSERT_TRUE(r.ok);
    const auto& h = s.info.sequenceHeader;
    ASSERT_GE(h.size(), 4u);
    const std::size_t spsLen = (h[0] << 8) | h[1];
    EXPECT_EQ(h[2] & 0x1F, 7);
    ASSERT_GT(h.size(), 2 + spsLen + 2);
    EXPECT_EQ(h[2 + spsLen + 2] & 0x1F, 8);
    EXPECT_EQ(s.info.profile, 100);
}

// Every profile whose SPS carries chroma_format_idc is read with that branch, as the filter reads it: the
// fixture's High SPS relabelled as each of them gives the same pictures and size.
TEST(EsReaders, H264ProfilesWithTheChromaBranchReadAlike) {
    EsResult r;
    std::vector<std::uint8_t> bytes;
    const EsFrameList high = Load("h264_high_bframes.264", &r, &bytes);
    ASSERT_TRUE(r.ok);
    const std::uint8_t spsStart[] = {0, 0, 1, 0x67};
    std::vector<std::size_t> profileAt;  // the profile byte of every SPS of the stream
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), std::begin(spsStart), std::end(spsStart))) != bytes.end(); ++at) {
        profileAt.push_back(static_cast<std::size_t>(at - bytes.begin()) + sizeof spsStart);
        ASSERT_EQ(bytes.at(profileAt.back()), 100);
    }
    ASSERT_FALSE(profileAt.empty());
    for (const std::uint8_t profile : {110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135, 144}) {
        std::vector<std::uint8_t> relabelled = bytes;
        for (const std::size_t at : profileAt) relabelled[at] = profile;
        EsFrameList s;
        s.info.format = EsFormat::H264;
        ASSERT_TRUE(ReadEsBytes(relabelled, s, {}).ok) << int{profile};
        EXPECT_EQ(s.info.profile, profile);
        EXPECT_EQ(s.info.width, high.info.width) << int{profile};
        EXPECT_EQ(s.info.height, high.info.height) << int{profile};
        EXPECT_EQ(s.info.frameDuration, high.info.frameDuration) << int{profile};
        ASSERT_EQ(s.frames.size(), high.frames.size()) << int{profile};
        for (std::size_t i = 0; i < s.frames.size(); ++i)
            EXPECT_EQ(s.frames[i].pts, high.frames[i].pts) << int{profile} << " frame " << i;
    }
}

TEST(EsReaders, UnrecognisedContentIsUnknown) {
    std::vector<std::uint8_t> text(100, 'a');
    EXPECT_EQ(DetectEsFormat(text, "notes.txt"), EsFormat::Unknown);
    EsFrameList s;
    s.info.format = EsFormat::H264;
    EXPECT_FALSE(ReadEsBytes(text, s, {}).ok);
}

TEST(EsReaders, FrameRateOptionReplacesTheDefault) {
    EsFrameList s;
    s.info.format = EsFormat::H264;
    EsOptions o;
    o.fps = 30000.0 / 1001.0;
    ASSERT_TRUE(ReadEsBytes(Bytes(Fixture("h264_high_bframes.264")), s, o).ok);
    EXPECT_EQ(s.info.frameDuration, 333666);
    EXPECT_FALSE(s.info.timingFromStream);
}

}  // namespace

namespace {

// Inputs the fuzzer once broke the readers with: each must yield frames inside the input, or none.
TEST(EsReaders, DamagedInputsStayInsideTheirBytes) {
    const char* names[] = {
        "es_readers_pcm_chunk_past_end_40366dd4.bin", "es_readers_pcm_chunk_past_end_859188df.bin",
        "es_readers_pcm_chunk_past_end_e21009c4.bin", "es_readers_hevc_zero_time_scale.bin",
        "es_readers_wav_chunk_past_end_5d153520.bin", "es_readers_h264_scaling_delta_overflow.bin"};
    for (const char* name : names) {
        const std::vector<std::uint8_t> d = Bytes(std::string(QVM_FIXTURES) + "/corrupt/" + name);
        ASSERT_FALSE(d.empty()) << name;
        EsFrameList s;
        s.info.format = static_cast<EsFormat>(1 + d[0] % 9);  // as the fuzz target chooses
        const std::vector<std::uint8_t> body(d.begin() + 1, d.end());
        ReadEsBytes(body, s, {});
        EXPECT_EQ(s.size, body.size()) << name;
        for (const EsFrame& fr : s.frames) {
            EXPECT_LE(fr.offset + fr.size, body.size()) << name;
            EXPECT_GE(fr.duration, 0) << name;
        }
    }
}

}  // namespace

namespace {

// The bits of an MPEG-4 Visual layer header up to its time resolution, with start code 0x21, for a
// stream to carry ahead of its own. `rectangular` picks the shape; `markerAfterRate` is the marker bit
// after fixed_vop_rate, which a rectangular header needs before its width.
std::vector<std::uint8_t> LayerHeader(bool rectangular, bool markerAfterRate) {
    std::vector<std::uint8_t> bits;
    auto put = [&](std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bits.push_back(static_cast<std::uint8_t>((value >> i) & 1));
    };
    put(0, 1);                        // random_accessible_vol
    put(1, 8);                        // video_object_type_indication
    put(0, 1);                        // is_object_layer_identifier
    put(1, 4);                        // aspect_ratio_info: square
    put(0, 1);                        // vol_control_parameters
    put(rectangular ? 0 : 1, 2);      // shape: rectangular or binary
    put(1, 1);                        // marker
    put(0xFFFF, 16);                  // vop_time_increment_resolution
    put(1, 1);                        // marker
    put(0, 1);                        // fixed_vop_rate
    put(markerAfterRate ? 1 : 0, 1);  // marker (rectangular) or the next field
    put(0, 13);
    put(1, 1);
    put(0, 13);  // a rectangular header's zero width and height
    put(1, 1);
    std::vector<std::uint8_t> out = {0, 0, 1, 0x21};
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        std::uint8_t byte = 0;
        for (std::size_t k = 0; k < 8; ++k)
            byte = static_cast<std::uint8_t>(byte << 1 | (i + k < bits.size() ? bits[i + k] : 0));
        out.push_back(byte);
    }
    out.push_back(0x80);  // keeps the header's last byte from starting a code
    return out;
}

// A layer header the reader cannot use (no picture size, or cut short after its time resolution) ahead of
// the stream's own is passed over whole: the stream keeps its size and its times.
TEST(EsReaders, AnUnusableLayerHeaderBeforeTheStreamsOwnIsPassedOver) {
    const std::vector<std::uint8_t> plain = Bytes(Fixture("mpeg4_visual.m4v"));
    EsFrameList want;
    want.info.format = EsFormat::Mpeg4Visual;
    ASSERT_TRUE(ReadEsBytes(plain, want, {}).ok);
    // The stream's own layer header follows the visual object header, at its first code 0x20.
    const std::uint8_t vol[] = {0, 0, 1, 0x20};
    const auto at = std::search(plain.begin(), plain.end(), std::begin(vol), std::end(vol));
    ASSERT_NE(at, plain.end());
    const struct {
        const char* name;
        std::vector<std::uint8_t> header;
    } cases[] = {
        {"binary shape, no size", LayerHeader(false, true)},
        {"rectangular, zero size", LayerHeader(true, true)},
        {"rectangular, cut short at its marker", LayerHeader(true, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes(plain.begin(), at);
        bytes.insert(bytes.end(), c.header.begin(), c.header.end());
        bytes.insert(bytes.end(), at, plain.end());
        EsFrameList s;
        s.info.format = DetectEsFormat(bytes, "in.m4v");
        ASSERT_EQ(s.info.format, EsFormat::Mpeg4Visual);
        const EsResult r = ReadEsBytes(bytes, s, {});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(s.info.width, 160u);
        EXPECT_EQ(s.info.height, 120u);
        EXPECT_EQ(s.info.frameDuration, want.info.frameDuration);
        ASSERT_EQ(s.frames.size(), want.frames.size());
        for (std::size_t i = 0; i < s.frames.size(); ++i) EXPECT_EQ(s.frames[i].pts, want.frames[i].pts) << i;
    }
    // With no usable header at all the stream is refused, saying why.
    std::vector<std::uint8_t> alone(plain.begin(), at);
    const std::vector<std::uint8_t> header = LayerHeader(false, true);
    alone.insert(alone.end(), header.begin(), header.end());
    const std::uint8_t vop[] = {0, 0, 1, 0xB6};
    const std::uint8_t objectSequence[] = {0, 0, 1, 0xB0};
    const auto picture = std::search(plain.begin(), plain.end(), std::begin(vop), std::end(vop));
    // Up to where the stream repeats its headers, at its next key picture.
    const auto repeat =
        std::search(picture, plain.end(), std::begin(objectSequence), std::end(objectSequence));
    alone.insert(alone.end(), picture, repeat);
    EsFrameList s;
    s.info.format = EsFormat::Mpeg4Visual;
    const EsResult r = ReadEsBytes(alone, s, {});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("no MPEG-4 Visual object layer header with a picture size"), std::string::npos)
        << r.error;
}

}  // namespace

namespace {

// An ID3v2 tag of `body` bytes (a footer after it when `footer`), the body full of bytes that look like
// ADTS, AC-3 and MPEG audio sync words: a reader that looked for frames inside it would find some.
std::vector<std::uint8_t> Id3Tag(std::size_t body, bool footer) {
    std::vector<std::uint8_t> tag = {'I',
                                     'D',
                                     '3',
                                     4,
                                     0,
                                     static_cast<std::uint8_t>(footer ? 0x10 : 0),
                                     static_cast<std::uint8_t>(body >> 21 & 0x7F),
                                     static_cast<std::uint8_t>(body >> 14 & 0x7F),
                                     static_cast<std::uint8_t>(body >> 7 & 0x7F),
                                     static_cast<std::uint8_t>(body & 0x7F)};
    const std::uint8_t lookalikes[] = {0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F,
                                       0xFC, 0x0B, 0x77, 0xFF, 0xFB, 0x90};
    for (std::size_t i = 0; i < body; ++i) tag.push_back(lookalikes[i % sizeof lookalikes]);
    if (footer) tag.insert(tag.end(), {'3', 'D', 'I', 4, 0, 0x10, tag[6], tag[7], tag[8], tag[9]});
    return tag;
}

// Recognises and reads `bytes`, which must hold a stream of `reference`'s format and parameters.
EsFrameList DetectAndRead(const std::vector<std::uint8_t>& bytes, const EsFrameList& reference) {
    EsFrameList s;
    s.info.format = DetectEsFormat(bytes, "in");
    EXPECT_EQ(s.info.format, reference.info.format);
    const EsResult r = ReadEsBytes(bytes, s, {});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(s.info.sampleRate, reference.info.sampleRate);
    EXPECT_EQ(s.info.channels, reference.info.channels);
    return s;
}

// A tag in front of an audio stream is passed over: the stream is recognised by the frames behind it and
// read as without the tag, each frame where it lies.
TEST(EsReaders, AnId3TagInFrontOfTheFramesIsPassedOver) {
    const struct {
        const char* file;
        EsFormat format;
    } streams[] = {
        {"aac_lc_48k.aac", EsFormat::Aac},
        {"ac3_48k_stereo.ac3", EsFormat::Ac3},
        {"mp2_48k.mp2", EsFormat::MpegAudio},
    };
    for (const auto& stream : streams) {
        const std::vector<std::uint8_t> plain = Bytes(Fixture(stream.file));
        ASSERT_NE(std::memcmp(plain.data(), "ID3", 3), 0) << stream.file << " carries a tag already";
        EsFrameList want;
        want.info.format = stream.format;
        ASSERT_TRUE(ReadEsBytes(plain, want, {}).ok) << stream.file;
        for (const auto& [body, footer] : {std::pair<std::size_t, bool>{300, false}, {1000, true}}) {
            SCOPED_TRACE(std::string(stream.file) + (footer ? " with a footer" : ""));
            std::vector<std::uint8_t> bytes = Id3Tag(body, footer);
            const std::size_t tag = bytes.size();
            bytes.insert(bytes.end(), plain.begin(), plain.end());
            const EsFrameList s = DetectAndRead(bytes, want);
            ASSERT_EQ(s.frames.size(), want.frames.size());
            for (std::size_t i = 0; i < s.frames.size(); ++i) {
                EXPECT_EQ(s.frames[i].offset, want.frames[i].offset + tag) << i;
                EXPECT_EQ(s.frames[i].size, want.frames[i].size) << i;
                EXPECT_EQ(s.frames[i].pts, want.frames[i].pts) << i;
            }
        }
    }
}

}  // namespace

namespace {

// A stream cut inside a frame (with dd, or captured mid-way) is recognised by the frames after the cut
// and read from its first whole frame on, each frame where it lies; the bytes before it, a sync word's
// likeness among them, are passed over.
TEST(EsReaders, AStreamCutInsideAFrameIsReadFromItsFirstWholeFrame) {
    // An ADTS header of a 16-byte frame with channel configuration 0 that leads to no next frame.
    const std::vector<std::uint8_t> fakeHeader = {0xFF, 0xF1, 0x50, 0x00, 0x02, 0x1F, 0xFC, 1,  2,  3,
                                                  4,    5,    6,    7,    8,    9,    10,   11, 12, 13};
    const struct {
        const char* file;
        EsFormat format;
        std::uint64_t header;  // the frame's bytes before those delivered
    } streams[] = {
        {"aac_lc_48k.aac", EsFormat::Aac, 7},
        {"ac3_48k_stereo.ac3", EsFormat::Ac3, 0},
        {"mp2_48k.mp2", EsFormat::MpegAudio, 0},
        {"mp3_44k.mp3", EsFormat::MpegAudio, 0},
    };
    for (const auto& stream : streams) {
        const std::vector<std::uint8_t> plain = Bytes(Fixture(stream.file));
        EsFrameList whole;
        whole.info.format = stream.format;
        ASSERT_TRUE(ReadEsBytes(plain, whole, {}).ok) << stream.file;
        for (const std::size_t cut : {std::size_t{1}, std::size_t{77}, std::size_t{1001}}) {
            for (const bool fake : {false, true}) {
                SCOPED_TRACE(std::string(stream.file) + " cut at " + std::to_string(cut) +
                             (fake ? " behind a false sync word" : ""));
                std::vector<std::uint8_t> bytes(plain.begin() + static_cast<std::ptrdiff_t>(cut),
                                                plain.end());
                if (fake) bytes.insert(bytes.begin(), fakeHeader.begin(), fakeHeader.end());
                const std::uint64_t shift = fake ? fakeHeader.size() : 0;
                const EsFrameList s = DetectAndRead(bytes, whole);
                std::size_t first = 0;
                while (first < whole.frames.size() && whole.frames[first].offset < cut + stream.header)
                    ++first;
                ASSERT_EQ(s.frames.size(), whole.frames.size() - first);
                for (std::size_t i = 0; i < s.frames.size(); ++i) {
                    EXPECT_EQ(s.frames[i].offset + cut, whole.frames[first + i].offset + shift) << i;
                    EXPECT_EQ(s.frames[i].size, whole.frames[first + i].size) << i;
                }
            }
        }
    }
}

}  // namespace

namespace {

// An RF64 file, the WAV of recordings past 4 GiB, holds the sizes that do not fit 32 bits in its ds64
// chunk: the data chunk's size of all ones stands for the one there. A chunk after the data is no sound.
TEST(EsReaders, Rf64TakesTheDataSizeOfItsDs64Chunk) {
    const std::vector<std::uint8_t> wav = Bytes(Fixture("pcm_s16le_48k.wav"));
    EsFrameList want;
    want.info.format = EsFormat::PcmWav;
    ASSERT_TRUE(ReadEsBytes(wav, want, {}).ok);
    auto find = [&](const char* id) {
        const auto at = std::search(wav.begin() + 12, wav.end(), id, id + 4);
        EXPECT_NE(at, wav.end()) << id;
        return static_cast<std::size_t>(at - wav.begin());
    };
    const std::size_t fmt = find("fmt "), data = find("data");
    auto le32 = [&](std::size_t at) {
        return std::uint32_t{wav[at]} | std::uint32_t{wav[at + 1]} << 8 | std::uint32_t{wav[at + 2]} << 16 |
               std::uint32_t{wav[at + 3]} << 24;
    };
    const std::uint32_t dataBytes = le32(data + 4), fmtBytes = le32(fmt + 4);
    auto put = [](std::vector<std::uint8_t>& b, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (const char* form : {"RF64", "BW64"}) {
        SCOPED_TRACE(form);
        std::vector<std::uint8_t> rf(form, form + 4);
        put(rf, 0xFFFFFFFF, 4);
        rf.insert(rf.end(), {'W', 'A', 'V', 'E', 'd', 's', '6', '4'});
        put(rf, 28, 4);
        put(rf, 0, 8);  // the file's size, not read
        put(rf, dataBytes, 8);
        put(rf, dataBytes / 4, 8);  // sample frames, not read
        put(rf, 0, 4);              // no table
        rf.insert(rf.end(), wav.begin() + static_cast<std::ptrdiff_t>(fmt),
                  wav.begin() + static_cast<std::ptrdiff_t>(fmt + 8 + fmtBytes));
        rf.insert(rf.end(), {'d', 'a', 't', 'a'});
        put(rf, 0xFFFFFFFF, 4);
        const std::size_t shift = rf.size() - (data + 8);
        rf.insert(rf.end(), wav.begin() + static_cast<std::ptrdiff_t>(data + 8),
                  wav.begin() + static_cast<std::ptrdiff_t>(data + 8 + dataBytes));
        static const char kList[] = "LIST\x12\0\0\0INFOISFT\x06\0\0\0qvm4mx";
        const std::string list(kList, sizeof kList - 1);
        rf.insert(rf.end(), list.begin(), list.end());

        EsFrameList s;
        s.info.format = DetectEsFormat(rf, "in.wav");
        ASSERT_EQ(s.info.format, EsFormat::PcmWav);
        const EsResult r = ReadEsBytes(rf, s, {});
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(s.info.sampleRate, want.info.sampleRate);
        EXPECT_EQ(s.info.channels, want.info.channels);
        ASSERT_EQ(s.frames.size(), want.frames.size());
        for (std::size_t i = 0; i < s.frames.size(); ++i) {
            EXPECT_EQ(s.frames[i].offset, want.frames[i].offset + shift) << i;
            EXPECT_EQ(s.frames[i].size, want.frames[i].size) << i;
        }
    }
}

}  // namespace

namespace {

// A video stream cut where it holds no parameter set is still known by its slices, and read from the
// first key picture whose parameter sets follow the cut, every picture from there where it lies.
TEST(EsReaders, AVideoStreamCutBeforeItsParameterSetsIsKnownByItsSlices) {
    const struct {
        const char* file;
        EsFormat format;
        std::size_t cut;
    } cases[] = {
        {"hevc_main_bframes.265", EsFormat::Hevc, 1001},
        {"h264_high_bframes.264", EsFormat::H264, 9001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<std::uint8_t> plain = Bytes(Fixture(c.file));
        EsFrameList whole;
        whole.info.format = c.format;
        ASSERT_TRUE(ReadEsBytes(plain, whole, {}).ok);
        const std::vector<std::uint8_t> bytes(plain.begin() + static_cast<std::ptrdiff_t>(c.cut),
                                              plain.end());
        EsFrameList s;
        s.info.format = DetectEsFormat(bytes, c.file);
        ASSERT_EQ(s.info.format, c.format);
        const EsResult r = ReadEsBytes(bytes, s, {});
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_FALSE(s.frames.empty());
        std::size_t first = 0;
        while (first < whole.frames.size() && whole.frames[first].offset < s.frames[0].offset + c.cut)
            ++first;
        ASSERT_LT(first, whole.frames.size());
        EXPECT_TRUE(whole.frames[first].sync);
        ASSERT_EQ(s.frames.size(), whole.frames.size() - first);
        for (std::size_t i = 0; i < s.frames.size(); ++i) {
            EXPECT_EQ(s.frames[i].offset + c.cut, whole.frames[first + i].offset) << i;
            EXPECT_EQ(s.frames[i].size, whole.frames[first + i].size) << i;
        }
    }
}

}  // namespace

namespace {

// Start codes followed by these two-byte NAL headers, each with a few bytes of payload, `times` over.
std::vector<std::uint8_t> Units(std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> headers,
                                int times) {
    std::vector<std::uint8_t> b;
    for (int t = 0; t < times; ++t)
        for (const auto& [first, second] : headers)
            for (const std::uint8_t byte : {std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{1}, first, second,
                                            std::uint8_t{0x9A}, std::uint8_t{0x55}, std::uint8_t{0x80}})
                b.push_back(byte);
    return b;
}

// The NAL headers after the first start codes decide between H.264 and HEVC, also in a stream that
// holds few parameter sets among them.
TEST(EsReaders, StartCodesDecideTheVideoCodec) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        EsFormat format;
    } cases[] = {
        // Picture timing SEI (0x06 0x01) before every picture, as in streams with HRD timing.
        {"H.264 with picture timing",
         Units({{0x67, 0x64},
                {0x68, 0xEB},
                {0x06, 0x00},
                {0x06, 0x01},
                {0x65, 0x88},
                {0x06, 0x01},
                {0x41, 0x9A},
                {0x06, 0x01},
                {0x41, 0x9A},
                {0x06, 0x01},
                {0x41, 0x9A},
                {0x06, 0x01},
                {0x41, 0x9A},
                {0x06, 0x01},
                {0x41, 0x9A},
                {0x06, 0x01}},
               1),
         EsFormat::H264},
        {"H.264 with delimiters and picture timing", Units({{0x09, 0x10}, {0x06, 0x01}, {0x41, 0x9A}}, 6),
         EsFormat::H264},
        {"HEVC slices without parameter sets",
         Units({{0x28, 0x01}, {0x02, 0x01}, {0x02, 0x01}, {0x00, 0x01}}, 4), EsFormat::Hevc},
        {"HEVC with its parameter sets", Units({{0x40, 0x01}, {0x42, 0x01}, {0x44, 0x01}, {0x26, 0x01}}, 2),
         EsFormat::Hevc},
    };
    for (const auto& c : cases) EXPECT_EQ(DetectEsFormat(c.bytes, "in"), c.format) << c.name;
}

}  // namespace
