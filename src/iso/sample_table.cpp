#include "iso/sample_table.h"

#include <algorithm>
#include <new>

#include "iso/box_writer.h"
#include "iso/codec_profile.h"
#include "iso/file_profile.h"
#include "iso/media_timeline.h"
#include "iso/sample_entry.h"
#include "iso/timescale.h"

namespace {

// Samples that element i stands for: one, or for PCM the whole frames in the buffer. Counting PCM frames
// buffer by buffer keeps stts, ctts, stsc and stsz in agreement even for a buffer that ends in a part frame.
std::uint64_t SampleUnits(const StreamState& t, std::uint32_t i) {
    if (!IsPcmKind(t.kind)) return 1;
    return t.pcmBlockAlign ? t.sampleSizes.Get(i) / t.pcmBlockAlign : 0;
}

// A run of equal values in a time table, written as (sample_count, value).
class RunTable {
  public:
    RunTable(BoxWriter& w) : w_(w), countAt_(w.Used()) { w_.U32(0); }  // entry_count, stored at Finish
    void Add(std::uint64_t units, std::uint32_t value) {
        if (open_ && value == value_) {
            units_ += units;
            return;
        }
        Emit();
        open_ = true;
        value_ = value;
        units_ = units;
    }
    void Finish() {
        Emit();
        w_.PutU32At(countAt_, entries_);
    }

  private:
    void Emit() {
        if (!open_) return;
        w_.U32(static_cast<std::uint32_t>(units_));
        w_.U32(value_);
        ++entries_;
    }
    BoxWriter& w_;
    std::int64_t countAt_;
    bool open_ = false;
    std::uint32_t value_ = 0;
    std::uint64_t units_ = 0;
    std::uint32_t entries_ = 0;
};

// Sound carries no offsets in the flavours that place tracks by edits alone: the edits place the tracks
// against each other, and the video's edit skips the shift its offsets carry.
bool CarriesCompositionOffsets(const StreamState& t, const TrackPlan& plan) {
    const FileProfile& p = ProfileOf(plan.fileType);
    return !((p.singleEditList || p.neededShiftOnly) && IsAudioKind(t.kind));
}

// The least shift, in 100 ns, that keeps presentation time + shift at or above the decode time of every
// sample (decode times summed from the durations).
std::uint64_t NeededShift(const StreamState& t) {
    std::int64_t shift = 0;
    std::uint64_t decodeTime = 0;
    const std::uint64_t n = std::min(t.samplePresentationTimes.Count(), t.sampleDurations.Count());
    for (std::uint64_t i = 0; i < n; ++i) {
        const auto p = static_cast<std::int64_t>(t.samplePresentationTimes.Get(i));
        shift = std::max(shift, static_cast<std::int64_t>(decodeTime) - p);
        decodeTime += t.sampleDurations.Get(i);
    }
    return static_cast<std::uint64_t>(shift);
}

// Calls fn(sample, offset) with each sample's composition offset in media units.
template <typename Fn>
void ForEachCompositionOffset(const StreamState& t, const TrackPlan& plan, Fn fn) {
    const std::uint32_t n = t.sampleSizes.Count();
    if (ProfileOf(plan.fileType).neededShiftOnly) {
        const std::int64_t shift = static_cast<std::int64_t>(plan.timeline.shift);
        DecodeDeltas deltas(t, plan);
        std::int64_t decodeTime = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::int64_t offset = PresentationUnits(t, plan, i) + shift - decodeTime;
            fn(i, static_cast<std::uint32_t>(std::max<std::int64_t>(offset, 0)));
            if (i < deltas.Count()) decodeTime += static_cast<std::int64_t>(deltas.Next());
        }
        return;
    }
    const std::uint64_t ts = plan.Timescale();
    // The baseline is the shift shared by every track of the movie (the engine gives all tracks the
    // largest one), so every track's offsets carry the same shift and picture and sound stay aligned.
    const std::uint64_t baseline = StoredBaseline(t, plan);
    std::uint64_t decodeTime = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t composition = t.samplePresentationTimes.Get(i) + baseline;
        const std::uint64_t delay = composition > decodeTime ? composition - decodeTime : 0;
        fn(i, static_cast<std::uint32_t>(ToTimescale(delay, ts)));
        decodeTime += t.sampleDurations.Get(i);
    }
}

}  // namespace

