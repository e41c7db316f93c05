#include "container/container_demux.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "container/container_codecs.h"

namespace {

// Only the demuxers of the containers that are meant: any other format (an elementary stream, an image)
// is not read as a container, and fewer parsers see outside bytes.
constexpr const char* kDemuxers = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,flv,ogg,asf";

constexpr int kIoBuffer = 1 << 16;
// What probing may read before the streams' parameters are known, so that a file whose streams never
// describe themselves is given up within bounds.
constexpr std::int64_t kProbeBytes = std::int64_t{16} << 20;
constexpr std::int64_t kProbeDuration = std::int64_t{10} * AV_TIME_BASE;
constexpr int kMostStreams = 64;
constexpr AVRational kUnits = {1, 10000000};

struct IoState {
    RandomAccessInput* input = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    bool failed = false;
};

int ReadPacketBytes(void* opaque, std::uint8_t* to, int n) {
    auto* io = static_cast<IoState*>(opaque);
    if (io->position >= io->size || n <= 0) return AVERROR_EOF;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, io->size - io->position));
    if (!io->input->ReadAt(io->position, to, take)) {
        io->failed = true;
        return AVERROR(EIO);
    }
    io->position += take;
    return static_cast<int>(take);
}

std::int64_t SeekBytes(void* opaque, std::int64_t offset, int whence) {
    auto* io = static_cast<IoState*>(opaque);
    whence &= ~AVSEEK_FORCE;
    std::int64_t to = 0;
    switch (whence) {
        case AVSEEK_SIZE:
            return static_cast<std::int64_t>(io->size);
        case SEEK_SET:
            to = offset;
            break;
        case SEEK_CUR:
            to = static_cast<std::int64_t>(io->position) + offset;
            break;
        case SEEK_END:
            to = static_cast<std::int64_t>(io->size) + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (to < 0) return AVERROR(EINVAL);
    io->position = static_cast<std::uint64_t>(to);
    return to;
}

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The first damage a demuxer reports while the calling thread reads through it, when it is looking.
thread_local std::string* tDamage = nullptr;

// Demuxers go on past damage they can step over and past a file that ends inside an element, saying so
// only in their log: what they log as an error, or as a premature end, fails the read. Nothing is printed,
// as libavformat's messages would come on top of the host's one line.
void TakeLogLine(void* context, int level, const char* format, va_list args) {
    if (tDamage == nullptr || !tDamage->empty() || context == nullptr) return;
    const AVClass* type = *static_cast<const AVClass* const*>(context);
    if (type == nullptr || std::strcmp(type->class_name, "AVFormatContext") != 0) return;
    char line[256];
    int prefix = 0;
    av_log_format_line2(context, level, format, args, line, sizeof line, &prefix);
    const std::string text = line;
    if (level <= AV_LOG_ERROR || text.find("prematurely") != std::string::npos) {
        *tDamage = text.substr(text.find(']') == std::string::npos ? 0 : text.find(']') + 2);
        while (!tDamage->empty() && (tDamage->back() == '\n' || tDamage->back() == '.')) tDamage->pop_back();
    }
}

void QuietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(TakeLogLine); });
}

// Looks at the damage the demuxer reports for as long as it lives.
class DamageWatch {
  public:
    explicit DamageWatch(std::string* damage) : before_(tDamage) { tDamage = damage; }
    ~DamageWatch() { tDamage = before_; }
    DamageWatch(const DamageWatch&) = delete;
    DamageWatch& operator=(const DamageWatch&) = delete;

  private:
    std::string* before_;
};

bool StartsWithStartCode(const std::uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && (p[2] == 1 || (p[2] == 0 && p[3] == 1));
}

// An MPEG-4 Visual packet that begins with a visual object sequence, visual object or object layer header.
bool CarriesMpeg4Headers(const std::uint8_t* p, int n) {
    return n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] < 0x30 || p[3] == 0xB0 || p[3] == 0xB5);
}

}  // namespace

