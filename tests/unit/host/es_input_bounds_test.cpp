// What the readers refuse: audio parameters no decoder takes, and a stream whose audio configuration
// changes between frames (one sample entry describes one configuration).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "es/es_stream.h"
#include "unit/host/trickle_source.h"

namespace {

// Appends a four-character code byte by byte (GCC 12 at -O3 misreads inserting a braced list).
void Tag(Bytes& b, const char* tag) {
    for (; *tag != 0; ++tag) b.push_back(static_cast<std::uint8_t>(*tag));
}

void Put(Bytes& b, std::uint64_t v, int n, bool bigEndian) {
    for (int i = 0; i < n; ++i) {
        const int shift = bigEndian ? 8 * (n - 1 - i) : 8 * i;
        b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

Bytes Wav(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits) {
    Bytes b;
    Tag(b, "RIFF");
    Put(b, 36 + 64, 4, false);
    Tag(b, "WAVEfmt ");
    Put(b, 16, 4, false);
    Put(b, 1, 2, false);  // integer PCM
    Put(b, channels, 2, false);
    Put(b, rate, 4, false);
    Put(b, std::uint64_t{rate} * channels * bits / 8, 4, false);
    Put(b, channels * bits / 8, 2, false);
    Put(b, bits, 2, false);
    Tag(b, "data");
    Put(b, 64, 4, false);
    b.resize(b.size() + 64, 0);
    return b;
}

Bytes Aiff(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits) {
    Bytes b = {'F', 'O', 'R', 'M'};
    Put(b, 4 + 26 + 16 + 64, 4, true);
    Tag(b, "AIFFCOMM");
    Put(b, 18, 4, true);
    Put(b, channels, 2, true);
    Put(b, 16, 4, true);  // sample frames
    Put(b, bits, 2, true);
    // The rate as an 80-bit extended number: exponent, then the mantissa with its top bit set.
    const int msb = static_cast<int>(std::floor(std::log2(rate)));
    Put(b, 16383 + msb, 2, true);
    Put(b, std::uint64_t{rate} << (63 - msb), 8, true);
    Tag(b, "SSND");
    Put(b, 8 + 64, 4, true);
    Put(b, 0, 8, true);
    b.resize(b.size() + 64, 0);
    return b;
}

// A frame of `size` bytes: `head`, then `fill`. Built at its full size first: GCC 12 at -O3 misreads
// growing a vector made from a braced list.
Bytes Frame(const std::uint8_t* head, std::size_t headSize, std::size_t size, std::uint8_t fill) {
    Bytes b(size, fill);
    std::memcpy(b.data(), head, headSize);
    return b;
}

// One ADTS frame (no CRC) of AAC LC with `payload` bytes.
Bytes Adts(std::uint32_t rateIndex, std::uint32_t channels, std::uint32_t payload = 20) {
    const std::uint32_t len = 7 + payload;
    const std::uint8_t head[] = {0xFF,
                                 0xF1,
                                 static_cast<std::uint8_t>((1 << 6) | (rateIndex << 2) | (channels >> 2)),
                                 static_cast<std::uint8_t>(((channels & 3) << 6) | (len >> 11)),
                                 static_cast<std::uint8_t>(len >> 3),
                                 static_cast<std::uint8_t>(((len & 7) << 5) | 0x1F),
                                 0xFC};
    return Frame(head, sizeof head, len, 0x21);
}

// One AC-3 frame of 64 words (frmsizecod 0), stereo (acmod 2), without LFE.
Bytes Ac3(std::uint32_t fscod) {
    const std::uint8_t head[] = {0x0B, 0x77, 0, 0, static_cast<std::uint8_t>(fscod << 6), 8 << 3, 2 << 5, 0};
    const std::size_t words = fscod == 0 ? 64 : fscod == 1 ? 69 : 96;
    return Frame(head, sizeof head, 2 * words, 0x55);
}

// One MPEG-1 Layer III frame at 128 kbit/s, 44.1 kHz: 417 bytes; `mono` sets the channel mode.
Bytes Mp3(bool mono) {
    const std::uint8_t head[] = {0xFF, 0xFB, 9 << 4, static_cast<std::uint8_t>(mono ? 0xC0 : 0x00)};
    return Frame(head, sizeof head, 417, 0x33);
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

struct BoundCase {
    const char* name;
    Bytes bytes;
    EsFormat format;
    std::string error;  // a part of the refusal; empty: the stream is taken
    std::size_t frames = 0;
};

TEST(EsInputBounds, ParametersAndChangesAreRefusedOrTaken) {
    const Bytes f48 = Adts(3, 1), f44 = Adts(4, 1), stereo = Adts(3, 2);
    const BoundCase cases[] = {
        {"WAV at the limits", Wav(8, 384000, 32), EsFormat::PcmWav, "", 1},
        {"WAV 0 Hz", Wav(2, 0, 16), EsFormat::PcmWav, "WAV sample rate 0 Hz is outside 1 to 384000 Hz"},
        {"WAV 384001 Hz", Wav(2, 384001, 16), EsFormat::PcmWav, "sample rate 384001 Hz"},
        {"WAV 0xFFFFFFFF Hz", Wav(2, 0xFFFFFFFFu, 16), EsFormat::PcmWav, "sample rate 4294967295 Hz"},
        {"WAV no channels", Wav(0, 48000, 16), EsFormat::PcmWav, "WAV channel count 0 is outside 1 to 8"},
        {"WAV 9 channels", Wav(9, 48000, 16), EsFormat::PcmWav, "channel count 9"},
        {"WAV 65535 channels", Wav(65535, 48000, 16), EsFormat::PcmWav, "channel count 65535"},
        {"WAV 12 bits", Wav(2, 48000, 12), EsFormat::PcmWav, "sample size of 12 bits"},
        {"WAV 40 bits", Wav(2, 48000, 40), EsFormat::PcmWav, "sample size of 40 bits"},
        {"AIFF 9 channels", Aiff(9, 48000, 16), EsFormat::PcmAiff, "AIFF channel count 9"},
        {"AIFF 768 kHz", Aiff(2, 768000, 16), EsFormat::PcmAiff, "AIFF sample rate 768000 Hz"},
        {"AIFF stereo 48 kHz", Aiff(2, 48000, 16), EsFormat::PcmAiff, "", 1},
        {"ADTS steady", Join({f48, f48, f48}), EsFormat::Aac, "", 3},
        {"ADTS rate change", Join({f48, f48, f44, f44}), EsFormat::Aac,
         "ADTS frame 3 (byte 54): the sample rate changes from 48000 to 44100 Hz; one track cannot describe "
         "both"},
        {"ADTS channel change", Join({f48, stereo}), EsFormat::Aac,
         "frame 2 (byte 27): the channel count changes from 1 to 2"},
        {"ADTS configuration 0", Adts(3, 0), EsFormat::Aac, "ADTS channel configuration 0 is not supported"},
        // A header of another rate inside damaged bytes, with no frame after it, is no frame.
        {"ADTS false sync", Join({f48, f48, {0x00, 0x13}, Adts(4, 1, 3), {0x44, 0x45, 0x46}, f48}),
         EsFormat::Aac, "", 3},
        {"AC-3 rate change", Join({Ac3(0), Ac3(1)}), EsFormat::Ac3,
         "AC-3 frame 2 (byte 128): the sample rate changes from 48000 to 44100 Hz"},
        {"AC-3 steady", Join({Ac3(1), Ac3(1)}), EsFormat::Ac3, "", 2},
        {"MPEG audio channel change", Join({Mp3(false), Mp3(false), Mp3(true)}), EsFormat::MpegAudio,
         "MPEG audio frame 3 (byte 834): the channel count changes from 2 to 1"},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        EsFrameList s;
        s.info.format = c.format;
        const EsResult r = ReadEsBytes(c.bytes, s, {});
        // The same outcome when the bytes arrive a few at a time: a false sync word's look ahead must not
        // drop the bytes the search goes on in.
        EsFrameList t;
        t.info.format = c.format;
        TrickleSource source(c.bytes, 1);
        ByteWindow window(source);
        const EsResult q = ReadEsFrames(window, t, {});
        EXPECT_EQ(q.ok, r.ok);
        EXPECT_EQ(q.error, r.error);
        EXPECT_EQ(t.frames.size(), s.frames.size());
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok) << r.error;
            EXPECT_EQ(s.frames.size(), c.frames);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        }
    }
}

// The channel count of an ADTS stream follows its channel configuration (7 is the 8-channel 7.1
// layout), while the stored decoder configuration keeps the configuration itself.
TEST(EsInputBounds, AdtsChannelConfigurationGivesTheChannelCount) {
    const struct {
        std::uint32_t configuration, channels;
    } cases[] = {{1, 1}, {2, 2}, {3, 3}, {6, 6}, {7, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configuration);
        const Bytes f = Adts(3, c.configuration);
        EsFrameList s;
        s.info.format = EsFormat::Aac;
        ASSERT_TRUE(ReadEsBytes(Join({f, f}), s, {}).ok);
        EXPECT_EQ(s.info.channels, c.channels);
        ASSERT_EQ(s.info.audioConfig.size(), 2u);
        EXPECT_EQ((s.info.audioConfig[1] >> 3) & 0xF, c.configuration);
    }
}

// The frames a reader finds do not depend on how the input arrives.
TEST(EsInputBounds, ReadersFindTheSameFramesHoweverTheBytesArrive) {
    for (const char* name : {"h264_high_bframes.264", "hevc_main_bframes.265", "mpeg4_visual.m4v",
                             "aac_lc_48k.aac", "ac3_48k_stereo.ac3", "mp2_48k.mp2", "mp3_44k.mp3",
                             "amr_nb.amr", "pcm_s16le_48k.wav", "pcm_s16be_48k.aiff"}) {
        SCOPED_TRACE(name);
        std::ifstream f(std::string(QVM_FIXTURES) + "/streams/" + name, std::ios::binary);
        const Bytes b{std::istreambuf_iterator<char>(f), {}};
        EsFrameList whole;
        whole.info.format = DetectEsFormat(b, name);
        ASSERT_TRUE(ReadEsBytes(b, whole, {}).ok);
        TrickleSource trickle(b, 1);
        LendingSource lending(b, {1, 2, 3, 4096, 5, 70000});
        for (ByteSource* source : {static_cast<ByteSource*>(&trickle), static_cast<ByteSource*>(&lending)}) {
            SCOPED_TRACE(source == &trickle ? "read" : "lent");
            EsFrameList trickled;
            trickled.info.format = whole.info.format;
            ByteWindow window(*source);
            ASSERT_TRUE(ReadEsFrames(window, trickled, {}).ok);
            EXPECT_EQ(trickled.size, b.size());
            ASSERT_EQ(trickled.frames.size(), whole.frames.size());
            for (std::size_t i = 0; i < whole.frames.size(); ++i) {
                const EsFrame &a = whole.frames[i], &t = trickled.frames[i];
                EXPECT_TRUE(a.offset == t.offset && a.size == t.size && a.pts == t.pts &&
                            a.duration == t.duration && a.sync == t.sync)
                    << "frame " << i;
            }
            EXPECT_EQ(trickled.info.sequenceHeader, whole.info.sequenceHeader);
            EXPECT_EQ(trickled.info.audioConfig, whole.info.audioConfig);
        }
    }
}

// An H.264 stream, then one filler unit of more than 4 GiB, then the stream again; made as it is read.
class PastFourGiB : public ByteSource {
  public:
    static constexpr std::uint64_t kFiller = (std::uint64_t{1} << 32) + 1000;
    explicit PastFourGiB(const Bytes& stream) : stream_(stream) {}
    std::uint64_t SecondCopy() const { return stream_.size() + 4 + kFiller + 1; }
    std::size_t Read(std::uint8_t* to, std::size_t n) override {
        const std::uint64_t end = SecondCopy() + stream_.size();
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, end - pos_));
        for (std::size_t i = 0; i < take;) {
            const std::uint64_t p = pos_ + i;
            if (p < stream_.size() || p >= SecondCopy()) {
                const std::uint64_t at = p < stream_.size() ? p : p - SecondCopy();
                to[i++] = stream_[static_cast<std::size_t>(at)];
            } else if (p < stream_.size() + 4) {
                static const std::uint8_t kHeader[4] = {0, 0, 1, 0x0C};  // filler data
                to[i++] = kHeader[p - stream_.size()];
            } else if (p == SecondCopy() - 1) {
                to[i++] = 0x80;  // the filler's trailing bits
            } else {
                const std::size_t run =
                    static_cast<std::size_t>(std::min<std::uint64_t>(take - i, SecondCopy() - 1 - p));
                std::memset(to + i, 0xFF, run);
                i += run;
            }
        }
        pos_ += take;
        return take;
    }

