#include "stream_parse.h"

namespace {

constexpr std::int64_t kUnitsPerSecond = 10000000;

// Reads bits most significant first; reads past the end give zeros and set `overrun`.
class BitReader {
  public:
    BitReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint32_t Bits(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++at_) {
            const std::size_t byte = at_ / 8;
            if (byte >= size_) {
                overrun = true;
                v <<= 1;
                continue;
            }
            v = (v << 1) | ((data_[byte] >> (7 - at_ % 8)) & 1u);
        }
        return v;
    }
    bool overrun = false;

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// What the video object layer header (the bytes after its start code) says: the rectangular picture size
// and the clock of the VOP times.
struct VideoLayer {
    std::uint32_t width = 0, height = 0;
    std::uint32_t resolution = 0;  // ticks per second
    int incrementBits = 1;         // bits of a VOP's time increment
    std::uint32_t fixedIncrement = 0;
};

bool ReadVideoObjectLayer(const std::uint8_t* p, std::size_t n, VideoLayer* layer) {
    BitReader b(p, n);
    b.Bits(1);  // random_accessible_vol
    b.Bits(8);  // video_object_type_indication
    std::uint32_t verid = 1;
    if (b.Bits(1) != 0) {  // is_object_layer_identifier
        verid = b.Bits(4);
        b.Bits(3);
    }
    if (b.Bits(4) == 15) b.Bits(16);     // aspect_ratio_info: extended PAR
    if (b.Bits(1) != 0) {                // vol_control_parameters
        b.Bits(2);                       // chroma_format
        b.Bits(1);                       // low_delay
        if (b.Bits(1) != 0) b.Bits(79);  // vbv_parameters
    }
    const std::uint32_t shape = b.Bits(2);
    if (shape == 3 && verid != 1) b.Bits(4);
    b.Bits(1);  // marker
    layer->resolution = b.Bits(16);
    b.Bits(1);  // marker
    while ((1u << layer->incrementBits) < layer->resolution) ++layer->incrementBits;
    if (b.Bits(1) != 0) layer->fixedIncrement = b.Bits(layer->incrementBits);  // fixed_vop_rate
    if (shape != 0 || layer->resolution == 0) return false;
    b.Bits(1);
    layer->width = b.Bits(13);
    b.Bits(1);
    layer->height = b.Bits(13);
    return !b.overrun && layer->width > 0 && layer->height > 0;
}

// The time code of a group of VOPs header in seconds: the VOP times that follow count on from it.
std::int64_t GroupSeconds(const std::uint8_t* p, std::size_t n) {
    BitReader b(p, n);
    const std::int64_t hours = b.Bits(5), minutes = b.Bits(6);
    b.Bits(1);  // marker
    return hours * 3600 + minutes * 60 + b.Bits(6);
}

// Later VOP times are refused: their ticks in 100 ns would not fit 64 bits.
constexpr std::int64_t kMaxSeconds = 1000000;

// The presentation time of an I- or P-VOP in ticks of the layer's clock: its seconds (the modulo time base,
// counted on from the previous VOP's) and its increment; -1 past kMaxSeconds.
std::int64_t VopTime(const std::uint8_t* p, std::size_t n, const VideoLayer& layer, std::int64_t* seconds) {
    BitReader b(p, n);
    b.Bits(2);  // vop_coding_type
    while (b.Bits(1) != 0 && !b.overrun) {
        if (++*seconds > kMaxSeconds) return -1;
    }
    b.Bits(1);  // marker
    const std::uint32_t increment = b.Bits(layer.incrementBits);
    return *seconds * layer.resolution + increment;
}

}  // namespace