struct ContainerDemux::Impl {
    IoState io;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    AVPacket* packet = nullptr;  // as read
    AVPacket* out = nullptr;     // as converted
    struct Picked {
        AVBSFContext* bsf = nullptr;
        std::vector<std::uint8_t> config;  // AAC decoder configuration
        std::vector<std::uint8_t> front;   // MPEG-4 Visual headers for the first packet, until it is read
        std::vector<std::uint8_t> joined;  // the first packet behind those headers
        bool timed = false;                // a packet with a time was read
        bool presented = false;            // a packet with a presentation time was read
        std::int64_t next = 0;             // 100 ns: the last packet's decoding time plus its duration
        std::shared_ptr<const std::vector<std::int64_t>> ranks;  // see SetPictureRanks
        std::int64_t rankDuration = 0;
        std::int64_t firstDts = 0;
        std::size_t read = 0;  // packets handed out
    };
    std::vector<Picked> picked;  // by stream index; bsf null and not picked when the stream is not read
    std::vector<bool> reading;
    std::string damage;     // what the demuxer logged of damage while reading packets
    bool draining = false;  // the file has ended: the converters give what they still hold

    ~Impl() {
        for (Picked& p : picked) av_bsf_free(&p.bsf);
        av_packet_free(&packet);
        av_packet_free(&out);
        avformat_close_input(&format);
        if (avio != nullptr) av_freep(&avio->buffer);
        avio_context_free(&avio);
    }
};

ContainerDemux::ContainerDemux(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ContainerDemux::~ContainerDemux() = default;

std::unique_ptr<ContainerDemux> ContainerDemux::Open(RandomAccessInput& input, std::uint64_t size,
                                                     std::string* error) {
    QuietLibraries();
    auto impl = std::make_unique<Impl>();
    impl->io.input = &input;
    impl->io.size = size;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
    if (buffer != nullptr)
        impl->avio = avio_alloc_context(buffer, kIoBuffer, 0, &impl->io, ReadPacketBytes, nullptr, SeekBytes);
    if (impl->avio == nullptr) av_free(buffer);
    impl->format = avformat_alloc_context();
    impl->packet = av_packet_alloc();
    impl->out = av_packet_alloc();
    if (impl->avio == nullptr || impl->format == nullptr || impl->packet == nullptr || impl->out == nullptr) {
        *error = "not enough memory to read the container";
        return nullptr;
    }
    impl->format->pb = impl->avio;
    impl->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    impl->format->probesize = kProbeBytes;
    impl->format->max_analyze_duration = kProbeDuration;
    impl->format->max_streams = kMostStreams;
    impl->format->format_whitelist = av_strdup(kDemuxers);
    int hr = avformat_open_input(&impl->format, nullptr, nullptr, nullptr);
    if (hr < 0) {
        // avformat_open_input frees the context on failure.
        impl->format = nullptr;
        *error = impl->io.failed ? "read failed" : "not a container that can be read (" + AvError(hr) + ")";
        return nullptr;
    }
    hr = avformat_find_stream_info(impl->format, nullptr);
    if (hr < 0 || impl->io.failed) {
        *error = impl->io.failed ? "read failed" : "its streams cannot be read (" + AvError(hr) + ")";
        return nullptr;
    }
    if (impl->format->nb_streams == 0) {
        *error = "truncated or corrupt: it holds no streams";
        return nullptr;
    }
    std::unique_ptr<ContainerDemux> demux(new ContainerDemux(std::move(impl)));
    AVFormatContext* f = demux->impl_->format;
    demux->formatName_ = f->iformat->long_name != nullptr ? f->iformat->long_name : f->iformat->name;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        ContainerStream s;
        DescribeContainerStream(*f->streams[i], &s);
        demux->streams_.push_back(std::move(s));
    }
    demux->bestVideo_ = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (demux->bestVideo_ < 0) demux->bestVideo_ = -1;
    demux->impl_->picked.resize(f->nb_streams);
    demux->impl_->reading.assign(f->nb_streams, false);
    return demux;
}

