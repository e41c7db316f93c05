// Format recognition by content, and the dispatch to the per-format readers.
#include <cctype>
#include <cstring>

#include "es/bits.h"
#include "es/es_stream.h"
#include "es/frame_out.h"
#include "es/id3_tag.h"
#include "es/video_timing.h"

namespace {

bool EndsWith(const std::string& s, const char* ext) {
    const std::size_t n = std::strlen(ext);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != ext[i]) return false;
    return true;
}

// Counts frames whose sync word, header and length chain up from the first sync word.
template <typename SizeOf>
int ChainedFrames(const std::vector<std::uint8_t>& b, std::size_t start, SizeOf sizeOf) {
    int chained = 0;
    for (std::size_t i = start; i < b.size() && chained < 4;) {
        const std::size_t size = sizeOf(i);
        if (size == 0) break;
        ++chained;
        i += size;
    }
    return chained;
}

// Two frames that chain, or a stream of one frame: a first frame that ends exactly where the bytes end.
bool LooksAdts(const std::vector<std::uint8_t>& b) {
    const auto frameSize = [&](std::size_t i) -> std::size_t {
        if (i + 7 > b.size() || b[i] != 0xFF || (b[i + 1] & 0xF6) != 0xF0) return 0;
        return ((b[i + 3] & 3u) << 11) | (b[i + 4] << 3) | (b[i + 5] >> 5);
    };
    const std::size_t first = frameSize(0);
    return ChainedFrames(b, 0, frameSize) >= 2 || (first >= 7 && first == b.size());
}

bool LooksAc3(const std::vector<std::uint8_t>& b) {
    return b.size() >= 8 && b[0] == 0x0B && b[1] == 0x77;
}

bool LooksMpegAudio(const std::vector<std::uint8_t>& b) {
    return b.size() >= 4 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 1) & 3) != 0 &&
           ((b[1] >> 3) & 3) != 1;
}

// The two header bytes of an HEVC slice of the base layer at temporal id 0, of the types streams are
// made of (trailing, leading and random access pictures): a stream cut where it holds no parameter set
// shows its codec in these. The sub-layer access types are left out, as their first byte is H.264's SEI
// (0x06) and H.264's picture timing SEI (0x06 0x01) stands in front of every picture of many streams.
bool IsHevcSliceHeader(std::uint8_t c, std::uint8_t next) {
    if ((c & 0x81) != 0 || next != 0x01) return false;
    const int type = c >> 1;
    return type <= 1 || (type >= 6 && type <= 9) || (type >= 19 && type <= 21);
}

// Annex B or MPEG-4 Visual: the codes of the first start codes decide.
EsFormat StartCodeFormat(const std::vector<std::uint8_t>& b) {
    int h264 = 0, hevc = 0, mpeg4 = 0;
    int seen = 0;
    for (std::size_t i = 0; i + 5 <= b.size() && seen < 16; ++i) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
        ++seen;
        const std::uint8_t c = b[i + 3], next = b[i + 4];
        if (c == 0xB0 || c == 0xB6 || c == 0xB5 || c == 0xB3) ++mpeg4;
        if (c >= 0x20 && c <= 0x2F && (next & 0x80) == 0) ++mpeg4;  // VOL
        if (c == 0x40 && next == 0x01) hevc += 2;                   // VPS
        if ((c == 0x42 || c == 0x44 || c == 0x46) && next == 0x01) ++hevc;
        if (IsHevcSliceHeader(c, next)) ++hevc;
        if ((c & 0x9F) == 0x07 && (c & 0x60) != 0) h264 += 2;  // SPS with nal_ref_idc > 0
        if ((c & 0x9F) == 0x08 && (c & 0x60) != 0) ++h264;     // PPS
        if (c == 0x09 && (next & 0x1F) == 0x10) ++h264;        // access unit delimiter
        i += 3;
    }
    if (hevc == 0 && h264 == 0 && mpeg4 == 0) return EsFormat::Unknown;
    if (hevc >= h264 && hevc >= mpeg4) return EsFormat::Hevc;
    return h264 >= mpeg4 ? EsFormat::H264 : EsFormat::Mpeg4Visual;
}

// A stream cut inside a frame shows its format in the frames that follow the cut: its reader finds them
// end to end, holding nearly all of the bytes from the first one on.
EsFormat CutAudioFormat(const std::vector<std::uint8_t>& b) {
    constexpr std::size_t kLeastFrames = 4;
    constexpr std::uint64_t kLatestFirstFrame = 64 * 1024;
    for (const EsFormat format : {EsFormat::Aac, EsFormat::Ac3, EsFormat::MpegAudio}) {
        EsFrameList s;
        s.info.format = format;
        if (!ReadEsBytes(b, s, {}).ok || s.frames.size() < kLeastFrames) continue;
        std::uint64_t held = 0;
        for (const EsFrame& f : s.frames) held += f.size;
        const std::uint64_t from = s.frames.front().offset;
        const std::uint64_t span = s.frames.back().offset + s.frames.back().size - from;
        if (from <= kLatestFirstFrame && held * 10 >= span * 8) return format;
    }
    return EsFormat::Unknown;
}

}  // namespace

const char* EsFormatName(EsFormat f) {
    switch (f) {
        case EsFormat::H264:
            return "H.264";
        case EsFormat::Hevc:
            return "HEVC";
        case EsFormat::Mpeg4Visual:
            return "MPEG-4 Visual";
        case EsFormat::Aac:
            return "AAC";
        case EsFormat::Ac3:
            return "AC-3";
        case EsFormat::MpegAudio:
            return "MPEG audio";
        case EsFormat::AmrNb:
            return "AMR-NB";
        case EsFormat::PcmWav:
            return "PCM (WAV)";
        case EsFormat::PcmAiff:
            return "PCM (AIFF)";
        default:
            return "unknown";
    }
}

