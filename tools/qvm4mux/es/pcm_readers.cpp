// Uncompressed audio: WAV (little-endian PCM) and AIFF/AIFC (big-endian PCM), delivered in buffers of whole
// sample frames.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "es/es_stream.h"

namespace {

constexpr std::uint32_t kFramesPerBuffer = 1024;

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
    const int exponent = ((p[0] & 0x7F) << 8 | p[1]) - 16383 - 63;
    std::uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i) mantissa = (mantissa << 8) | p[2 + i];
    const double v = std::ldexp(static_cast<double>(mantissa), exponent);
    return (p[0] & 0x80) ? -v : v;
}

EsResult Slice(EsStream& s, std::uint64_t dataOffset, std::uint64_t dataBytes, const char* what) {
    EsResult r;
    auto& in = s.info;
    if (in.channels == 0 || in.sampleRate == 0 || in.bitsPerSample == 0 || in.bitsPerSample % 8 != 0) {
        r.error = std::string("unsupported ") + what + " format";
        return r;
    }
    in.blockAlign = in.channels * in.bitsPerSample / 8;
    in.samplesPerFrame = kFramesPerBuffer;
    in.avgBitrate = in.sampleRate * in.blockAlign * 8;
    // A chunk may claim more than the file holds (a recording cut short): take what is there.
    dataBytes =
        dataOffset > s.bytes.size() ? 0 : std::min<std::uint64_t>(dataBytes, s.bytes.size() - dataOffset);
    const std::uint64_t frames = dataBytes / in.blockAlign;
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t n = std::min<std::uint64_t>(kFramesPerBuffer, frames - done);
        EsFrame f;
        f.offset = dataOffset + done * in.blockAlign;
        f.size = static_cast<std::uint32_t>(n * in.blockAlign);
        f.pts = static_cast<std::int64_t>((done * 10000000ULL + in.sampleRate / 2) / in.sampleRate);
        done += n;
        f.duration =
            static_cast<std::int64_t>((done * 10000000ULL + in.sampleRate / 2) / in.sampleRate) - f.pts;
        f.sync = true;
        s.frames.push_back(f);
    }
    if (s.frames.empty()) {
        r.error = std::string("no ") + what + " samples found";
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace

EsResult ReadWav(EsStream& s) {
    const auto& b = s.bytes;
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4) != 0)
        return {false, "not a WAV file", ""};
    bool haveFormat = false;
    for (std::size_t i = 12; i + 8 <= b.size();) {
        const std::uint32_t size = LE(&b[i + 4], 4);
        const std::size_t body = i + 8;
        if (std::memcmp(&b[i], "fmt ", 4) == 0 && size >= 16 && body + 16 <= b.size()) {
            std::uint32_t tag = LE(&b[body], 2);
            if (tag == 0xFFFE && size >= 40 && body + 40 <= b.size())
                tag = LE(&b[body + 24], 2);  // extensible
            if (tag != 1) return {false, "only integer PCM WAV files are supported", ""};
            s.info.channels = LE(&b[body + 2], 2);
            s.info.sampleRate = LE(&b[body + 4], 4);
            s.info.bitsPerSample = LE(&b[body + 14], 2);
            haveFormat = true;
        } else if (std::memcmp(&b[i], "data", 4) == 0) {
            if (!haveFormat) return {false, "WAV data before its format chunk", ""};
            return Slice(s, body, size, "WAV");
        }
        if (size > b.size() - body) break;
        i = body + size + (size & 1);
    }
    return {false, "no WAV data chunk found", ""};
}

EsResult ReadAiff(EsStream& s) {
    const auto& b = s.bytes;
    if (b.size() < 12 || std::memcmp(b.data(), "FORM", 4) != 0 ||
        (std::memcmp(&b[8], "AIFF", 4) != 0 && std::memcmp(&b[8], "AIFC", 4) != 0))
        return {false, "not an AIFF file", ""};
    const bool aifc = std::memcmp(&b[8], "AIFC", 4) == 0;
    bool haveFormat = false;
    for (std::size_t i = 12; i + 8 <= b.size();) {
        const std::uint32_t size = BE(&b[i + 4], 4);
        const std::size_t body = i + 8;
        if (std::memcmp(&b[i], "COMM", 4) == 0 && size >= 18 && body + 18 <= b.size()) {
            s.info.channels = BE(&b[body], 2);
            s.info.bitsPerSample = BE(&b[body + 6], 2);
            const double rate = Extended(&b[body + 8]);
            s.info.sampleRate = rate > 0 && rate < 1e6 ? static_cast<std::uint32_t>(rate + 0.5) : 0;
            if (aifc && size >= 22 && body + 22 <= b.size() && std::memcmp(&b[body + 18], "NONE", 4) != 0 &&
                std::memcmp(&b[body + 18], "twos", 4) != 0)
                return {false, "only uncompressed big-endian AIFF-C files are supported", ""};
            haveFormat = true;
        } else if (std::memcmp(&b[i], "SSND", 4) == 0 && size >= 8 && body + 8 <= b.size()) {
            if (!haveFormat) return {false, "AIFF sound data before its COMM chunk", ""};
            const std::uint32_t offset = BE(&b[body], 4);
            if (offset > size - 8) return {false, "damaged AIFF sound chunk", ""};
            return Slice(s, body + 8 + offset, size - 8 - offset, "AIFF");
        }
        if (size > b.size() - body) break;
        i = body + size + (size & 1);
    }
    return {false, "no AIFF sound data found", ""};
}