bool ContainerDemux::Pick(const std::vector<int>& streams, std::string* error) {
    Impl& m = *impl_;
    AVFormatContext* f = m.format;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const bool wanted = std::find(streams.begin(), streams.end(), static_cast<int>(i)) != streams.end() &&
                            streams_[i].format != EsFormat::Unknown;
        m.reading[i] = wanted;
        // A stream that is not read is not parsed either; its packets are passed over where the container
        // allows it.
        f->streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        if (!wanted) continue;
        Impl::Picked& p = m.picked[i];
        const AVCodecParameters& par = *f->streams[i]->codecpar;
        if (const char* name = PacketConverter(streams_[i].format); name != nullptr && p.bsf == nullptr) {
            const AVBitStreamFilter* filter = av_bsf_get_by_name(name);
            int hr = filter != nullptr ? av_bsf_alloc(filter, &p.bsf) : AVERROR_BSF_NOT_FOUND;
            if (hr >= 0) hr = avcodec_parameters_copy(p.bsf->par_in, &par);
            if (hr >= 0) {
                p.bsf->time_base_in = f->streams[i]->time_base;
                hr = av_bsf_init(p.bsf);
            }
            if (hr < 0) {
                *error = "stream " + std::to_string(i) + " (" + streams_[i].codec +
                         "): its packets cannot be converted (" + AvError(hr) + ")";
                return false;
            }
        }
        if (streams_[i].format == EsFormat::Aac) p.config = streams_[i].info.audioConfig;
        // MPEG-4 Visual keeps its configuration headers beside the packets in most containers; so do
        // H.264 and HEVC in Annex B form in some (ASF), which the converters pass through as they are.
        const bool annexB = par.extradata_size >= 4 && StartsWithStartCode(par.extradata);
        if (par.extradata_size > 0 &&
            (streams_[i].format == EsFormat::Mpeg4Visual ||
             ((streams_[i].format == EsFormat::H264 || streams_[i].format == EsFormat::Hevc) && annexB)))
            p.front.assign(par.extradata, par.extradata + par.extradata_size);
    }
    return true;
}

void ContainerDemux::SetPictureRanks(int stream, std::shared_ptr<const std::vector<std::int64_t>> ranks,
                                     std::int64_t frameDuration) {
    if (stream < 0 || static_cast<std::size_t>(stream) >= impl_->picked.size()) return;
    impl_->picked[stream].ranks = std::move(ranks);
    impl_->picked[stream].rankDuration = frameDuration;
}

bool ContainerDemux::StatesPresentationTimes(int stream) const {
    return stream >= 0 && static_cast<std::size_t>(stream) < impl_->picked.size() &&
           impl_->picked[stream].presented;
}

const std::vector<std::uint8_t>& ContainerDemux::AudioConfig(int stream) const {
    static const std::vector<std::uint8_t> none;
    return stream >= 0 && static_cast<std::size_t>(stream) < impl_->picked.size()
               ? impl_->picked[stream].config
               : none;
}

