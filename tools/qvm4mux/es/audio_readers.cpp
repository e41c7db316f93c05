// Compressed audio elementary streams: ADTS AAC (delivered as raw frames), AC-3, MPEG-1/2 audio and AMR-NB
// storage files. Each reader resynchronises on the next sync word after damaged data.
#include <cstring>
#include <string>

#include "es/es_stream.h"
#include "es/frame_out.h"
#include "es/id3_tag.h"

namespace {

// Where the frames begin: after the ID3v2 tag in front, if any. A sync word inside the tag is no frame.
std::uint64_t TagBytes(ByteWindow& w) {
    return Id3v2TagSize(w.Get(0, 10), 10);
}

// Hands on the frames of an audio stream, their bytes just read, with times from a running sample count,
// exact to the nearest 100 ns; the sample rate and frame length are set before the first.
class AudioOut {
  public:
    AudioOut(FrameOut& out, const EsTrackInfo& info) : out_(out), info_(info) {}
    void Put(std::uint64_t offset, std::uint32_t size) {
        EsFrame f;
        f.offset = offset;
        f.size = size;
        const std::uint64_t rate = info_.sampleRate;
        f.pts = static_cast<std::int64_t>((samples_ * 10000000ULL + rate / 2) / rate);
        samples_ += info_.samplesPerFrame;
        f.duration = static_cast<std::int64_t>((samples_ * 10000000ULL + rate / 2) / rate) - f.pts;
        f.sync = true;
        out_.Put(f, true);
    }
    bool Stopped() const { return out_.Stopped(); }
    std::uint64_t Count() const { return out_.Count(); }

  private:
    FrameOut& out_;
    const EsTrackInfo& info_;
    std::uint64_t samples_ = 0;
};

EsResult Finish(const EsStream& s, const AudioOut& out, const char* what) {
    EsResult r;
    if (out.Count() == 0 || s.info.sampleRate == 0) {
        r.error = std::string("no ") + what + " frames found";
        return r;
    }
    r.ok = true;
    return r;
}

constexpr std::uint32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                         22050, 16000, 12000, 11025, 8000,  7350};

// A leading frame whose side-info area is followed by a "Xing" or "Info" tag.
bool IsInfoFrame(const std::uint8_t* f, std::size_t size) {
    for (std::size_t p = 4; p + 4 <= size && p <= 40; ++p)
        if (std::memcmp(f + p, "Xing", 4) == 0 || std::memcmp(f + p, "Info", 4) == 0) return true;
    return false;
}

// The configuration a frame header announces; one sample entry describes one.
struct FrameConfig {
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t samplesPerFrame = 0;
    std::uint32_t coding = 0;  // AAC object type, MPEG audio layer, AC-3 bit-stream id
};

// Empty when `c` is the configuration of the first frame; else what changed, naming the frame.
std::string ConfigChange(const FrameConfig& first, const FrameConfig& c, std::size_t index,
                         std::uint64_t at) {
    std::string what;
    if (c.sampleRate != first.sampleRate)
        what = "the sample rate changes from " + std::to_string(first.sampleRate) + " to " +
               std::to_string(c.sampleRate) + " Hz";
    else if (c.channels != first.channels)
        what = "the channel count changes from " + std::to_string(first.channels) + " to " +
               std::to_string(c.channels);
    else if (c.samplesPerFrame != first.samplesPerFrame)
        what = "the samples per frame change from " + std::to_string(first.samplesPerFrame) + " to " +
               std::to_string(c.samplesPerFrame);
    else if (c.coding != first.coding)
        what = "the coding changes";
    if (what.empty()) return what;
    return "frame " + std::to_string(index + 1) + " (byte " + std::to_string(at) + "): " + what +
           "; one track cannot describe both";
}

// A frame of `size` bytes at `at` that ends where the input ends or where another sync word (`sync` and
// `mask` over its first two bytes) begins: a real frame rather than a sync word's likeness inside damaged
// data. The first frame of a stream must chain too: a stream cut inside a frame (with dd, or captured
// mid-way) begins with the rest of that frame, where such likenesses lie. Asked from the frame's start, so
// that the window keeps its bytes for the search that goes on inside it when it is not.
bool Chains(ByteWindow& w, std::uint64_t at, std::uint32_t size, std::uint16_t sync, std::uint16_t mask) {
    const std::uint8_t* p = w.Get(at, std::size_t{size} + 2);
    if (p == nullptr) return !w.Has(at, std::size_t{size} + 1);
    return ((p[size] << 8 | p[size + 1]) & mask) == sync;
}

}  // namespace

