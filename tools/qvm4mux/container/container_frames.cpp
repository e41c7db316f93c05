#include "container/container_frames.h"

#include <algorithm>

namespace {

// One stream's frame held back until the next one's decoding time gives its duration.
struct Held {
    EsFrame frame;
    std::int64_t dts = 0;
    std::vector<std::uint8_t> bytes;
    bool full = false;
    std::int64_t lastDuration = 0;  // of the frame handed on before, for a last frame that states none
};

bool Hand(Held& h, std::int64_t nextDts, bool last, EsFrameSink& sink) {
    if (!h.full) return true;
    std::int64_t d = nextDts - h.dts;
    // Times that go backwards, or a last frame, keep the duration the container states (else the one
    // before it).
    if (last || d <= 0) d = h.frame.duration > 0 ? h.frame.duration : h.lastDuration;
    h.frame.duration = std::max<std::int64_t>(d, 1);
    h.lastDuration = h.frame.duration;
    h.full = false;
    return sink.Take(h.frame, h.bytes.data());
}

}  // namespace

bool ScanContainerFrames(ContainerDemux& demux, const std::vector<int>& streams, std::int64_t origin,
                         const std::vector<EsFrameSink*>& sinks, std::string* error) {
    std::vector<Held> held(streams.size());
    std::vector<std::uint64_t> offsets(streams.size(), 0);
    ContainerPacket p;
    while (demux.Next(&p)) {
        const auto at = std::find(streams.begin(), streams.end(), p.stream);
        if (at == streams.end()) continue;
        const std::size_t k = static_cast<std::size_t>(at - streams.begin());
        Held& h = held[k];
        if (!Hand(h, p.dts, false, *sinks[k])) return false;
        h.frame.offset = offsets[k];
        h.frame.pts = p.pts - origin;
        h.frame.duration = p.duration;
        h.frame.size = p.size;
        h.frame.sync = p.key;
        h.dts = p.dts;
        h.bytes.assign(p.data, p.data + p.size);
        h.full = true;
        offsets[k] += p.size;
    }
    if (!demux.Error().empty()) {
        *error = demux.Error();
        return false;
    }
    for (std::size_t k = 0; k < held.size(); ++k)
        if (!Hand(held[k], 0, true, *sinks[k])) return false;
    return true;
}