bool BuildChunkMap(const StreamState& t, ChunkMap& chunks) {
    if (IsPcmKind(t.kind) && t.pcmBlockAlign == 0) return false;
    chunks.offsets.clear();
    chunks.sampleCounts.clear();
    const std::uint32_t n = t.sampleSizes.Count();
    if (n == 0) return true;
    try {
        std::uint32_t start = 0;
        std::uint64_t runEnd = t.sampleOffsets.Get(0) + t.sampleSizes.Get(0);
        std::uint64_t units = SampleUnits(t, 0);
        auto close = [&] {
            chunks.offsets.push_back(t.sampleOffsets.Get(start));
            chunks.sampleCounts.push_back(static_cast<std::uint32_t>(units));
        };
        for (std::uint32_t i = 1; i < n; ++i) {
            const bool continues =
                t.fixedChunking ? i - start != t.samplesPerChunk : t.sampleOffsets.Get(i) == runEnd;
            if (continues) {
                runEnd += t.sampleSizes.Get(i);
                units += SampleUnits(t, i);
                continue;
            }
            close();
            start = i;
            runEnd = t.sampleOffsets.Get(i) + t.sampleSizes.Get(i);
            units = SampleUnits(t, i);
        }
        close();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

namespace {

bool SttsBox(BoxWriter& w, const StreamState& t, const TrackPlan& plan) {
    if (t.sampleDurations.Count() == 0) return false;
    const bool pcm = IsPcmKind(t.kind);
    const std::uint32_t pcmDelta =
        static_cast<std::uint32_t>(ToTimescale(t.pcmFrameDuration, plan.Timescale()));
    w.Start("stts");
    w.U32(0);  // version, flags
    RunTable runs(w);
    DecodeDeltas deltas(t, plan);
    for (std::uint64_t i = 0; i < deltas.Count(); ++i) {
        const auto delta = static_cast<std::uint32_t>(deltas.Next());
        runs.Add(SampleUnits(t, static_cast<std::uint32_t>(i)), pcm ? pcmDelta : delta);
    }
    runs.Finish();
    w.End();
    return true;
}

}  // namespace

std::uint64_t StoredBaseline(const StreamState& t, const TrackPlan& plan) {
    if (!t.xavcMode) return t.compositionBaseline;
    const std::uint64_t frame = t.sampleDurations.Get(0);
    const std::uint64_t needed = NeededShift(t);
    const std::uint64_t ts = plan.Timescale();
    return ToTimescale(needed, ts) > ToTimescale(frame, ts) ? needed : frame;
}

std::uint64_t CompositionShift(const StreamState& t, const TrackPlan& plan) {
    if (!CarriesCompositionOffsets(t, plan)) return 0;
    if (ProfileOf(plan.fileType).neededShiftOnly) return plan.timeline.shift;
    return ToTimescale(StoredBaseline(t, plan), plan.Timescale());
}

namespace {

void CttsBox(BoxWriter& w, const StreamState& t, const TrackPlan& plan) {
    if (!CarriesCompositionOffsets(t, plan)) return;
    bool anyOffset = false;
    ForEachCompositionOffset(t, plan, [&](std::uint32_t, std::uint32_t offset) { anyOffset |= offset != 0; });
    if (!anyOffset) return;
    w.Start("ctts");
    w.U32(0);  // version 0: unsigned offsets, flags
    RunTable runs(w);
    ForEachCompositionOffset(
        t, plan, [&](std::uint32_t i, std::uint32_t offset) { runs.Add(SampleUnits(t, i), offset); });
    runs.Finish();
    w.End();
}

void StscBox(BoxWriter& w, const std::vector<std::uint32_t>& chunkSampleCounts) {
    w.Start("stsc");
    w.U32(0);  // version, flags
    const std::int64_t countAt = w.Used();
    w.U32(0);  // entry_count, stored below
    std::uint32_t entries = 0;
    for (std::size_t i = 0; i < chunkSampleCounts.size(); ++i) {
        if (i > 0 && chunkSampleCounts[i] == chunkSampleCounts[i - 1]) continue;
        w.U32(static_cast<std::uint32_t>(i + 1));  // first_chunk
        w.U32(chunkSampleCounts[i]);               // samples_per_chunk
        w.U32(1);                                  // sample_description_index
        ++entries;
    }
    w.PutU32At(countAt, entries);
    w.End();
}

bool StszBox(BoxWriter& w, const StreamState& t) {
    const std::uint32_t n = t.sampleSizes.Count();
    if (IsPcmKind(t.kind) && t.pcmBlockAlign == 0) return false;
    w.Start("stsz");
    w.U32(0);  // version, flags
    if (IsPcmKind(t.kind)) {
        std::uint64_t frames = 0;
        for (std::uint32_t i = 0; i < n; ++i) frames += SampleUnits(t, i);
        w.U32(t.pcmBlockAlign);                     // sample_size: one PCM frame
        w.U32(static_cast<std::uint32_t>(frames));  // sample_count
    } else if (t.sampleSizes.AllEqual()) {
        w.U32(t.sampleSizes.Get(0));  // sample_size shared by all
        w.U32(n);                     // sample_count
    } else {
        w.U32(0);  // sample_size 0: one entry per sample
        w.U32(n);  // sample_count
        for (std::uint32_t i = 0; i < n; ++i) w.U32(t.sampleSizes.Get(i));
    }
    w.End();
    return true;
}

// 32-bit chunk offsets, or co64 when an offset needs more.
void StcoBox(BoxWriter& w, const std::vector<std::uint64_t>& chunkOffsets) {
    const std::uint64_t largest =
        chunkOffsets.empty() ? 0 : *std::max_element(chunkOffsets.begin(), chunkOffsets.end());
    const bool wide = largest > 0xFFFFFFFFu;
    if (wide) {
        w.Start("co64");
    } else {
        w.Start("stco");
    }
    w.U32(0);  // version, flags
    w.U32(static_cast<std::uint32_t>(chunkOffsets.size()));
    for (std::uint64_t offset : chunkOffsets) {
        if (wide) {
            w.U64(offset);
        } else {
            w.U32(static_cast<std::uint32_t>(offset));
        }
    }
    w.End();
}

void StssBox(BoxWriter& w, const StreamState& t) {
    if (IsPcmKind(t.kind)) return;
    // Every sample a sync sample: the box is left out, except in iPod audio-only files, whose players
    // want every sample listed.
    if (t.syncFlags.AllEqual() && t.syncFlags.Get(0) == 1 && !t.ipodAudioOnly) return;
    w.Start("stss");
    w.U32(0);  // version, flags
    const std::int64_t countAt = w.Used();
    w.U32(0);  // entry_count, stored below
    std::uint32_t entries = 0;
    const std::uint32_t n = t.syncFlags.Count();
    for (std::uint32_t i = 0; i < n; ++i) {
        if (t.syncFlags.Get(i) != 1) continue;
        w.U32(i + 1);  // 1-based sample number
        ++entries;
    }
    w.PutU32At(countAt, entries);
    w.End();
}

}  // namespace

bool StblBox(BoxWriter& w, const StreamState& t, const TrackPlan& plan) {
    ChunkMap chunks;
    if (!BuildChunkMap(t, chunks)) return false;
    w.Start("stbl");
    StsdBox(w, t, plan);
    if (!SttsBox(w, t, plan)) return false;
    CttsBox(w, t, plan);
    StscBox(w, chunks.sampleCounts);
    if (!StszBox(w, t)) return false;
    StcoBox(w, chunks.offsets);
    StssBox(w, t);
    w.End();
    return true;
}

std::int32_t WriteStbl(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       const TrackPlan& plan) {
    return WriteInto(out, capacity,
                     [&](BoxWriter& w) { return track != nullptr && StblBox(w, *track, plan); });
}

std::int32_t WriteStts(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       const TrackPlan& plan) {
    return WriteInto(out, capacity,
                     [&](BoxWriter& w) { return track != nullptr && SttsBox(w, *track, plan); });
}

std::int32_t WriteCtts(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       const TrackPlan& plan) {
    return WriteInto(out, capacity, [&](BoxWriter& w) {
        if (track) CttsBox(w, *track, plan);
        return track != nullptr;
    });
}

std::int32_t WriteStsc(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       const std::vector<std::uint32_t>& chunkSampleCounts) {
    return WriteInto(out, capacity, [&](BoxWriter& w) {
        if (track) StscBox(w, chunkSampleCounts);
        return track != nullptr;
    });
}

std::int32_t WriteStsz(const StreamState* track, std::uint8_t* out, std::int32_t capacity) {
    return WriteInto(out, capacity, [&](BoxWriter& w) { return track != nullptr && StszBox(w, *track); });
}

std::int32_t WriteStss(const StreamState* track, std::uint8_t* out, std::int32_t capacity) {
    return WriteInto(out, capacity, [&](BoxWriter& w) {
        if (track) StssBox(w, *track);
        return track != nullptr;
    });
}