bool ParseMpeg4Visual(VideoStream* video, std::string* error) {
    const std::vector<std::uint8_t>& s = video->bytes;
    // Start codes 00 00 01 xx; a frame is a VOP (xx B6) with the headers that come before it.
    std::vector<std::size_t> codes;
    for (std::size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) codes.push_back(i);
    }
    VideoLayer layer;
    bool haveLayer = false;
    std::size_t frameStart = 0;
    std::int64_t seconds = 0;
    std::vector<std::int64_t> ticks;
    for (std::size_t k = 0; k < codes.size(); ++k) {
        const std::size_t at = codes[k];
        const std::uint8_t code = s[at + 3];
        if (code >= 0x20 && code <= 0x2F && !haveLayer)
            haveLayer = ReadVideoObjectLayer(s.data() + at + 4, s.size() - at - 4, &layer);
        if (code == 0xB3) seconds = GroupSeconds(s.data() + at + 4, s.size() - at - 4);
        if (code != 0xB6) continue;
        if (!haveLayer) {
            *error = "no video object layer header with a rectangular shape";
            return false;
        }
        const std::size_t end = k + 1 < codes.size() ? codes[k + 1] : s.size();
        const std::uint32_t codingType = at + 4 < s.size() ? s[at + 4] >> 6 : 3;
        if (codingType == 2) {
            *error = "the stream has B-VOPs, which this example's reader does not take";
            return false;
        }
        ticks.push_back(VopTime(s.data() + at + 4, s.size() - at - 4, layer, &seconds));
        if (ticks.back() < 0) {
            *error = "VOP times beyond what this example's reader takes";
            return false;
        }
        video->frames.push_back({frameStart, end - frameStart, 0, 0, codingType == 0});
        frameStart = end;
    }
    if (video->frames.empty()) {
        *error = "no MPEG-4 Visual frames";
        return false;
    }
    // Times from the first VOP's; each frame lasts the layer's fixed increment, or the first frame's span.
    const std::int64_t step = layer.fixedIncrement != 0                 ? layer.fixedIncrement
                              : ticks.size() > 1 && ticks[1] > ticks[0] ? ticks[1] - ticks[0]
                                                                        : 1;
    video->width = layer.width;
    video->height = layer.height;
    video->frameDuration = step * kUnitsPerSecond / layer.resolution;
    for (std::size_t i = 0; i < video->frames.size(); ++i) {
        video->frames[i].start = (ticks[i] - ticks[0]) * kUnitsPerSecond / layer.resolution;
        video->frames[i].stop = video->frames[i].start + video->frameDuration;
    }
    return true;
}

bool ParseAdts(AudioStream* audio, std::string* error) {
    static const std::uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                           22050, 16000, 12000, 11025, 8000,  7350};
    const std::vector<std::uint8_t>& s = audio->bytes;
    std::size_t at = 0;
    while (at + 7 <= s.size() && s[at] == 0xFF && (s[at + 1] & 0xF6) == 0xF0) {
        const std::size_t header = (s[at + 1] & 1) != 0 ? 7 : 9;  // protection_absent, else a CRC follows
        const std::uint32_t rateIndex = (s[at + 2] >> 2) & 0xF;
        const std::uint32_t channels = ((s[at + 2] & 1u) << 2) | (s[at + 3] >> 6);
        const std::size_t length = ((s[at + 3] & 3u) << 11) | (s[at + 4] << 3) | (s[at + 5] >> 5);
        if (rateIndex >= 13 || channels == 0 || length <= header || at + length > s.size()) break;
        if (audio->frames.empty()) {
            audio->sampleRate = kRates[rateIndex];
            audio->channels = channels;
        }
        const std::int64_t start =
            static_cast<std::int64_t>(audio->frames.size()) * 1024 * kUnitsPerSecond / audio->sampleRate;
        const std::int64_t stop =
            static_cast<std::int64_t>(audio->frames.size() + 1) * 1024 * kUnitsPerSecond / audio->sampleRate;
        audio->frames.push_back({at + header, length - header, start, stop, true});
        at += length;
    }
    if (audio->frames.empty()) *error = "no ADTS frames at the start of the file";
    return !audio->frames.empty();
}
