/*
 * Gives each packet of a stream a duration drawn from the sorted presentation times and passes the
 * frames on in decoding order. ScanContainerFrames routes packets to one ContainerFrameTimes per
 * stream. Add queues a copy and, past the reorder depth, releases the front frame; Finish releases
 * the rest once the demux has ended without an error.
 */
#include "container/container_frames.h"

#include <algorithm>

bool ContainerFrameTimes::Add(const ContainerPacket& p, EsFrameSink& sink) {
    Pending f;
    f.frame.offset = offset_;
    f.frame.pts = p.pts - origin_;
    f.frame.duration = p.duration;
    f.frame.size = p.size;
    f.frame.sync = p.key;
    f.bytes.assign(p.data, p.data + p.size);
    offset_ += p.size;
    times_.push(f.frame.pts);
    held_.push_back(std::move(f));
    return held_.size() <= kReorderDepth || HandFront(sink);
}

bool ContainerFrameTimes::Finish(EsFrameSink& sink) {
    while (!held_.empty())
        if (!HandFront(sink)) return false;
    return true;
}

// The front frame lasts from the earliest presentation time not yet passed to the next one.
bool ContainerFrameTimes::HandFront(EsFrameSink& sink) {
    Pending& f = held_.front();
    if (!started_) {
        current_ = times_.top();
        times_.pop();
        started_ = true;
    }
    // Times 0, 120, 40, 80 in decoding order give durations 40, 40, 40, so the running sum goes 0,
    // 40, 80, 120; the last frame finds no time left.
    std::int64_t d = 0;
    if (!times_.empty()) {
        d = times_.top() - current_;
        current_ = times_.top();
        times_.pop();
    }
    // The last frame, or one that shares its time with the next, keeps the duration the container
    // states (else the one before it).
    if (d <= 0) d = f.frame.duration > 0 ? f.frame.duration : last_;
    f.frame.duration = std::max<std::int64_t>(d, 1);
    last_ = f.frame.duration;
    // The frame is popped only after Take, which is given a pointer into its bytes.
    const bool taken = sink.Take(f.frame, f.bytes.data());
    held_.pop_front();
    return taken;
}

bool ScanContainerFrames(ContainerDemux& demux, const std::vector<int>& streams, std::int64_t origin,
                         const std::vector<EsFrameSink*>& sinks, std::string* error) {
    std::vector<ContainerFrameTimes> held(streams.size(), ContainerFrameTimes(origin));
    ContainerPacket p;
    while (demux.Next(&p)) {
        const auto at = std::find(streams.begin(), streams.end(), p.stream);
        if (at == streams.end()) continue;
        const std::size_t k = static_cast<std::size_t>(at - streams.begin());
        if (!held[k].Add(p, *sinks[k])) return false;
    }
    // Next returns false both at the end and on a failure; only the error text tells them apart.
    if (!demux.Error().empty()) {
        *error = demux.Error();
        return false;
    }
    for (std::size_t k = 0; k < held.size(); ++k)
        if (!held[k].Finish(*sinks[k])) return false;
    return true;
}
