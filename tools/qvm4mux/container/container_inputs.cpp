// Container inputs through libavformat: the first scan measures the streams taken and finds the run's
// origin; each run of the graph reads the container again for each of them (ContainerReplay).
#include "host/container_inputs.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "container/container_demux.h"
#include "container/container_frames.h"
#include "container/container_picks.h"
#include "host/es_source.h"
#include "host/flavour_rules.h"
#include "host/mux_inputs.h"

namespace {

// Delivers one stream's frames on each Replay from a freshly opened demux, so that each run starts
// at the first packet with the packet count at zero, by which the ranks are indexed. It shares
// ownership of the file, which must outlive the demux, as that keeps only a plain pointer to it.
class ContainerReplay : public FrameReplay {
  public:
    ContainerReplay(std::shared_ptr<InputFile> file, std::uint64_t size, int stream, std::int64_t origin,
                    std::shared_ptr<const std::vector<std::int64_t>> ranks, std::int64_t frameDuration)
        : file_(std::move(file)),
          size_(size),
          stream_(stream),
          origin_(origin),
          ranks_(std::move(ranks)),
          frameDuration_(frameDuration) {}

    bool Replay(EsFrameSink& sink) override {
        std::string why;
        std::unique_ptr<ContainerDemux> demux = ContainerDemux::Open(*file_, size_, &why);
        // Null ranks leave the container's times as they are. They have to be set before the first
        // packet is read, as Next applies them by packet number.
        if (demux && ranks_) demux->SetPictureRanks(stream_, ranks_, frameDuration_);
        if (demux && demux->Pick({stream_}, &why) &&
            ScanContainerFrames(*demux, {stream_}, origin_, {&sink}, &why))
            return true;
        const std::lock_guard<std::mutex> hold(lock_);
        error_ = why.empty() ? "the scan was ended" : why;
        return false;
    }
    std::string Error() const override {
        // The lock covers error_ alone, and the text is returned by value so that a Replay on
        // another thread cannot change it under the reader.
        const std::lock_guard<std::mutex> hold(lock_);
        return error_;
    }

  private:
    std::shared_ptr<InputFile> file_;
    std::uint64_t size_;
    int stream_;
    std::int64_t origin_;
    std::shared_ptr<const std::vector<std::int64_t>> ranks_;
    std::int64_t frameDuration_;
    mutable std::mutex lock_;
    std::string error_;
};

// The first scan of one stream: measured as an elementary stream is, its earliest presentation time, and
// its first key picture's bytes, from which the stream's own headers are read.
class FirstScan : public EsFrameSink {
  public:
    explicit FirstScan(bool video) : video_(video), meter_(kLargestFrame) {}
    bool Take(const EsFrame& frame, const std::uint8_t* bytes) override {
        // The minimum is taken over all frames because the first in decoding order need not be the
        // first shown.
        earliest_ = std::min(earliest_, frame.pts);
        // An empty firstKey_ means that none was kept yet; the bytes are copied because
        // ContainerFrameTimes drops its buffer once Take returns.
        if (video_ && frame.sync && firstKey_.empty()) firstKey_.assign(bytes, bytes + frame.size);
        return meter_.Take(frame, bytes);
    }
    bool WantsBytes() const override { return video_; }
    std::int64_t Earliest() const { return earliest_; }
    const std::vector<std::uint8_t>& FirstKey() const { return firstKey_; }
    StreamSummary Summary() const { return meter_.Summary(); }

