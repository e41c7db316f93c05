#include "engine/continuation_tables.h"

#include <algorithm>
#include <vector>

#include "engine/sample_recorder.h"
#include "iso/track_writer.h"

namespace {

// Appends one value; false when the list could not grow.
template <typename List, typename T>
bool Grew(List& list, T value) {
    const auto before = list.Count();
    return list.Append(value) != before;
}

// The search starts at the first child, but callers also ask for boxes nested deeper, such as stts
// under trak. A null box gives null, so lookups need no check of their own.
const BoxNode* Child(const BoxNode* box, const char (&type)[5]) {
    return box && box->firstChild ? FindBox(box->firstChild.get(), FourCC(type)) : nullptr;
}

std::uint32_t HandlerOf(const BoxNode* trak) {
    const BoxNode* hdlr = Child(trak, "hdlr");
    return hdlr ? hdlr->handlerType : 0;
}

// Only the first sample entry counts; 0 stands for none and matches no wanted type.
std::uint32_t SampleEntryOf(const BoxNode* trak) {
    const BoxNode* stsd = Child(trak, "stsd");
    return stsd && stsd->firstChild ? stsd->firstChild->type : 0;
}

// The sample tables of one stored track, as read from its boxes.
struct StoredTrack {
    std::uint32_t timescale = 0;
    const BoxNode* stts = nullptr;
    const BoxNode* ctts = nullptr;
    const BoxNode* stsc = nullptr;
    const BoxNode* stsz = nullptr;
    const BoxNode* stss = nullptr;
    std::vector<std::uint64_t> chunkOffsets;

    // The pointers refer into the box tree, which must outlive this object. Chunk offsets come
    // from stco, widened to 64 bits, or else from co64; with neither the list stays empty and
    // ChunksHolding later finds no cut.
    bool Load(const BoxNode* trak) {
        const BoxNode* mdhd = Child(trak, "mdhd");
        if (!mdhd || mdhd->timescale == 0) return false;
        timescale = mdhd->timescale;
        stts = Child(trak, "stts");
        ctts = Child(trak, "ctts");
        stsc = Child(trak, "stsc");
        stsz = Child(trak, "stsz");
        stss = Child(trak, "stss");
        if (const BoxNode* stco = Child(trak, "stco")) {
            chunkOffsets.assign(stco->chunkOffsets.begin(), stco->chunkOffsets.end());
        } else if (const BoxNode* co64 = Child(trak, "co64")) {
            chunkOffsets = co64->offsets64;
        }
        // stts, stsc and stsz are required. ctts and stss may be absent, but a malformed one still
        // refuses the track.
        return stts && stsc && stsz && !stts->malformed && !stsc->malformed && !stsz->malformed &&
               !(ctts && ctts->malformed) && !(stss && stss->malformed);
    }

    // Valid only after Load has returned true, as stsz may be null before.
    std::uint32_t SampleCount() const { return stsz->sampleCount; }

    // The leading samples that end by `end` (100 ns), with the time units they take and those of all
    // samples.
    std::uint32_t SamplesEndingBy(std::uint64_t end, std::uint64_t* keptUnits, std::uint64_t* allUnits) const {
        std::uint32_t kept = 0, counted = 0;
        std::uint64_t units = 0;
        *keptUnits = 0;
        for (std::uint32_t e = 0; e < stts->entryCount && counted < SampleCount(); ++e) {
            for (std::uint32_t j = 0; j < stts->sampleCounts[e] && counted < SampleCount(); ++j, ++counted) {
                units += stts->sampleDeltas[e];
                if (kept == counted && FromTimescaleRounded(units, timescale) <= end) {
                    kept = counted + 1;
                    *keptUnits = units;
                }
            }
        }
        *allUnits = units;
        return kept;
    }

    // Whether the chunks place every sample, which is checked before any table grows.
    bool ChunksPlaceEverySample() const {
        std::uint64_t placed = 0;
        for (std::uint32_t c : SamplesPerChunk(chunkOffsets.size())) placed += c;
        return placed >= SampleCount();
    }