EsResult ReadAdts(ByteWindow& w, EsStream& s, FrameOut& frames) {
    AudioOut out(frames, s.info);
    std::uint64_t bytes = 0;
    FrameConfig first;
    for (std::uint64_t i = TagBytes(w); !out.Stopped();) {
        const std::uint8_t* b = w.Get(i, 7);
        if (b == nullptr) break;
        if (b[0] != 0xFF || (b[1] & 0xF6) != 0xF0) {
            ++i;
            continue;
        }
        const bool crc = !(b[1] & 1);
        const std::uint32_t profile = b[2] >> 6, sfIndex = (b[2] >> 2) & 0xF;
        const std::uint32_t channels = ((b[2] & 1) << 2) | (b[3] >> 6);
        const std::uint32_t length = ((b[3] & 3u) << 11) | (b[4] << 3) | (b[5] >> 5);
        const std::uint32_t blocks = (b[6] & 3) + 1;
        const std::uint32_t header = crc ? 9 : 7;
        if (sfIndex > 12 || length <= header || !w.Has(i, length)) {
            ++i;
            continue;
        }
        if (out.Count() == 0 && !Chains(w, i, length, 0xFFF0, 0xFFF6)) {
            ++i;
            continue;
        }
        const FrameConfig config{kAacRates[sfIndex], channels, 1024 * blocks, profile + 1};
        if (out.Count() == 0) {
            // Channel configuration 0 leaves the layout to a program configuration element inside the
            // raw data, which the stored configuration would not carry.
            if (channels == 0) return {false, "ADTS channel configuration 0 is not supported", ""};
            first = config;
            s.info.sampleRate = config.sampleRate;
            // Configurations 1 to 6 name their channel count; 7 is the 7.1 layout, 8 channels.
            s.info.channels = channels == 7 ? 8 : channels;
            s.info.samplesPerFrame = config.samplesPerFrame;
            const std::uint32_t objectType = profile + 1;
            s.info.audioConfig = {static_cast<std::uint8_t>((objectType << 3) | (sfIndex >> 1)),
                                  static_cast<std::uint8_t>(((sfIndex & 1) << 7) | (channels << 3))};
        } else if (std::string change = ConfigChange(first, config, out.Count(), i); !change.empty()) {
            if (Chains(w, i, length, 0xFFF0, 0xFFF6)) return {false, "ADTS " + change, ""};
            ++i;
            continue;
        }
        out.Put(i + header, length - header);
        bytes += length - header;
        i += length;
    }
    EsResult r = Finish(s, out, "ADTS AAC");
    if (r.ok) {
        const double seconds = static_cast<double>(out.Count()) * s.info.samplesPerFrame / s.info.sampleRate;
        s.info.avgBitrate = static_cast<std::uint32_t>(bytes * 8 / seconds);
    }
    return r;
}

EsResult ReadAc3(ByteWindow& w, EsStream& s, FrameOut& frames) {
    // Frame sizes in 16-bit words for each frmsizecod / 2 at 48, 44.1 and 32 kHz (44.1 adds one word when
    // frmsizecod is odd).
    static const std::uint16_t k48[19] = {64,  80,  96,  112, 128, 160, 192,  224,  256, 320,
                                          384, 448, 512, 640, 768, 896, 1024, 1152, 1280};
    static const std::uint16_t k44[19] = {69,  87,  104, 121, 139, 174, 208,  243,  278, 348,
                                          417, 487, 557, 696, 835, 975, 1114, 1253, 1393};
    static const std::uint16_t k32[19] = {96,  120, 144, 168, 192,  240,  288,  336,  384, 480,
                                          576, 672, 768, 960, 1152, 1344, 1536, 1728, 1920};
    static const std::uint16_t kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                            192, 224, 256, 320, 384, 448, 512, 576, 640};
    static const std::uint8_t kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
    AudioOut out(frames, s.info);
    FrameConfig first;
    // E-AC-3 shares the sync word; its bsid of 16 (11 to 16 are E-AC-3's) tells it apart.
    std::uint64_t enhanced = 0;
    for (std::uint64_t i = TagBytes(w); !out.Stopped();) {
        const std::uint8_t* b = w.Get(i, 8);
        if (b == nullptr) break;
        if (b[0] != 0x0B || b[1] != 0x77) {
            ++i;
            continue;
        }
        const std::uint32_t fscod = b[4] >> 6, frmsizecod = b[4] & 0x3F, bsid = b[5] >> 3;
        if (bsid > 10 && bsid <= 16) ++enhanced;
        if (fscod == 3 || frmsizecod >= 38 || bsid > 10) {
            ++i;
            continue;
        }
        const std::uint32_t words = fscod == 0   ? k48[frmsizecod / 2]
                                    : fscod == 1 ? k44[frmsizecod / 2] + (frmsizecod & 1)
                                                 : k32[frmsizecod / 2];
        const std::uint32_t size = words * 2;
        if (!w.Has(i, size)) break;
        if (out.Count() == 0 && !Chains(w, i, size, 0x0B77, 0xFFFF)) {
            ++i;
            continue;
        }
        // Taken only now: the look past the frame above may refill the window, which moves its bytes.
        if ((b = w.Get(i, size)) == nullptr) break;
        const std::uint32_t acmod = b[6] >> 5;
        // lfeon follows acmod and the optional mix-level fields.
        int bit = 3;
        if ((acmod & 1) && acmod != 1) bit += 2;
        if (acmod & 4) bit += 2;
        if (acmod == 2) bit += 2;
        const std::uint32_t word = (b[6] << 8) | b[7];
        const bool lfe = (word >> (15 - bit)) & 1;
        const FrameConfig config{fscod == 0u   ? 48000u
                                 : fscod == 1u ? 44100u
                                               : 32000u,
                                 kChannels[acmod] + (lfe ? 1u : 0u), 1536, acmod};
        if (out.Count() == 0) {
            first = config;
            s.info.sampleRate = config.sampleRate;
            s.info.channels = config.channels;
            s.info.samplesPerFrame = 1536;
            s.info.avgBitrate = kKbps[frmsizecod / 2] * 1000u;
        } else if (std::string change = ConfigChange(first, config, out.Count(), i); !change.empty()) {
            if (Chains(w, i, size, 0x0B77, 0xFFFF)) return {false, "AC-3 " + change, ""};
            ++i;
            continue;
        }
        out.Put(i, size);
        i += size;
    }
    if (out.Count() == 0 && enhanced != 0)
        return {false, "E-AC-3 (Dolby Digital Plus) is not supported, only AC-3", ""};
    return Finish(s, out, "AC-3");
}

