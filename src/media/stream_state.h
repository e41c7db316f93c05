// StreamState: the per-stream record held by every input pin. The pin describes the connection in it at
// activation; the intake, the analysers and the engine each fill and read their groups; the box writers
// only read it (what finalisation decides is a plan of its own, iso/track_plan.h).
// It sits below every layer that reads it (analysis/, iso/, engine/, pins/).
#pragma once

#include <atomic>
#include <cstdint>

#include "media/avc_config.h"
#include "media/hdr_metadata.h"
#include "media/hevc_config.h"
#include "media/packed_u64_list.h"
#include "media/sample_list.h"
#include "media/stream_kind.h"
#include "media/video_colour.h"

// The connection's format, described by the pin at activation.
struct StreamFormat {
    StreamKind kind = StreamKind::kNone;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frameDuration = 0;
    std::uint32_t videoAvgBitrate = 0;
    std::uint32_t videoMaxBitrate = 0;
    std::uint32_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t bitsPerSample = 0;
    std::uint32_t pcmBlockAlign = 0;
    std::uint32_t pcmFrameDuration = 0;
    std::uint32_t audioAvgBitrate = 0;
    std::uint32_t audioMaxBitrate = 0;
    bool ipodAudioOnly = false;
    bool xavcMode = false;
    // H.264 delivered as NAL units each behind a big-endian length of this many bytes (1, 2 or 4), its
    // parameter sets in the format block; 0: Annex B.
    std::uint32_t nalLengthSize = 0;
    VideoColour formatColour;  // from a VIDEOINFOHEADER2's extended format, when it has one
};

constexpr bool IsNalLengthSize(std::uint32_t n) {
    return n == 1 || n == 2 || n == 4;
}

// The codec configuration the analysers take from the stream's own headers, apart from the parameter
// sets.
struct StreamCodecConfig {
    std::uint8_t decoderConfig[128] = {};  // MPEG-4 decoder-specific information
    std::uint32_t decoderConfigLength = 0;
    std::uint32_t avcSampleClass = 3;
    bool mvcPresent = false;
    HdrMetadata hdr;  // from the video stream's SEI messages, the latest of each kind

    // From the first AC-3 frame.
    std::uint8_t ac3Fscod = 0;
    std::uint8_t ac3Bsid = 8;
    std::uint8_t ac3Bsmod = 0;
    std::uint8_t ac3Acmod = 2;
    std::uint8_t ac3Lfeon = 0;
};

// The parameter sets the analysers capture and what they mark on the sample being converted. The lists
// are large (about half a megabyte) and keep their storage over a reset: their own resets return their
// counts and fields to the initial values.
struct StreamParameterSets {
    AvcConfig avc;  // avcC, mvcC and the XAVC S extension bytes
    HevcConfig hevc;
    std::uint32_t nalKeyFrame = 0;  // set by each conversion for its sample; not reset
    // The frame_mbs_only_flag of the SPS the pin last parsed, published for the worker: it sets the first
    // composition baseline from it while the pin may already be parsing the next SPS. Not reset.
    std::atomic<std::int32_t> avcFrameMbsOnly{0};
};

// The sample tables the engine records and the box writers read, and how they are chunked.
struct StreamSampleTables {
    U32List sampleSizes;
    U64List sampleDurations;
    U64List samplePresentationTimes;
    U32List syncFlags;
    U64List sampleOffsets;
    std::uint64_t fixedSampleDuration = 0;
    std::uint32_t nominalSampleDuration = 1001;
    bool fixedChunking = false;
    std::uint32_t samplesPerChunk = 0;
};

// The clock of the samples as they arrive.
struct StreamTiming {
    std::int64_t firstStartTime = 0;
    bool firstSampleSeen = false;
    std::uint64_t lastCompositionTime = 0;
    std::uint64_t lastDecodeTime = 0;
    std::uint64_t compositionBaseline = 0;
    std::uint64_t xavcMediaDuration = 0;
    std::int64_t xavcVideoRunLimit = 10000000;
    std::uint32_t xavcAudioRunLimit = 47;
};

// The track's number and clock: numbered when the engine starts, its samples recorded at mediaTimescale
// (the sample rate for sound), its duration worked out by the engine at Stop.
struct StreamTrack {
    std::int32_t mediaTimescale = 30000;
    std::uint32_t trackId = 0;
    std::uint64_t duration = 0;  // 100-ns
};

struct StreamState : StreamFormat,
                     StreamCodecConfig,
                     StreamParameterSets,
                     StreamSampleTables,
                     StreamTiming,
                     StreamTrack {};