  private:
    const Bytes& stream_;
    std::uint64_t pos_ = 0;
};

TEST(EsInputBounds, FramesPastFourGiBKeepTheirOffsets) {
    std::ifstream f(std::string(QVM_FIXTURES) + "/streams/h264_high_bframes.264", std::ios::binary);
    const Bytes b{std::istreambuf_iterator<char>(f), {}};
    EsFrameList once;
    once.info.format = EsFormat::H264;
    ASSERT_TRUE(ReadEsBytes(b, once, {}).ok);
    const std::size_t n = once.frames.size();

    PastFourGiB source(b);
    ByteWindow window(source);
    EsFrameList s;
    s.info.format = EsFormat::H264;
    ASSERT_TRUE(ReadEsFrames(window, s, {}).ok);
    EXPECT_EQ(s.size, source.SecondCopy() + b.size());
    ASSERT_EQ(s.frames.size(), 2 * n);
    // The last picture before the filler takes it in: more than a frame can say, so it says the most.
    EXPECT_EQ(s.frames[n - 1].size, 0xFFFFFFFFu);
    for (std::size_t i = 0; i < n; ++i) {
        const EsFrame& second = s.frames[n + i];
        EXPECT_EQ(second.offset, source.SecondCopy() + once.frames[i].offset) << i;
        if (i + 1 < n) {
            EXPECT_EQ(second.size, once.frames[i].size) << i;
        }
        EXPECT_EQ(second.pts, once.frames[i].pts + static_cast<std::int64_t>(n) * 400000) << i;
    }
}

}  // namespace