bool ContainerDemux::Next(ContainerPacket* packet) {
    Impl& m = *impl_;
    AVFormatContext* f = m.format;
    // The packet handed out last time is given up now.
    av_packet_unref(m.out);
    for (;;) {
        // What a converter holds comes out first.
        bool converted = false;
        for (unsigned i = 0; i < f->nb_streams && !converted; ++i) {
            Impl::Picked& p = m.picked[i];
            if (p.bsf == nullptr) continue;
            const int hr = av_bsf_receive_packet(p.bsf, m.out);
            if (hr == AVERROR(EAGAIN) || hr == AVERROR_EOF) continue;
            if (hr < 0) {
                error_ = "stream " + std::to_string(i) + ": a corrupt " + streams_[i].codec + " packet (" +
                         AvError(hr) + ")";
                return false;
            }
            m.out->stream_index = static_cast<int>(i);
            if (streams_[i].format == EsFormat::Aac && p.config.empty()) {
                std::size_t n = 0;
                const std::uint8_t* side = av_packet_get_side_data(m.out, AV_PKT_DATA_NEW_EXTRADATA, &n);
                if (side != nullptr && n >= 2) p.config.assign(side, side + n);
            }
            converted = true;
        }
        AVPacket* ready = converted ? m.out : nullptr;
        if (ready == nullptr) {
            if (m.draining) return false;
            av_packet_unref(m.packet);
            int hr = 0;
            {
                const DamageWatch watch(&m.damage);
                hr = av_read_frame(f, m.packet);
            }
            if (!m.damage.empty()) {
                error_ = "truncated or corrupt (" + m.damage + ")";
                return false;
            }
            if (hr == AVERROR_EOF) {
                m.draining = true;
                for (Impl::Picked& p : m.picked)
                    if (p.bsf != nullptr) av_bsf_send_packet(p.bsf, nullptr);
                continue;
            }
            if (hr < 0) {
                error_ = m.io.failed ? "read failed" : "truncated or corrupt (" + AvError(hr) + ")";
                return false;
            }
            // A packet that the file ends inside comes short, marked so.
            if ((m.packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
                error_ = "truncated or corrupt: a damaged packet of stream " +
                         std::to_string(m.packet->stream_index) + " at byte " + std::to_string(m.packet->pos);
                return false;
            }
            const int i = m.packet->stream_index;
            if (i < 0 || static_cast<unsigned>(i) >= f->nb_streams || !m.reading[i]) continue;
            if (m.packet->size <= 0) continue;
            if (static_cast<std::uint32_t>(m.packet->size) > kLargestContainerPacket) {
                error_ = "stream " + std::to_string(i) + ": a packet of " + std::to_string(m.packet->size) +
                         " bytes, more than a frame may hold";
                return false;
            }
            if (m.picked[i].bsf != nullptr) {
                const int sent = av_bsf_send_packet(m.picked[i].bsf, m.packet);
                if (sent < 0) {
                    error_ = "stream " + std::to_string(i) + ": a corrupt " + streams_[i].codec +
                             " packet (" + AvError(sent) + ")";
                    return false;
                }
                continue;
            }
            ready = m.packet;
        }
        const int i = ready->stream_index;
        const AVRational base = f->streams[i]->time_base;
        const bool hasPts = ready->pts != AV_NOPTS_VALUE;
        const bool hasDts = ready->dts != AV_NOPTS_VALUE;
        Impl::Picked& p = m.picked[i];
        packet->stream = i;
        packet->duration = ready->duration > 0 ? av_rescale_q(ready->duration, base, kUnits) : 0;
        if (hasPts || hasDts) {
            packet->pts = av_rescale_q(hasPts ? ready->pts : ready->dts, base, kUnits);
            packet->dts = av_rescale_q(hasDts ? ready->dts : ready->pts, base, kUnits);
        } else if (p.timed) {
            // Some containers time only the first of several packets: this one follows the last.
            packet->pts = packet->dts = p.next;
        } else {
            error_ = "stream " + std::to_string(i) + ": its first packet has no time";
            return false;
        }
        if (p.read == 0) p.firstDts = packet->dts;
        if (p.ranks && p.read < p.ranks->size() && (*p.ranks)[p.read] != kNoRank)
            packet->pts = p.firstDts + (*p.ranks)[p.read] * p.rankDuration;
        p.presented = p.presented || hasPts;
        p.timed = true;
        p.next = packet->dts + packet->duration;
        ++p.read;
        packet->key = (ready->flags & AV_PKT_FLAG_KEY) != 0;
        packet->data = ready->data;
        packet->size = static_cast<std::uint32_t>(ready->size);
        if (!p.front.empty()) {
            // The configuration headers go in front of the first picture unless it carries them itself
            // (parameter sets given twice are taken once).
            if (streams_[i].format != EsFormat::Mpeg4Visual ||
                !CarriesMpeg4Headers(ready->data, ready->size)) {
                p.joined = std::move(p.front);
                p.joined.insert(p.joined.end(), ready->data, ready->data + ready->size);
                packet->data = p.joined.data();
                packet->size = static_cast<std::uint32_t>(p.joined.size());
            }
            p.front.clear();
        }
        return true;
    }
}
