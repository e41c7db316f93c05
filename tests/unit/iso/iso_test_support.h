// Helpers of the box-writer tests: stream states filled by hand and the finaliser's plans for them, the
// two-pass run of a writer, and a walk of the written box tree that checks every box's size against its
// parent and its children.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "iso/movie_box.h"
#include "iso/track_plan.h"
#include "media/stream_state.h"
#include "stream_kind_print.h"

inline std::unique_ptr<StreamState> MakeTrack(StreamKind kind, std::int32_t mediaTimescale = 30000) {
    auto t = std::make_unique<StreamState>();
    t->kind = kind;
    t->mediaTimescale = mediaTimescale;
    return t;
}

// The finaliser's plan for `t` in a movie of `fileType` at 90 kHz whose time 0 is 0, so that the track's
// first start time is its start delay.
inline TrackPlan PlanFor(const StreamState& t, std::uint32_t fileType = kFileMp4,
                         const TrackSettings& settings = {}) {
    return PlanTrack(t, MovieChoices{.fileType = fileType}, settings);
}

// The movie header of `tracks` as the finaliser plans and writes it.
inline std::vector<std::uint8_t> Moov(const MovieInfo& info, const std::vector<const StreamState*>& tracks) {
    return BuildMovieBox(info, tracks, PlanTracks(info, tracks));
}

inline void AddSample(StreamState& t, std::uint32_t size, std::uint64_t pts, std::uint64_t duration,
                      std::uint32_t sync, std::uint64_t offset) {
    t.sampleSizes.Append(size);
    t.samplePresentationTimes.Append(pts);
    t.sampleDurations.Append(duration);
    t.syncFlags.Append(sync);
    t.sampleOffsets.Append(offset);
}

// n samples back to back from `offset`, each `duration` long, presentation = decode time.
inline void AddRun(StreamState& t, std::uint32_t n, std::uint32_t size, std::uint64_t duration,
                   std::uint64_t offset = 1000, std::uint32_t sync = 1) {
    std::uint64_t pts = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        AddSample(t, size, pts, duration, sync, offset);
        pts += duration;
        offset += size;
    }
}

// `frames` AAC frames of `size` bytes at 48 kHz, stereo, the second track, back to back from `offset`.
inline std::unique_ptr<StreamState> AacTrack(std::uint32_t frames, std::uint32_t size, std::uint64_t offset) {
    auto t = MakeTrack(StreamKind::kAac, 48000);
    t->sampleRate = 48000;
    t->channels = 2;
    t->trackId = 2;
    AddRun(*t, frames, size, 213333, offset);
    t->duration = frames * 213333ull;
    return t;
}

inline std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint64_t Be64(const std::uint8_t* p) {
    return (std::uint64_t{Be32(p)} << 32) | Be32(p + 4);
}
inline std::uint32_t Be16(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 8) | p[1];
}

struct FoundBox {
    std::string type;
    std::size_t offset = 0;  // from the start of the walked bytes
    std::uint32_t size = 0;
    int depth = 0;
};

// Bytes before the first child of a container type; -1 for a leaf.
inline int ChildStart(const std::string& type) {
    static const char* kPlain[] = {"moov", "trak", "mdia", "minf", "dinf", "stbl",
                                   "edts", "udta", "ilst", "sv3d", "proj"};
    for (const char* c : kPlain)
        if (type == c) return 8;
    if (type == "meta") return 12;
    if (type == "stsd" || type == "dref") return 16;
    if (type == "avc1" || type == "hvc1" || type == "mp4v") return 86;
    static const char* kAudio[] = {"mp4a", "samr", "ac-3", "twos", "sowt", "raw ", "m1l2", "m2l2"};
    for (const char* c : kAudio)
        if (type == c) return 36;
    return -1;
}

// Walks boxes tiling [begin, end): each box at least 8 bytes, inside its parent, and a container's
// children exactly filling it. Adds an ADD_FAILURE for every violation.
inline void WalkBoxes(const std::uint8_t* data, std::size_t begin, std::size_t end, int depth,
                      std::vector<FoundBox>& found) {
    std::size_t pos = begin;
    while (pos < end) {
        if (end - pos < 8) {
            ADD_FAILURE() << "trailing " << end - pos << " bytes at " << pos;
            return;
        }
        FoundBox box;
        box.size = Be32(data + pos);
        box.type.assign(reinterpret_cast<const char*>(data + pos + 4), 4);
        box.offset = pos;
        box.depth = depth;
        if (box.size < 8 || box.size > end - pos) {
            ADD_FAILURE() << "box '" << box.type << "' at " << pos << " declares " << box.size << " of "
                          << end - pos << " bytes";
            return;
        }
        found.push_back(box);
        const int start = ChildStart(box.type);
        if (start >= 0) {
            if (static_cast<std::uint32_t>(start) > box.size) {
                ADD_FAILURE() << "container '" << box.type << "' shorter than its header";
                return;
            }
            WalkBoxes(data, pos + start, pos + box.size, depth + 1, found);
        }
        pos += box.size;
    }
}

inline std::vector<FoundBox> CheckBoxTree(const std::vector<std::uint8_t>& bytes) {
    std::vector<FoundBox> found;
    WalkBoxes(bytes.data(), 0, bytes.size(), 0, found);
    return found;
}

// The first box of `type`, in file order.
inline std::optional<FoundBox> Find(const std::vector<FoundBox>& boxes, const std::string& type) {
    for (const FoundBox& b : boxes)
        if (b.type == type) return b;
    return std::nullopt;
}

// A box writer in the shape (out, capacity) -> size.
using WriterFn = std::function<std::int32_t(std::uint8_t*, std::int32_t)>;

// Measures, writes into exactly the measured size, checks that both passes agree and that the bytes
// form a well-nested box tree. Empty when the writer left the box out or failed.
inline std::vector<std::uint8_t> TwoPass(const WriterFn& fn) {
    const std::int32_t measured = fn(nullptr, 0x7FFFFFFF);
    if (measured <= 0) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(measured) + 16, 0xEE);
    const std::int32_t written = fn(bytes.data(), measured);
    EXPECT_EQ(written, measured) << "measure and write passes disagree";
    for (std::size_t i = static_cast<std::size_t>(measured); i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], 0xEE) << "written past the measured size at " << i;
    bytes.resize(static_cast<std::size_t>(measured));
    CheckBoxTree(bytes);
    return bytes;
}

inline std::vector<std::uint8_t> Hex(std::initializer_list<int> b) {
    std::vector<std::uint8_t> v;
    for (int x : b) v.push_back(static_cast<std::uint8_t>(x));
    return v;
}

inline std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& v, std::size_t at, std::size_t n) {
    if (at > v.size() || n > v.size() - at) return {};
    return {v.begin() + static_cast<std::ptrdiff_t>(at), v.begin() + static_cast<std::ptrdiff_t>(at + n)};
}