    // Samples in each of the first `chunks` chunks, as far as the chunk offsets go.
    std::vector<std::uint32_t> SamplesPerChunk(std::uint64_t chunks) const {
        std::vector<std::uint32_t> out;
        const std::uint64_t total = chunkOffsets.size();
        chunks = std::min(chunks, total);
        for (std::uint32_t e = 0; e < stsc->entryCount && out.size() < chunks; ++e) {
            const std::uint64_t first = stsc->firstChunks[e];
            // An entry applies up to the next entry's first chunk, the last one through the final
            // chunk. Chunk numbers start at 1: entries (1, 10 samples) and (3, 4 samples) over 4
            // chunks give 10, 10, 4, 4.
            const std::uint64_t next = e + 1 < stsc->entryCount ? stsc->firstChunks[e + 1] : total + 1;
            // Chunk 0 or a descending order gives an empty list, which both callers take as a
            // refusal.
            if (first == 0 || next < first) return {};
            for (std::uint64_t c = first; c < next && out.size() < chunks; ++c)
                out.push_back(stsc->samplesPerChunk[e]);
        }
        return out;
    }
};

// Restores `n` samples of `t` lying in its first `chunks` chunks into `state`. `baseline` is the
// composition shift shared by both tracks (the video's first composition offset). Every kept sample must
// lie inside the first `fileLength` bytes, which bounds n before any table grows; false when a sample
// does not or a table cannot grow.
bool RestoreTrack(const StoredTrack& t, std::uint32_t n, std::uint64_t chunks, std::uint64_t baseline,
                  std::uint64_t fileLength, StreamState* state) {
    const std::vector<std::uint32_t> per = t.SamplesPerChunk(chunks);
    // Sizes.
    if (t.stsz->sampleSize != 0) {
        if (n > fileLength / t.stsz->sampleSize) return false;
        for (std::uint32_t i = 0; i < n; ++i)
            if (!Grew(state->sampleSizes, t.stsz->sampleSize)) return false;
    } else if (t.stsz->sampleSizes.size() >= n) {
        for (std::uint32_t i = 0; i < n; ++i)
            if (!Grew(state->sampleSizes, t.stsz->sampleSizes[i])) return false;
    } else {
        return false;
    }
    // Sync flags: every listed sync sample, then non-sync up to n.
    bool grown = true;
    if (t.stss && t.stss->entryCount > 0) {
        std::uint32_t next = 1;
        for (std::uint32_t e = 0; e < t.stss->entryCount && next <= n && grown; ++e) {
            const std::uint32_t number = t.stss->syncSamples[e];
            for (; next < number && next <= n && grown; ++next) grown = Grew(state->syncFlags, 0u);
            if (next == number && next <= n && grown) {
                grown = Grew(state->syncFlags, 1u);
                ++next;
            }
        }
        for (; next <= n && grown; ++next) grown = Grew(state->syncFlags, 0u);
    } else {
        for (std::uint32_t i = 0; i < n && grown; ++i) grown = Grew(state->syncFlags, 1u);
    }
    if (!grown) return false;
    // File offsets, chunk by chunk.
    std::uint32_t sample = 0;
    for (std::size_t c = 0; c < per.size() && sample < n; ++c) {
        std::uint64_t offset = t.chunkOffsets[c];
        for (std::uint32_t j = 0; j < per[c] && sample < n; ++j, ++sample) {
            const std::uint32_t size = state->sampleSizes.Get(sample);
            if (offset > fileLength || size > fileLength - offset) return false;
            if (!Grew(state->sampleOffsets, offset)) return false;
            offset += size;
        }
    }
    if (sample != n) return false;
    // Durations and presentation times from the time-to-sample and composition-offset runs.
    std::vector<std::uint64_t> deltas;
    for (std::uint32_t e = 0; e < t.stts->entryCount && deltas.size() < n; ++e)
        for (std::uint32_t j = 0; j < t.stts->sampleCounts[e] && deltas.size() < n; ++j)
            deltas.push_back(t.stts->sampleDeltas[e]);
    std::vector<std::int64_t> offsets;
    if (t.ctts) {
        for (std::uint32_t e = 0; e < t.ctts->entryCount && offsets.size() < n; ++e)
            for (std::uint32_t j = 0; j < t.ctts->sampleCounts[e] && offsets.size() < n; ++j)
                offsets.push_back(
                    static_cast<std::int32_t>(t.ctts->compositionOffsets[e]));  // version 1 offsets are signed
        state->firstSampleSeen = true;
    }
    const std::int64_t firstOffset = offsets.empty() ? 0 : offsets[0];
    std::uint64_t decode = 0, durationSum = 0, lastDuration = 0, lastTime = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t delta = i < deltas.size() ? deltas[i] : 0;
        const std::uint64_t duration = FromTimescaleRounded(delta, t.timescale);
        std::uint64_t time;
        if (t.ctts) {
            const std::int64_t off = i < offsets.size() ? offsets[i] : firstOffset;
            // A sample presented before the first one cannot be expressed; it is placed at 0.
            const std::int64_t units = static_cast<std::int64_t>(decode) + off - firstOffset;
            time = FromTimescaleRounded(units > 0 ? static_cast<std::uint64_t>(units) : 0, t.timescale);
        } else {
            time = FromTimescaleRounded(decode, t.timescale);
        }
        if (!Grew(state->sampleDurations, duration) || !Grew(state->samplePresentationTimes, time))
            return false;
        durationSum += duration;
        lastDuration = duration;
        lastTime = time;
        decode += delta;
    }
    state->lastCompositionTime = lastTime + baseline;
    state->lastDecodeTime = durationSum - lastDuration;
    state->compositionBaseline = baseline;
    ComputeDurationByEnd(state);
    return true;
}

}  // namespace