  private:
    bool video_;
    StreamMeter meter_;
    std::int64_t earliest_ = std::numeric_limits<std::int64_t>::max();
    std::vector<std::uint8_t> firstKey_;
};

std::string StreamName(const std::string& path, const ContainerStream& s) {
    return path + " (stream " + std::to_string(s.index) + ", " + s.codec + ")";
}

// The picture size, profile and parameter sets as the stream's own headers state them, read by the host's
// elementary-stream reader from the first key picture (which carries its headers in front).
bool ReadVideoHeaders(const std::vector<std::uint8_t>& key, EsTrackInfo* info, std::string* error) {
    if (key.empty()) {
        *error = "no key picture";
        return false;
    }
    EsFrameList first;
    first.info.format = info->format;
    EsOptions options;
    // Frame durations are in 100 ns units: 400000 gives 1e7 / 400000 = 25 frames a second.
    options.fps = info->frameDuration > 0 ? 1e7 / static_cast<double>(info->frameDuration) : 25;
    const EsResult read = ReadEsBytes(key, first, options);
    if (!read.ok) {
        *error = "its first key picture cannot be read: " + read.error;
        return false;
    }
    info->width = first.info.width;
    info->height = first.info.height;
    info->profile = first.info.profile;
    info->level = first.info.level;
    info->sequenceHeader = first.info.sequenceHeader;
    if (info->frameDuration <= 0) info->frameDuration = first.info.frameDuration;
    return true;
}

// One stream's converted packets end to end, as an elementary stream of them, with where each begins.
class PacketBytes : public ByteSource {
  public:
    PacketBytes(ContainerDemux& demux, int stream) : demux_(demux), stream_(stream) {}
    std::size_t Read(std::uint8_t* to, std::size_t n) override {
        // Runs until the current packet has bytes left; packet_ starts empty, so the first call
        // fetches one. A packet of another stream is marked as used up and passed over. The result
        // is 0 both at the end and on a failure, which Failed tells apart.
        while (at_ == packet_.size) {
            if (!demux_.Next(&packet_)) return 0;
            at_ = packet_.stream == stream_ ? 0 : packet_.size;
            if (packet_.stream == stream_) {
                // Packets of 100, 50 and 70 bytes begin at 0, 100 and 150. The index in starts_ is
                // the packet's number within the stream, the same count by which Next looks up
                // ranks.
                starts_.push_back(total_);
                total_ += packet_.size;
            }
        }
        const std::size_t take = std::min<std::size_t>(n, packet_.size - at_);
        std::memcpy(to, packet_.data + at_, take);
        at_ += take;
        return take;
    }
    bool Failed() const override { return !demux_.Error().empty(); }
    const std::vector<std::uint64_t>& Starts() const { return starts_; }

  private:
    ContainerDemux& demux_;
    int stream_;
    ContainerPacket packet_;
    std::size_t at_ = 0;
    std::uint64_t total_ = 0;
    std::vector<std::uint64_t> starts_;
};

// The pictures' ranks in presentation order, as the host's elementary-stream reader finds them from the
// stream's own headers: a packet's rank is that of the picture whose last byte it holds (a picture's
// slices come last); a packet that ends no picture keeps kNoRank.
bool ReadPictureRanks(RandomAccessInput& input, std::uint64_t size, const ContainerStream& stream,
                      std::vector<std::int64_t>* ranks, std::string* error) {
    std::unique_ptr<ContainerDemux> demux = ContainerDemux::Open(input, size, error);
    if (!demux || !demux->Pick({stream.index}, error)) return false;
    PacketBytes bytes(*demux, stream.index);
    ByteWindow window(bytes);
    EsFrameList pictures;
    pictures.info.format = stream.format;
    EsOptions options;
    const EsTrackInfo& info = stream.info;
    options.fps = info.frameDuration > 0 ? 1e7 / static_cast<double>(info.frameDuration) : 25;
    const EsResult read = ReadEsFrames(window, pictures, options);
    // Checked before the reader's result: a failed read ends the byte stream early, and the reader
    // could then report a different cause or none.
    if (!demux->Error().empty()) {
        *error = demux->Error();
        return false;
    }
    const std::int64_t step = pictures.info.frameDuration;
    if (!read.ok || step <= 0) {
        *error = "its container states no presentation times, and its pictures cannot be put in order (" +
                 read.error + ")";
        return false;
    }
    const std::vector<std::uint64_t>& starts = bytes.Starts();
    ranks->assign(starts.size(), ContainerDemux::kNoRank);
    for (const EsFrame& f : pictures.frames) {
        // An empty picture has no last byte, and the subtraction below would wrap at offset 0.
        if (f.size == 0) continue;
        // upper_bound finds the first packet that begins after the picture's last byte; the one
        // before it holds that byte. With starts 0, 100, 150, a picture of 130 bytes at offset 0
        // ends at byte 129, so packet 1 gets the rank and packet 0 keeps kNoRank.
        const auto holder = std::upper_bound(starts.begin(), starts.end(), f.offset + f.size - 1);
        if (holder == starts.begin()) continue;
        std::int64_t& rank = (*ranks)[static_cast<std::size_t>(holder - starts.begin() - 1)];
        // A packet that ends two pictures keeps the first one's rank. Half a step is added to
        // round to the nearest: with a step of 400000, a time of 799999 gives 999999 / 400000 = 2,
        // not 1.
        if (rank == ContainerDemux::kNoRank) rank = (f.pts + step / 2) / step;
    }
    return true;
}

}  // namespace