bool IsVideoFormat(EsFormat f) {
    return f == EsFormat::H264 || f == EsFormat::Hevc || f == EsFormat::Mpeg4Visual;
}

bool IsWavHeader(const std::uint8_t* h, std::size_t n) {
    return n >= 12 &&
           (std::memcmp(h, "RIFF", 4) == 0 || std::memcmp(h, "RF64", 4) == 0 ||
            std::memcmp(h, "BW64", 4) == 0) &&
           std::memcmp(h + 8, "WAVE", 4) == 0;
}

EsFormat DetectEsFormat(const std::vector<std::uint8_t>& b, const std::string& name) {
    if (b.size() >= 6 && std::memcmp(b.data(), "#!AMR\n", 6) == 0) return EsFormat::AmrNb;
    if (IsWavHeader(b.data(), b.size())) return EsFormat::PcmWav;
    if (b.size() >= 12 && std::memcmp(b.data(), "FORM", 4) == 0 &&
        (std::memcmp(&b[8], "AIFF", 4) == 0 || std::memcmp(&b[8], "AIFC", 4) == 0))
        return EsFormat::PcmAiff;
    // Behind an ID3v2 tag the frames decide; a tag whose end lies beyond what was read is taken, as most
    // often, for MP3's.
    if (const std::uint64_t tag = Id3v2TagSize(b.data(), b.size()); tag != 0) {
        if (tag >= b.size()) return EsFormat::MpegAudio;
        const std::vector<std::uint8_t> frames(b.begin() + static_cast<std::ptrdiff_t>(tag), b.end());
        if (LooksAc3(frames)) return EsFormat::Ac3;
        if (LooksAdts(frames)) return EsFormat::Aac;
        return EsFormat::MpegAudio;
    }
    if (LooksAc3(b)) return EsFormat::Ac3;
    if (LooksAdts(b)) return EsFormat::Aac;
    if (LooksMpegAudio(b)) return EsFormat::MpegAudio;
    const EsFormat video = StartCodeFormat(b);
    if (video != EsFormat::Unknown) return video;
    if (const EsFormat audio = CutAudioFormat(b); audio != EsFormat::Unknown) return audio;
    // Content did not decide; the extension may.
    if (EndsWith(name, ".264") || EndsWith(name, ".h264")) return EsFormat::H264;
    if (EndsWith(name, ".265") || EndsWith(name, ".hevc")) return EsFormat::Hevc;
    if (EndsWith(name, ".m4v") || EndsWith(name, ".cmp")) return EsFormat::Mpeg4Visual;
    return EsFormat::Unknown;
}

namespace {

EsResult ReadFormat(ByteWindow& w, EsStream& s, const EsOptions& o, FrameOut& out) {
    switch (s.info.format) {
        case EsFormat::H264:
            return ReadH264(w, s, o, out);
        case EsFormat::Hevc:
            return ReadHevc(w, s, o, out);
        case EsFormat::Mpeg4Visual:
            return ReadMpeg4Visual(w, s, o, out);
        case EsFormat::Aac:
            return ReadAdts(w, s, out);
        case EsFormat::Ac3:
            return ReadAc3(w, s, out);
        case EsFormat::MpegAudio:
            return ReadMpegAudio(w, s, out);
        case EsFormat::AmrNb:
            return ReadAmrNb(w, s, out);
        case EsFormat::PcmWav:
            return ReadWav(w, s, out);
        case EsFormat::PcmAiff:
            return ReadAiff(w, s, out);
        default:
            return {false, "unknown format", ""};
    }
}

// Keeps every frame.
class Collector : public EsFrameSink {
  public:
    explicit Collector(std::vector<EsFrame>& frames) : frames_(frames) {}
    bool Take(const EsFrame& frame, const std::uint8_t*) override {
        frames_.push_back(frame);
        return true;
    }

  private:
    std::vector<EsFrame>& frames_;
};

}  // namespace

EsResult ReadEsFrames(ByteWindow& w, EsStream& s, const EsOptions& o, EsFrameSink& sink) {
    s.timing = EsTiming{};
    FrameOut out(w, sink, &s.timing);
    EsResult r = ReadFormat(w, s, o, out);
    // A reader may stop early (PCM after its data chunk); the rest is read so that a pipe's writer sees
    // its input taken whole, and the size is known.
    s.size = w.Size();
    if (w.Failed()) return {false, "read failed", r.warning};
    return r;
}

bool ReplayEsFrames(ByteWindow& w, const EsStream& s, EsFrameSink& sink) {
    EsStream again;
    again.info = s.info;
    again.size = s.size;
    FrameOut out(w, sink, s.timing);
    const EsResult r = ReadFormat(w, again, EsOptions{}, out);
    return r.ok && !out.Stopped() && !w.Failed();
}

EsResult ReadEsFrames(ByteWindow& w, EsFrameList& s, const EsOptions& o) {
    s.frames.clear();
    Collector collect(s.frames);
    EsResult r = ReadEsFrames(w, static_cast<EsStream&>(s), o, collect);
    if (r.ok && !s.timing.exact) {
        // Only the frame rate came late: the ranks the first scan recorded give each picture its time.
        PackedInts::Reader ranks(s.timing.offsets);
        for (std::size_t i = 0; i < s.frames.size(); ++i)
            StampRank(s.frames[i], static_cast<std::int64_t>(i) + ranks.Next(), s.timing.rate);
    }
    return r;
}

EsResult ReadEsBytes(const std::vector<std::uint8_t>& bytes, EsFrameList& s, const EsOptions& o) {
    MemorySource source(bytes);
    ByteWindow window(source);
    return ReadEsFrames(window, s, o);
}
