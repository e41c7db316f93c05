// The codecs as one table: a row per stream kind with what the writers need to know of it. Writers ask
// the row, never compare kinds as numbers.
#pragma once

#include <cstdint>

#include "media/stream_kind.h"

struct CodecProfile {
    StreamKind kind;
    bool video;
    bool audio;
    bool pcm;                    // uncompressed samples, timed by their byte count
    bool mpegAudio;              // MPEG-1/2 audio frames, each with a header that describes the stream
    bool nalKeyFrames;           // NAL units: the conversion marks a key frame by the units' types
    char sampleEntry[5];         // the sample entry's type; "" when the kind has none of its own
    std::uint32_t estimateBase;  // bytes of the track header besides its sample tables, for the estimate
};

// The row of `kind`; an unknown kind gets the row of StreamKind::kNone.
const CodecProfile& CodecOf(StreamKind kind);

inline bool IsVideoKind(StreamKind kind) { return CodecOf(kind).video; }
inline bool IsAudioKind(StreamKind kind) { return CodecOf(kind).audio; }
inline bool IsPcmKind(StreamKind kind) { return CodecOf(kind).pcm; }
inline bool IsMpegAudioKind(StreamKind kind) { return CodecOf(kind).mpegAudio; }
inline bool MarksNalKeyFrames(StreamKind kind) { return CodecOf(kind).nalKeyFrames; }
