// Stored files for the continuation tests: a finished H.264 + AAC file laid out as the muxer lays it out
// (file-type box, media data with video and audio chunks taking turns, movie header behind them), built
// box by box so that a test can bend any part of it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "support/box_builder.h"

namespace stored_movie {

// Sample entries with their configuration boxes.
inline Bytes Avc1(std::uint16_t w, std::uint16_t h, const Bytes& sps, const Bytes& pps) {
    Bytes avcc;
    avcc.u8(1).u8(0x64).u8(0).u8(0x1F).u8(0xFF).u8(0xE1).u16(static_cast<std::uint32_t>(sps.size())).raw(sps);
    avcc.u8(1).u16(static_cast<std::uint32_t>(pps.size())).raw(pps);
    Bytes entry;
    entry.zeros(6).u16(1).zeros(16).u16(w).u16(h).u32(0x00480000).u32(0x00480000).u32(0).u16(1);
    entry.zeros(32).u16(0x18).u16(0xFFFF);
    entry.raw(Box("avcC", avcc));
    return Box("avc1", entry);
}

inline Bytes Mp4a(std::uint16_t channels, std::uint32_t rate, const Bytes& asc, std::uint32_t avgBitrate) {
    Bytes dsi;
    dsi.u8(5).u8(static_cast<std::uint8_t>(asc.size())).raw(asc);
    Bytes dcBody;
    dcBody.u8(0x40).u8(0x15).u24(1536).u32(avgBitrate).u32(avgBitrate).raw(dsi);
    Bytes dc;
    dc.u8(4).u8(static_cast<std::uint8_t>(dcBody.size())).raw(dcBody);
    Bytes esBody;
    esBody.u16(1).u8(0).raw(dc).raw(Bytes{6, 1, 2});
    Bytes es;
    es.u8(3).u8(static_cast<std::uint8_t>(esBody.size())).raw(esBody);
    Bytes entry;
    entry.zeros(6).u16(1).zeros(8).u16(channels).u16(16).u16(0).u16(0).u32(rate << 16);
    entry.raw(FullBox("esds", 0, 0, es));
    return Box("mp4a", entry);
}

// One track's tables: `samples` samples of `size` bytes, `perChunk` to a chunk, chunk c at
// firstOffset + c * chunkStride, each lasting `delta` at `timescale`.
struct TrackLayout {
    std::uint32_t samples = 0;
    std::uint32_t perChunk = 1;
    std::uint32_t size = 0;
    std::uint64_t firstOffset = 0;
    std::uint64_t chunkStride = 0;
    std::uint32_t timescale = 1;
    std::uint32_t delta = 0;
    std::vector<std::uint32_t> sync;                            // empty: no stss
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ctts;  // empty: no ctts
};

inline Bytes Track(const char* handler, const Bytes& entry, const TrackLayout& l) {
    const std::uint32_t chunks = l.samples / l.perChunk;
    Bytes stco;
    stco.u32(chunks);
    for (std::uint32_t c = 0; c < chunks; ++c) stco.u32(l.firstOffset + c * l.chunkStride);
    Bytes stbl =
        Concat({FullBox("stsd", 0, 0, Concat({Bytes().u32(1), entry})),
                FullBox("stts", 0, 0, Bytes().u32(1).u32(l.samples).u32(l.delta)),
                FullBox("stsc", 0, 0, Bytes().u32(1).u32(1).u32(l.perChunk).u32(1)),
                FullBox("stsz", 0, 0, Bytes().u32(l.size).u32(l.samples)), FullBox("stco", 0, 0, stco)});
    if (!l.sync.empty()) {
        Bytes stss;
        stss.u32(static_cast<std::uint32_t>(l.sync.size()));
        for (auto s : l.sync) stss.u32(s);
        stbl.raw(FullBox("stss", 0, 0, stss));
    }
    if (!l.ctts.empty()) {
        Bytes ctts;
        ctts.u32(static_cast<std::uint32_t>(l.ctts.size()));
        for (auto [count, offset] : l.ctts) ctts.u32(count).u32(offset);
        stbl.raw(FullBox("ctts", 0, 0, ctts));
    }
    Bytes mdhd = FullBox("mdhd", 0, 0, Bytes().u32(0).u32(0).u32(l.timescale).u32(0).u32(0));
    Bytes hdlr = FullBox("hdlr", 0, 0, Bytes().u32(0).str(handler).zeros(12).u8(0));
    return Box("trak", Concat({Box("tkhd", Bytes().zeros(84)),
                               Box("mdia", Concat({mdhd, hdlr, Box("minf", Box("stbl", stbl))}))}));
}

inline const Bytes kSps{0x67, 0x64, 0x00, 0x1F, 0xAC};
inline const Bytes kPps{0x68, 0xEE, 0x3C, 0x80};
inline const Bytes kAsc48kStereo{0x11, 0x90};  // AAC LC, frequency index 3, channel configuration 2

constexpr std::uint64_t kFtypSize = 28;
constexpr std::uint64_t kMediaStart = kFtypSize + 8;  // behind the mdat header

// A finished file: two chunks per track, video chunk c then audio chunk c. `audioPerChunk` AAC frames
// of 1024 samples at 48 kHz follow each chunk of `videoPerChunk` frames at 29.97 fps that starts with a
// sync sample.
struct FinishedFile {
    std::uint32_t videoPerChunk = 30;
    std::uint32_t audioPerChunk = 43;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> videoCtts;
    Bytes trailer;  // boxes behind the two tracks inside the moov
    Bytes avc1 = Avc1(320, 240, kSps, kPps);
    Bytes mp4a = Mp4a(2, 48000, kAsc48kStereo, 128000);

    static constexpr std::uint32_t kVideoSize = 100;
    static constexpr std::uint32_t kAudioSize = 10;

    std::uint64_t Stride() const { return videoPerChunk * kVideoSize + audioPerChunk * kAudioSize; }
    TrackLayout Video() const {
        return {2 * videoPerChunk,      videoPerChunk, kVideoSize, kMediaStart, Stride(), 30000, 1001,
                {1, videoPerChunk + 1}, videoCtts};
    }
    TrackLayout Audio() const {
        return {2 * audioPerChunk,
                audioPerChunk,
                kAudioSize,
                kMediaStart + videoPerChunk * kVideoSize,
                Stride(),
                48000,
                1024,
                {},
                {}};
    }
    Bytes Moov() const {
        return Box("moov", Concat({Box("mvhd", Bytes().zeros(100)), Track("vide", avc1, Video()),
                                   Track("soun", mp4a, Audio()), trailer}));
    }
    Bytes File() const {
        // The muxer's MP4 file-type box.
        Bytes ftyp = Box("ftyp", Bytes().str("MSNV").u32(0x01002500).str("MSNV").str("isom").str("mp42"));
        Bytes mdat = Box("mdat", Bytes().zeros(2 * Stride()));
        return Concat({ftyp, mdat, Moov()});
    }
};

}  // namespace stored_movie