EsResult ReadMpegAudio(ByteWindow& w, EsStream& s, FrameOut& frames) {
    static const std::uint16_t kBitrates[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const std::uint32_t kRates[3] = {44100, 48000, 32000};
    std::uint64_t i = TagBytes(w);
    AudioOut out(frames, s.info);
    FrameConfig first;
    while (!out.Stopped()) {
        const std::uint8_t* b = w.Get(i, 4);
        if (b == nullptr) break;
        if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) {
            ++i;
            continue;
        }
        const std::uint32_t version = (b[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        const std::uint32_t layerBits = (b[1] >> 1) & 3;
        const std::uint32_t brIndex = b[2] >> 4, srIndex = (b[2] >> 2) & 3, pad = (b[2] >> 1) & 1;
        if (version == 1 || layerBits == 0 || brIndex == 0 || brIndex == 15 || srIndex == 3) {
            ++i;
            continue;
        }
        const std::uint32_t layer = 4 - layerBits;
        const bool lsf = version != 3;
        const std::uint32_t rate = kRates[srIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        const std::uint32_t kbps = kBitrates[lsf ? 1 : 0][layer - 1][brIndex];
        std::uint32_t size, samples;
        if (layer == 1) {
            size = (12000 * kbps / rate + pad) * 4;
            samples = 384;
        } else {
            const std::uint32_t perFrame = (layer == 3 && lsf) ? 576 : 1152;
            size = perFrame / 8 * 1000 * kbps / rate + pad;
            samples = perFrame;
        }
        if (size < 4 || !w.Has(i, size)) break;
        if (out.Count() == 0 && !Chains(w, i, size, 0xFFE0, 0xFFE0)) {
            ++i;
            continue;
        }
        // Taken only now: the look past the frame above may refill the window, which moves its bytes.
        if ((b = w.Get(i, size)) == nullptr) break;
        if (out.Count() == 0 && IsInfoFrame(b, size)) {
            // An encoder's Xing/Info header frame carries no audio; decoders skip it.
            i += size;
            continue;
        }
        const FrameConfig config{rate, (b[3] >> 6) == 3 ? 1u : 2u, samples, layer};
        if (out.Count() == 0) {
            first = config;
            s.info.sampleRate = rate;
            s.info.channels = config.channels;
            s.info.samplesPerFrame = samples;
            s.info.mpegLayer = layer;
            s.info.mpeg2Audio = lsf;
            s.info.avgBitrate = kbps * 1000;
        } else if (std::string change = ConfigChange(first, config, out.Count(), i); !change.empty()) {
            if (Chains(w, i, size, 0xFFE0, 0xFFE0)) return {false, "MPEG audio " + change, ""};
            ++i;
            continue;
        }
        out.Put(i, size);
        i += size;
    }
    return Finish(s, out, "MPEG audio");
}

EsResult ReadAmrNb(ByteWindow& w, EsStream& s, FrameOut& frames) {
    // Frame bytes after the table-of-contents byte, by frame type (12.2 kbit/s is type 7; 8 is comfort
    // noise).
    static const std::uint8_t kSizes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
    constexpr std::size_t kMagic = 6;  // "#!AMR\n"
    const std::uint8_t* magic = w.Get(0, kMagic);
    if (magic == nullptr || std::memcmp(magic, "#!AMR\n", kMagic) != 0)
        return {false, "not an AMR-NB storage file", ""};
    s.info.sampleRate = 8000;
    s.info.channels = 1;
    s.info.samplesPerFrame = 160;  // 20 ms
    AudioOut out(frames, s.info);
    for (std::uint64_t i = kMagic; !out.Stopped();) {
        const std::uint8_t* b = w.Get(i, 1);
        if (b == nullptr) break;
        const std::uint32_t type = (b[0] >> 3) & 0xF;
        const std::uint32_t size = 1u + kSizes[type];
        if (!w.Has(i, size)) break;
        out.Put(i, size);
        i += size;
    }
    return Finish(s, out, "AMR-NB");
}