MovieTracks FindMovieTracks(const BoxNode* moov) {
    MovieTracks m;
    const BoxNode* first =
        moov && moov->firstChild ? FindBox(moov->firstChild.get(), FourCC("trak")) : nullptr;
    // Every sibling from the first trak on is counted, whatever its type, so a further box after
    // the two tracks makes the count 3 and RebuildFromMovieTables refuses the header.
    for (const BoxNode* b = first; b; b = b->next.get()) {
        ++m.boxes;
        if (b->type != FourCC("trak")) continue;
        const std::uint32_t handler = HandlerOf(b), entry = SampleEntryOf(b);
        if (!m.video && handler == FourCC("vide") && entry == FourCC("avc1")) m.video = b;
        if (!m.audio && handler == FourCC("soun") && entry == FourCC("mp4a")) m.audio = b;
    }
    return m;
}

StoredFlavourMarks FlavourMarksOf(const BoxNode* moov) {
    StoredFlavourMarks marks;
    const BoxNode* trak = FindMovieTracks(moov).video;
    if (trak == nullptr) return marks;
    const BoxNode* stsd = Child(trak, "stsd");
    marks.entryUuid = stsd != nullptr && stsd->firstChild && stsd->firstChild->entryHasUuid;
    for (const BoxNode* b = trak->firstChild.get(); b != nullptr; b = b->next.get())
        marks.trackUuid = marks.trackUuid || b->type == FourCC("uuid");
    return marks;
}

std::uint32_t StoredVideoRotation(const BoxNode* moov) {
    const BoxNode* tkhd = Child(FindMovieTracks(moov).video, "tkhd");
    if (tkhd == nullptr) return 0;
    const std::uint32_t* m = tkhd->matrix;
    return QuarterTurnsOf(m[0], m[1], m[3], m[4]);
}

bool RebuildFromMovieTables(const BoxNode* moov, std::uint64_t fileLength, StreamState* video, StreamState* audio,
                            MovieRebuild* out) {
    if (!video || !audio || !out) return false;
    const MovieTracks tracks = FindMovieTracks(moov);
    if (!tracks.video || !tracks.audio || tracks.boxes != 2) return false;
    StoredTrack v, a;
    if (!v.Load(tracks.video) || !a.Load(tracks.audio)) return false;

    // Every stored sample is kept: the new media data go behind the stored file, which they leave as it is.
    const std::uint32_t videoSamples = v.SampleCount(), audioSamples = a.SampleCount();
    if (videoSamples == 0 || audioSamples == 0 || !v.ChunksPlaceEverySample() || !a.ChunksPlaceEverySample())
        return false;

    std::uint64_t baseline = 0;
    if (v.ctts && v.ctts->entryCount > 0) baseline = FromTimescaleRounded(v.ctts->compositionOffsets[0], v.timescale);
    if (!RestoreTrack(v, videoSamples, v.chunkOffsets.size(), baseline, fileLength, video)) return false;
    // The new recording joins where the video ends; audio frames that end later would overlap it, so they
    // are cut and the cut is told.
    std::uint64_t keptUnits = 0, allUnits = 0;
    const std::uint32_t keptAudio = a.SamplesEndingBy(video->duration, &keptUnits, &allUnits);
    if (keptAudio == 0) return false;
    if (!RestoreTrack(a, keptAudio, a.chunkOffsets.size(), baseline, fileLength, audio)) return false;
    out->audioCut = static_cast<std::int64_t>(FromTimescaleRounded(allUnits, a.timescale) -
                                              FromTimescaleRounded(keptUnits, a.timescale));

    out->lastVideoTime = static_cast<std::int64_t>(
        video->samplePresentationTimes.Get(video->samplePresentationTimes.Count() - 1));
    out->videoEndTime = static_cast<std::int64_t>(video->duration);
    return true;
}

bool ApplySideFileRecord(const StoredSideFileRecord& r, StreamState* s) {
    s->lastDecodeTime = r.lastDecodeTime;
    s->lastCompositionTime = r.lastCompositionTime;
    s->compositionBaseline = r.compositionBaseline;
    if (r.n == 0) return true;  // the lists keep what they are, their all-equal marks included
    auto apply = [&](auto& list, const auto& values, std::uint8_t bit) {
        if ((r.flags & bit) == 0) {
            list.SetAllEqual(0);
            return list.AppendMany(values.data(), r.n) == 1;
        }
        list.SetAllEqual(1);
        for (std::uint32_t i = 0; i < r.n; ++i)
            if (!Grew(list, values[0])) return false;
        return true;
    };
    return apply(s->sampleSizes, r.sizes, kSideSizesEqual) &&
           apply(s->sampleDurations, r.durations, kSideDurationsEqual) &&
           apply(s->samplePresentationTimes, r.presentationTimes, kSideTimesEqual) &&
           apply(s->syncFlags, r.syncFlags, kSideSyncEqual) && apply(s->sampleOffsets, r.offsets, kSideOffsetsEqual);
}
