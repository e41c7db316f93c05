// The packets of a container's picked streams as the frames a source delivers: in decoding order, each
// with its presentation time from the run's origin (the earliest presentation time of the streams taken,
// so that a stream that starts late keeps its lead-in), its sync flag from the container's key flag, and
// a duration that makes the durations' running sum (the decoding times) step through the presentation
// times in their sorted order, so that variable frame rates and gaps keep every frame's time. Decoding
// times are not taken from the container: Matroska and AVI state none for some frames.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "container/container_demux.h"

// One stream's frames, each held until the presentation time that follows its own in sorted order is
// known: at most 16 frames lie between a frame's place in decoding order and in presentation order (the
// most an H.264 or HEVC stream reorders).
class ContainerFrameTimes {
  public:
    static constexpr std::size_t kReorderDepth = 16;

    explicit ContainerFrameTimes(std::int64_t origin) : origin_(origin) {}
    // Takes the stream's next packet (decoding order); hands `sink` the frames whose durations are now
    // known. False when the sink ended the scan.
    bool Add(const ContainerPacket& p, EsFrameSink& sink);
    // Hands on the frames still held.
    bool Finish(EsFrameSink& sink);

  private:
    struct Pending {
        EsFrame frame;
        std::vector<std::uint8_t> bytes;
    };
    bool HandFront(EsFrameSink& sink);

    std::int64_t origin_;
    std::deque<Pending> held_;
    std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> times_;
    std::int64_t current_ = 0;
    std::int64_t last_ = 0;
    bool started_ = false;
    std::uint64_t offset_ = 0;
};

// Reads the demux's packets to the end of the file: sinks[k] takes the frames of streams[k] (which the
// demux must have picked), with their bytes. False when a sink ended the scan or the demux failed
// (*error then says why; it stays empty when a sink ended it).
bool ScanContainerFrames(ContainerDemux& demux, const std::vector<int>& streams, std::int64_t origin,
                         const std::vector<EsFrameSink*>& sinks, std::string* error);
