// A container file (MP4/QuickTime, Matroska, MPEG transport or program stream, AVI, FLV, Ogg, ASF) read
// through libavformat over the host's own input, packet by packet, each packet of a picked stream turned
// into the form the filter takes: H.264 and HEVC as Annex B with the parameter sets in front of each key
// picture, AAC without ADTS headers (its decoder configuration kept aside), MPEG-4 Visual with its
// configuration headers in front of the first picture; the other codecs as the container holds them.
// Times are in 100 ns, on the container's clock. libavformat's names stay inside the .cpp file.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "es/es_stream.h"
#include "host/input_file.h"

enum class ContainerKind { Video, Audio, Other };

struct ContainerStream {
    int index = 0;
    ContainerKind kind = ContainerKind::Other;
    std::string codec;   // libavcodec's name of the codec, "unknown" when it has none
    std::string detail;  // "1920x1080", "48000 Hz 2 ch"
    EsFormat format = EsFormat::Unknown;
    std::string refusal;  // why the filter cannot store it (format is Unknown), else empty
    EsTrackInfo info;     // what the container states: audio values, picture size, frame duration
};

struct ContainerPacket {
    int stream = 0;
    const std::uint8_t* data = nullptr;  // valid until the next call of Next
    std::uint32_t size = 0;
    std::int64_t pts = 0;       // 100 ns; dts when the container states no presentation time
    std::int64_t dts = 0;       // 100 ns; pts when the container states no decoding time
    std::int64_t duration = 0;  // 100 ns, 0 when the container states none
    bool key = false;
};

// The largest packet that is taken; a bigger one fails the read (the filter's inputs take no more).
constexpr std::uint32_t kLargestContainerPacket = std::uint32_t{32} << 20;

class ContainerDemux {
  public:
    // Opens `input` (`size` bytes) as a container. Null with *error saying why ("not a container that
    // can be read", "truncated: ...", ...).
    static std::unique_ptr<ContainerDemux> Open(RandomAccessInput& input, std::uint64_t size,
                                                std::string* error);
    ~ContainerDemux();
    ContainerDemux(const ContainerDemux&) = delete;
    ContainerDemux& operator=(const ContainerDemux&) = delete;

    const std::string& FormatName() const { return formatName_; }
    const std::vector<ContainerStream>& Streams() const { return streams_; }
    // The stream libavformat judges the container's main video, -1 when it has none.
    int BestVideo() const { return bestVideo_; }

    // Reads only the packets of `streams` (storable ones) from now on. False with *error on failure.
    bool Pick(const std::vector<int>& streams, std::string* error);
    // The next packet of a picked stream, converted; false at the end of the file or on a failure, which
    // Error() then names.
    bool Next(ContainerPacket* packet);
    const std::string& Error() const { return error_; }
    // Packets whose container states only decoding times (AVI, some ASF) get presentation times from
    // the pictures' ranks in presentation order, as the stream's own headers give them: the n-th packet
    // read is presented at the first packet's decoding time + ranks[n] * frameDuration; a packet ranked
    // kNoRank (one that holds no picture of its own) keeps its decoding time.
    static constexpr std::int64_t kNoRank = std::numeric_limits<std::int64_t>::min();
    void SetPictureRanks(int stream, std::shared_ptr<const std::vector<std::int64_t>> ranks,
                         std::int64_t frameDuration);
    // A packet of the stream read so far had a presentation time of its container's.
    bool StatesPresentationTimes(int stream) const;
    // AAC: the decoder configuration, from the container or from the first packet's ADTS header once
    // that packet was read.
    const std::vector<std::uint8_t>& AudioConfig(int stream) const;

  private:
    struct Impl;
    explicit ContainerDemux(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::string formatName_;
    std::vector<ContainerStream> streams_;
    int bestVideo_ = -1;
    std::string error_;
};