namespace {

// Bits most significant first, with Exp-Golomb codes; Nal() adds rbsp trailing bits, emulation
// prevention and a start code.
class NalBits {
  public:
    NalBits& U(std::uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bits_.push_back(static_cast<std::uint8_t>((value >> i) & 1));
        return *this;
    }
    NalBits& Ue(std::uint32_t v) {
        const std::uint64_t code = std::uint64_t{v} + 1;
        int len = 0;
        while ((code >> (len + 1)) != 0) ++len;
        return U(0, len).U(code, len + 1);
    }
    Bytes Nal(std::initializer_list<std::uint8_t> header) {
        U(1, 1);
        while (bits_.size() % 8 != 0) U(0, 1);
        Bytes b = {0, 0, 0, 1};
        for (std::uint8_t h : header) b.push_back(h);
        int zeros = 0;
        for (std::size_t i = 0; i < bits_.size(); i += 8) {
            std::uint8_t byte = 0;
            for (int k = 0; k < 8; ++k) byte = static_cast<std::uint8_t>(byte << 1 | bits_[i + k]);
            if (zeros >= 2 && byte <= 3) {
                b.push_back(3);
                zeros = 0;
            }
            b.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return b;
    }

    // MPEG-4 Visual's framing: a 3-byte start code and `code`, then the bits, stuffed to a byte.
    Bytes Unit(std::uint8_t code) {
        U(0, 1);
        while (bits_.size() % 8 != 0) U(1, 1);
        Bytes b = {0, 0, 1, code};
        for (std::size_t i = 0; i < bits_.size(); i += 8) {
            std::uint8_t byte = 0;
            for (int k = 0; k < 8; ++k) byte = static_cast<std::uint8_t>(byte << 1 | bits_[i + k]);
            b.push_back(byte);
        }
        return b;
    }

  private:
    std::vector<std::uint8_t> bits_;
};

// An MPEG-4 Visual stream, 160x120, whose layer header states a fixed rate of `resolution` pictures a
// second (one tick each), and three intra pictures.
Bytes Mpeg4VisualAt(std::uint32_t resolution) {
    int bits = 1;
    while ((1u << bits) < resolution) ++bits;
    NalBits vol;
    vol.U(0, 1).U(1, 8).U(0, 1).U(1, 4).U(0, 1).U(0, 2).U(1, 1).U(resolution, 16).U(1, 1).U(1, 1).U(1, bits);
    vol.U(1, 1).U(160, 13).U(1, 1).U(120, 13).U(1, 1).U(0, 2);
    Bytes b = vol.Unit(0x20);
    for (std::uint32_t i = 0; i < 3; ++i) {
        NalBits vop;
        vop.U(0, 2).U(0, 1).U(1, 1).U(i, bits).U(1, 1).U(0x5A5A, 16);
        b = Join({b, vop.Unit(0xB6)});
    }
    return b;
}

// A baseline H.264 stream of three IDR pictures, `widthMbs` x 16 by 144, whose SPS states `tick` /
// `scale` timing.
Bytes H264WithTiming(std::uint32_t tick, std::uint32_t scale, std::uint32_t widthMbs = 10) {
    NalBits sps;
    sps.U(66, 8).U(0xC0, 8).U(30, 8).Ue(0).Ue(0).Ue(2).Ue(1).U(0, 1).Ue(widthMbs - 1).Ue(8).U(1, 1).U(1, 1).U(0, 1);
    sps.U(1, 1).U(0, 4).U(1, 1).U(tick, 32).U(scale, 32).U(1, 1).U(0, 5);  // VUI: timing only
    NalBits pps;
    pps.Ue(0).Ue(0).U(0, 2).Ue(0).Ue(0).Ue(0).U(0, 3).Ue(0).Ue(0).Ue(0).U(1, 1).U(0, 2);
    Bytes b = Join({sps.Nal({0x67}), pps.Nal({0x68})});
    for (std::uint32_t i = 0; i < 3; ++i) {
        NalBits slice;
        slice.Ue(0).Ue(7).Ue(0).U(0, 4).Ue(i).U(0xAA, 8);
        b = Join({b, slice.Nal({0x65})});
    }
    return b;
}

// The HEVC fixture without timing, its VPS replaced by one that states `tick` / `scale`.
Bytes HevcWithVpsTiming(std::uint32_t tick, std::uint32_t scale) {
    std::ifstream f(std::string(QVM_FIXTURES) + "/hevc/main_no_vui_timing.265", std::ios::binary);
    const Bytes fixture{std::istreambuf_iterator<char>(f), {}};
    NalBits vps;
    vps.U(0, 4).U(3, 2).U(0, 6).U(0, 3).U(1, 1).U(0xFFFF, 16);
    vps.U(0, 2).U(0, 1).U(1, 5).U(0x60000000, 32).U(0x9, 4).U(0, 44).U(93, 8);  // Main, level 3.1
    vps.U(1, 1).Ue(4).Ue(2).Ue(0).U(0, 6).Ue(0);
    vps.U(1, 1).U(tick, 32).U(scale, 32).U(0, 1).Ue(0).U(0, 1);
    // The fixture's first unit is its VPS: the new one takes its place.
    std::size_t next = 4;
    while (next + 3 < fixture.size() && !(fixture[next] == 0 && fixture[next + 1] == 0 && fixture[next + 2] == 1))
        ++next;
    if (next > 0 && fixture[next - 1] == 0) --next;
    return Join({vps.Nal({0x40, 0x01}), Bytes(fixture.begin() + static_cast<std::ptrdiff_t>(next), fixture.end())});
}

struct StatementCase {
    const char* name;
    Bytes bytes;
    EsFormat format;    // as detected
    std::string error;  // a part of the refusal; empty: taken
    std::size_t frames = 0;
};

}  // namespace

// What a stream states of itself is held to the bounds the options are: a frame rate is one --fps would
// take (else the pictures would last days, or nothing), a stream of a single frame is a stream, and one
// track describes one stream (parameters that change in the middle are refused, as audio's are).
TEST(EsInputBounds, WhatAStreamStatesOfItselfIsBounded) {
    const Bytes narrow = H264WithTiming(1, 50);
    const std::string secondStream = "H.264 picture 4 (byte " + std::to_string(narrow.size()) + "): ";
    const StatementCase cases[] = {
        // Two streams one after the other: the second's pictures would be decoded with the first's SPS.
        {"H.264 whose SPS changes its size", Join({narrow, H264WithTiming(1, 50, 20)}), EsFormat::H264,
         secondStream +
             "the stream changes from 160x144, profile 66, chroma format 1 to 320x144, profile 66, chroma "
             "format 1; one track cannot describe both"},
        {"ADTS of one frame", Adts(3, 2), EsFormat::Aac, "", 1},
        {"ADTS of one frame behind an ID3 tag",
         Join({{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 2}, Bytes(2, 0), Adts(4, 1)}), EsFormat::Aac, "", 1},
        {"H.264 ticks of 2^32-1 s", H264WithTiming(0xFFFFFFFFu, 1), EsFormat::H264,
         "the stream states a frame rate of 1.16415e-10 frames per second, outside 0.001 to 1000 (use --fps)"},
        {"H.264 2^32-1 pictures a second", H264WithTiming(1, 0xFFFFFFFFu), EsFormat::H264,
         "frame rate of 2.14748e+09 frames per second"},
        {"H.264 just above 1000 pictures a second", H264WithTiming(1, 2002), EsFormat::H264,
         "frame rate of 1001 frames"},
        {"MPEG-4 Visual at 65535 pictures a second", Mpeg4VisualAt(65535), EsFormat::Mpeg4Visual,
         "frame rate of 65535 frames per second"},
        {"HEVC VPS ticks of 2^32-1 s", HevcWithVpsTiming(0xFFFFFFFFu, 1), EsFormat::Hevc,
         "frame rate of 2.32831e-10 frames per second"},
        {"HEVC VPS 2^32-1 pictures a second", HevcWithVpsTiming(1, 0xFFFFFFFFu), EsFormat::Hevc,
         "frame rate of 4.29497e+09 frames per second"},
    };
    for (const StatementCase& c : cases) {
        SCOPED_TRACE(c.name);
        EsFrameList s;
        s.info.format = DetectEsFormat(c.bytes, "in");
        EXPECT_EQ(s.info.format, c.format);
        if (s.info.format != c.format) continue;
        const EsResult r = ReadEsBytes(c.bytes, s, {});
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok) << r.error;
            EXPECT_EQ(s.frames.size(), c.frames);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        }
    }
}

// --fps replaces a rate out of bounds as it replaces any the stream states, and the bounds end where
// --fps's end.
TEST(EsInputBounds, TheStreamsRateIsTakenUpToTheBoundsOrReplaced) {
    const struct {
        Bytes bytes;
        double fps;
        std::int64_t frameDuration;
    } cases[] = {
        {H264WithTiming(0xFFFFFFFFu, 1), 30, 333333},
        {H264WithTiming(1, 2000), 0, 10000},            // 1000 pictures a second
        {H264WithTiming(500, 1), 0, 10000000000LL},  // one a thousand seconds
        {HevcWithVpsTiming(1, 0xFFFFFFFFu), 50, 200000},
        {Mpeg4VisualAt(1000), 0, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        EsFrameList s;
        s.info.format = DetectEsFormat(c.bytes, "in");
        EsOptions o;
        o.fps = c.fps;
        const EsResult r = ReadEsBytes(c.bytes, s, o);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(s.info.frameDuration, c.frameDuration);
    }
}
