// Uncompressed audio: WAV (little-endian PCM) and AIFF/AIFC (big-endian PCM), delivered in buffers of whole
// sample frames.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "es/es_stream.h"
#include "es/frame_out.h"

namespace {

// The last buffer of a stream holds whatever remains, so it may be shorter than this.
constexpr std::uint32_t kFramesPerBuffer = 1024;
// What PCM decoders and players take: up to 384 kHz, up to 8 channels (7.1), 8 to 32 bits a sample.
constexpr std::uint32_t kHighestRate = 384000;
constexpr std::uint32_t kMostChannels = 8;
constexpr std::uint32_t kMostBits = 32;

// Reads n bytes, lowest first, by walking down from the last one. The result has 32 bits, so n
// must be at most 4. The bytes 44 AC 00 00 give 0xAC44, which is 44100.
std::uint32_t LE(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
std::uint32_t BE(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// 80-bit IEEE extended, as AIFF stores its sample rate.
double Extended(const std::uint8_t* p) {
    // The exponent is biased by 16383. Another 63 comes off because the mantissa is read below as
    // a whole 64-bit number, although its top bit counts as the units place. For 44100 the first
    // two bytes are 40 0E, so the exponent is 16398 - 16383 - 63 = -48, and the mantissa AC44
    // followed by zeros, scaled by 2^-48, gives 44100.
    const int exponent = ((p[0] & 0x7F) << 8 | p[1]) - 16383 - 63;
    std::uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa = (mantissa << 8) | p[2 + i];
    const double v = std::ldexp(static_cast<double>(mantissa), exponent);
    return (p[0] & 0x80) ? -v : v;
}

// Both readers end here once they have found the sample data. The format they left in s.info comes
// unchecked from the file, so it is tested before anything is computed from it.
EsResult Slice(ByteWindow& w, EsStream& s, std::uint64_t dataOffset, std::uint64_t dataBytes,
               const char* what, FrameOut& out) {
    EsResult r;
    auto& in = s.info;
    const std::string name = what;
    if (in.sampleRate == 0 || in.sampleRate > kHighestRate) {
        r.error = name + " sample rate " + std::to_string(in.sampleRate) + " Hz is outside 1 to " +
                  std::to_string(kHighestRate) + " Hz";
        return r;
    }
    if (in.channels == 0 || in.channels > kMostChannels) {
        r.error = name + " channel count " + std::to_string(in.channels) + " is outside 1 to " +
                  std::to_string(kMostChannels);
        return r;
    }
    if (in.bitsPerSample == 0 || in.bitsPerSample % 8 != 0 || in.bitsPerSample > kMostBits) {
        r.error = name + " sample size of " + std::to_string(in.bitsPerSample) +
                  " bits is not one of 8, 16, 24 or 32";
        return r;
    }
    // The checks above make this at least 1, so it can divide below, and keep the bit rate within
    // 32 bits: at most 384000 * 32 * 8 = 98304000. Stereo at 16 bits gives 4 bytes.
    in.blockAlign = in.channels * in.bitsPerSample / 8;
    in.samplesPerFrame = kFramesPerBuffer;
    in.avgBitrate = in.sampleRate * in.blockAlign * 8;
    // A chunk may claim more than the file holds (a recording cut short): take what is there. A second
    // scan knows the size from the first and reads the buffers as it hands them on.
    const std::uint64_t size = out.Replaying() ? s.size : w.Size();
    // The offset is compared first because the unsigned subtraction would wrap if the data began
    // past the end.
    dataBytes = dataOffset > size ? 0 : std::min<std::uint64_t>(dataBytes, size - dataOffset);
    // Bytes that do not fill a last sample frame are dropped: 10 bytes at 4 a frame make 2 frames.
    const std::uint64_t frames = dataBytes / in.blockAlign;
    for (std::uint64_t done = 0; done < frames && !out.Stopped();) {
        const std::uint64_t n = std::min<std::uint64_t>(kFramesPerBuffer, frames - done);
        EsFrame f;
        f.offset = dataOffset + done * in.blockAlign;
        f.size = static_cast<std::uint32_t>(n * in.blockAlign);
        // Times are in 100 ns units, rounded to nearest, and come from the running frame count, so
        // rounding errors do not add up. At 44100 Hz the second buffer starts at 232200.
        f.pts = static_cast<std::int64_t>((done * 10000000ULL + in.sampleRate / 2) / in.sampleRate);
        done += n;
        // With done already advanced, this is the start time of the next buffer, so buffers meet
        // without gaps. At 44100 Hz the first lasts 232200 and the second 232199.
        f.duration =
            static_cast<std::int64_t>((done * 10000000ULL + in.sampleRate / 2) / in.sampleRate) - f.pts;
        f.sync = true;
        out.Put(f, out.Replaying());
    }
    if (frames == 0) {
        r.error = std::string("no ") + what + " samples found";
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace

EsResult ReadWav(ByteWindow& w, EsStream& s, FrameOut& out) {
    const std::uint8_t* h = w.Get(0, 12);
    if (h == nullptr || !IsWavHeader(h, 12)) return {false, "not a WAV file", ""};
    // RF64 (and BW64), the WAV of recordings past 4 GiB: a 32-bit size of all ones stands for the 64-bit
    // one of the ds64 chunk that comes first.
    const bool wide = std::memcmp(h, "RIFF", 4) != 0;
    std::uint64_t wideDataBytes = 0;
    bool haveWide = false;
    bool haveFormat = false;
    for (std::uint64_t i = 12;;) {
        const std::uint8_t* c = w.Get(i, 8);
        if (c == nullptr) break;
        // Copied: each look further ahead may refill the window, which moves its bytes.
        char id[4];
        std::memcpy(id, c, 4);
        const std::uint32_t size = LE(c + 4, 4);
        const std::uint64_t body = i + 8;
        if (std::memcmp(id, "fmt ", 4) == 0 && size >= 16 && w.Has(body, 16)) {
            const bool extensible = size >= 40 && w.Has(body, 40);
            const std::uint8_t* f = w.Get(body, extensible ? 40 : 16);
            std::uint32_t tag = LE(f, 2);
            if (tag == 0xFFFE && extensible) tag = LE(f + 24, 2);
            if (tag != 1) return {false, "only integer PCM WAV files are supported", ""};
            s.info.channels = LE(f + 2, 2);
            s.info.sampleRate = LE(f + 4, 4);
            s.info.bitsPerSample = LE(f + 14, 2);
            haveFormat = true;
        } else if (wide && std::memcmp(id, "ds64", 4) == 0 && size >= 24 && w.Has(body, 24)) {
            const std::uint8_t* d = w.Get(body, 24);
            wideDataBytes = std::uint64_t{LE(d + 12, 4)} << 32 | LE(d + 8, 4);
            haveWide = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            if (!haveFormat) return {false, "WAV data before its format chunk", ""};
            const std::uint64_t bytes = wide && haveWide && size == 0xFFFFFFFF ? wideDataBytes : size;
            return Slice(w, s, body, bytes, "WAV", out);
        }
        // A chunk that runs past the end of the input ends the walk.
        if (size != 0 && !w.Has(body + size - 1, 1)) break;
        i = body + size + (size & 1);
    }
    return {false, "no WAV data chunk found", ""};
}

EsResult ReadAiff(ByteWindow& w, EsStream& s, FrameOut& out) {
    const std::uint8_t* h = w.Get(0, 12);
    if (h == nullptr || std::memcmp(h, "FORM", 4) != 0 ||
        (std::memcmp(h + 8, "AIFF", 4) != 0 && std::memcmp(h + 8, "AIFC", 4) != 0))
        return {false, "not an AIFF file", ""};
    const bool aifc = std::memcmp(h + 8, "AIFC", 4) == 0;
    bool haveFormat = false;
    for (std::uint64_t i = 12;;) {
        const std::uint8_t* c = w.Get(i, 8);
        if (c == nullptr) break;
        // Copied: each look further ahead may refill the window, which moves its bytes.
        char id[4];
        std::memcpy(id, c, 4);
        const std::uint32_t size = BE(c + 4, 4);
        const std::uint64_t body = i + 8;
        if (std::memcmp(id, "COMM", 4) == 0 && size >= 18 && w.Has(body, 18)) {
            const bool named = aifc && size >= 22 && w.Has(body, 22);
            const std::uint8_t* f = w.Get(body, named ? 22 : 18);
            s.info.channels = BE(f, 2);
            s.info.bitsPerSample = BE(f + 6, 2);
            const double rate = Extended(f + 8);
            // 'sowt' stores the same samples low byte first; an 8-bit sample has one byte either way.
            const bool swapped = named && std::memcmp(f + 18, "sowt", 4) == 0;
            if (named && !swapped && std::memcmp(f + 18, "NONE", 4) != 0 &&
                std::memcmp(f + 18, "twos", 4) != 0)
                return {false, "only uncompressed AIFF-C files are supported (NONE, twos or sowt)", ""};
            // Refused here, as stored: rounded into a sample count it could no longer be named.
            if (!(rate >= 0.5 && rate < kHighestRate + 0.5)) {
                char text[32];
                std::snprintf(text, sizeof text, "%.10g", rate);
                return {false,
                        "AIFF sample rate " + std::string(text) + " Hz is outside 1 to " +
                            std::to_string(kHighestRate) + " Hz",
                        ""};
            }
            s.info.sampleRate = static_cast<std::uint32_t>(rate + 0.5);
            s.info.littleEndianAiff = swapped && s.info.bitsPerSample > 8;
            haveFormat = true;
        } else if (std::memcmp(id, "SSND", 4) == 0 && size >= 8 && w.Has(body, 8)) {
            if (!haveFormat) return {false, "AIFF sound data before its COMM chunk", ""};
            const std::uint32_t offset = BE(w.Get(body, 8), 4);
            if (offset > size - 8) return {false, "damaged AIFF sound chunk", ""};
            return Slice(w, s, body + 8 + offset, size - 8 - offset, "AIFF", out);
        }
        if (size != 0 && !w.Has(body + size - 1, 1)) break;
        i = body + size + (size & 1);
    }
    return {false, "no AIFF sound data found", ""};
}