// Turns a container into one MuxInput per stream taken, appended to made. The order matters:
// streams are picked and checked against the file type, scanned once, scanned again with ranks
// when a video stream has no presentation times, and only then is the common origin known that
// each replay subtracts. On false, made and warnings may already hold entries.
bool LoadContainer(const MuxOptions& options, const char* container, MuxInput& in, std::uint64_t size,
                   std::vector<std::unique_ptr<MuxInput>>* made, std::vector<std::string>* warnings,
                   std::string* error) {
    const std::string& path = in.path;
    std::string why;
    std::unique_ptr<ContainerDemux> demux = ContainerDemux::Open(*in.file, size, &why);
    if (!demux) {
        *error = path + ": " + container + ": " + why;
        return false;
    }
    // A copy: the demux is opened again when pictures are put in order.
    const std::vector<ContainerStream> streams = demux->Streams();
    ContainerPicks picks;
    if (!PickContainerStreams(streams, demux->BestVideo(), options.videoStream, options.audioStream, &picks,
                              &why)) {
        *error = path + ": " + why;
        return false;
    }
    // A stream chosen by default that the file type cannot carry is left out; a named one is refused.
    std::vector<int> taken;
    for (const auto& [index, named] :
         {std::pair{picks.video, picks.videoNamed}, {picks.audio, picks.audioNamed}}) {
        if (index < 0) continue;
        const ContainerStream& s = streams[static_cast<std::size_t>(index)];
        if (std::string refusal = FlavourRefusal(options.fileTypeFlag, s.format); !refusal.empty()) {
            if (named) {
                *error = StreamName(path, s) + ": " + refusal;
                return false;
            }
            warnings->push_back(StreamName(path, s) + ": left out: " + refusal);
            continue;
        }
        taken.push_back(index);
    }
    // Picked streams are excluded even when refused above, since that refusal has already been
    // added as a warning.
    for (const ContainerStream& s : streams)
        if (std::find(taken.begin(), taken.end(), s.index) == taken.end() && s.index != picks.video &&
            s.index != picks.audio)
            warnings->push_back(StreamName(path, s) + ": left out: " + LeftOutReason(s, picks));
    if (taken.empty()) {
        *error =
            path + ": " + container + " without a stream the muxer can store here (qvm4mux probe lists them)";
        return false;
    }
    std::vector<FirstScan> scans;
    std::vector<std::shared_ptr<const std::vector<std::int64_t>>> ranks(taken.size());
    const auto scan = [&] {
        scans.clear();
        // The sinks point into scans, so the vector must not reallocate while it is filled.
        scans.reserve(taken.size());
        std::vector<EsFrameSink*> sinks;
        for (int index : taken) {
            scans.emplace_back(streams[static_cast<std::size_t>(index)].kind == ContainerKind::Video);
            sinks.push_back(&scans.back());
        }
        for (std::size_t k = 0; k < taken.size(); ++k)
            if (ranks[k]) demux->SetPictureRanks(taken[k], ranks[k], streams[taken[k]].info.frameDuration);
        // An origin of 0 keeps the container's own times, from which the real origin is found
        // afterwards.
        if (demux->Pick(taken, &why) && ScanContainerFrames(*demux, taken, 0, sinks, &why)) return true;
        *error = path + ": " + container + ": " + why;
        return false;
    };
    if (!scan()) return false;
    // Pictures that only have decoding times (AVI) are put in presentation order by their own headers,
    // and the streams are measured again with those times.
    bool ranked = false;
    // This can be asked only after the scan, as the demux notes presentation times while packets
    // are read. Audio is skipped and keeps the times it has.
    for (std::size_t k = 0; k < taken.size(); ++k) {
        const ContainerStream& s = streams[static_cast<std::size_t>(taken[k])];
        if (s.kind != ContainerKind::Video || demux->StatesPresentationTimes(s.index)) continue;
        auto order = std::make_shared<std::vector<std::int64_t>>();
        if (!ReadPictureRanks(*in.file, size, s, order.get(), &why)) {
            *error = StreamName(path, s) + ": " + why;
            return false;
        }
        ranks[k] = std::move(order);
        ranked = true;
    }
    if (ranked) {
        // The scanned demux is at its end and has counted its packets; a fresh one starts again at
        // packet 0, where ranks[0] applies.
        demux = ContainerDemux::Open(*in.file, size, &why);
        if (!demux) {
            *error = path + ": " + container + ": " + why;
            return false;
        }
        if (!scan()) return false;
    }
    // With video starting at 800000 and audio at 0, the origin is 0 and the video keeps its 80 ms
    // lead-in.
    std::int64_t origin = std::numeric_limits<std::int64_t>::max();
    for (const FirstScan& scan : scans) origin = std::min(origin, scan.Earliest());
    for (std::size_t k = 0; k < taken.size(); ++k) {
        const ContainerStream& s = streams[static_cast<std::size_t>(taken[k])];
        auto m = std::make_unique<MuxInput>();
        m->path = StreamName(path, s);
        m->file = in.file;
        m->chosen = s.kind == ContainerKind::Video ? !picks.videoNamed : !picks.audioNamed;
        m->stream.info = s.info;
        m->stream.info.format = s.format;
        m->stream.size = size;
        m->summary = scans[k].Summary();
        // A stream without frames has no earliest time either, so it is refused before a replay is
        // built for it.
        if (m->summary.frames == 0) {
            *error = m->path + ": no packets";
            return false;
        }
        if (s.kind == ContainerKind::Video && !ReadVideoHeaders(scans[k].FirstKey(), &m->stream.info, &why)) {
            *error = m->path + ": " + why;
            return false;
        }
        // The container times each picture; a rate would only replace them.
        if (s.kind == ContainerKind::Video && options.fps > 0)
            warnings->push_back(m->path + ": --fps does not apply: the container's picture times are kept");
        if (s.format == EsFormat::Aac) {
            // Has to follow the scan, because the demux may learn the configuration only when the
            // first packet is converted. An AudioSpecificConfig takes at least two bytes.
            m->stream.info.audioConfig = demux->AudioConfig(s.index);
            if (m->stream.info.audioConfig.size() < 2) {
                *error = m->path + ": no AAC decoder configuration";
                return false;
            }
        }
        // Ranks and frame duration are those the scan used, so the replayed times equal the
        // measured ones less the origin.
        m->replay =
            std::make_unique<ContainerReplay>(in.file, size, s.index, origin, ranks[k], s.info.frameDuration);
        if (!CompleteInput(options, m.get(), error)) return false;
        made->push_back(std::move(m));
    }
    return true;
}
