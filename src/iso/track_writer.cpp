#include "iso/track_writer.h"

#include <algorithm>

#include "iso/box_writer.h"
#include "iso/codec_profile.h"
#include "iso/file_profile.h"
#include "iso/fixed_boxes.h"
#include "iso/media_timeline.h"
#include "iso/picture_description.h"
#include "iso/sample_table.h"
#include "iso/timescale.h"

namespace {

constexpr std::uint32_t kFixed1 = 0x00010000;            // 1.0 in 16.16
constexpr std::uint32_t kFixedMinus1 = 0xFFFF0000;       // -1.0 in 16.16
constexpr std::uint32_t kFixed2_30One = 0x40000000;      // 1.0 in 2.30
constexpr std::uint32_t kLanguageUndetermined = 0x55C4;  // "und"

bool Fits32(std::uint64_t v) {
    return v <= 0xFFFFFFFFu;
}

// Matrix entries a, b, c, d for the display rotation in quarter turns.
struct Rotation {
    std::uint32_t a, b, c, d;
};

Rotation RotationOf(const TrackPlan& plan) {
    if (!ProfileOf(plan.fileType).xavcRules) {
        switch (plan.rotation) {
            case 1:
                return {0, kFixed1, kFixedMinus1, 0};
            case 2:
                return {kFixedMinus1, 0, 0, kFixedMinus1};
            case 3:
                return {0, kFixedMinus1, kFixed1, 0};
            default:
                break;
        }
    }
    return {kFixed1, 0, 0, kFixed1};
}

}  // namespace

std::uint32_t QuarterTurnsOf(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    for (std::uint32_t turns = 1; turns <= 3; ++turns) {
        TrackPlan plan;
        plan.rotation = turns;
        const Rotation r = RotationOf(plan);
        if (r.a == a && r.b == b && r.c == c && r.d == d) return turns;
    }
    return 0;
}

namespace {

// Earliest composition time among the leading samples of an XAVC S video track (100 ns).
std::uint64_t LeadingCompositionTime(const StreamState& t, const TrackPlan& plan) {
    const std::uint64_t shift = StoredBaseline(t, plan);
    std::uint64_t previous = t.samplePresentationTimes.Get(0) + shift;
    std::uint64_t earliest = previous;
    const std::uint64_t n = t.samplePresentationTimes.Count();
    for (std::uint64_t i = 1; i < n; ++i) {
        const std::uint64_t value = t.samplePresentationTimes.Get(i) + shift;
        if (value > previous) break;
        earliest = std::min(earliest, value);
        previous = value;
    }
    return earliest;
}

// Tracks whose header durations and edit follow the written time tables (PCM keeps its summed buffers).
bool FollowsTables(const StreamState& t, const TrackPlan& plan) {
    return ProfileOf(plan.fileType).neededShiftOnly && !IsPcmKind(t.kind);
}

// Where the edit of a track's media starts, in media-timescale units: the edit skips the shift the
// track's composition offsets carry, so that the first sample shows at the start of the edit and the
// edit, as long as the track, reaches the end of its last sample.
std::uint64_t EditMediaTime(const StreamState& t, const TrackPlan& plan) {
    const FileProfile& p = ProfileOf(plan.fileType);
    if (FollowsTables(t, plan)) return plan.timeline.editStart;
    if (p.xavcRules && IsVideoKind(t.kind))
        return ToTimescale(LeadingCompositionTime(t, plan), plan.Timescale());
    return p.singleEditList ? CompositionShift(t, plan) : 0;
}

void TimeField(BoxWriter& w, bool wide, std::uint64_t v) {
    if (wide) {
        w.U64(v);
    } else {
        w.U32(static_cast<std::uint32_t>(v));
    }
}

// Metadata entry of the track-level USMT box.
void TrackMetadataUuid(BoxWriter& w) {
    static constexpr std::uint8_t kUsmt[16] = {0x55, 0x53, 0x4D, 0x54, 0x21, 0xD2, 0x4F, 0xCE,
                                               0xBB, 0x88, 0x69, 0x5C, 0xFA, 0xC9, 0xC7, 0x40};
    w.Start("uuid");
    w.Bytes(kUsmt, sizeof kUsmt);  // extended type "USMT"
    w.Start("MTDT");
    w.U16(1);                      // entry count
    w.U16(18);                     // entry size
    w.U32(10);                     // entry type 10
    w.U16(kLanguageUndetermined);  // language
    w.U16(0);                      // encoding
    w.U32(1);                      // entry data
    w.U32(0);
    w.End();
    w.End();
}

void PayloadUuid(BoxWriter& w, const TrackSideData& side) {
    static constexpr std::uint8_t kId[16] = {0xFF, 0xCC, 0x82, 0x63, 0xF8, 0x55, 0x4A, 0x93,
                                             0x88, 0x14, 0x58, 0x7A, 0x02, 0x52, 0x1F, 0xDD};
    w.Start("uuid");
    w.Bytes(kId, sizeof kId);  // extended type
    w.Bytes(side.payload, side.payloadSize);
    w.End();
}

}  // namespace

std::uint64_t MovieDuration(const StreamState& t, const TrackPlan& plan) {
    if (FollowsTables(t, plan)) return MediaToMovieUnits(plan.timeline.end - plan.timeline.editStart, plan);
    if (ProfileOf(plan.fileType).xavcRules) {
        if (plan.Timescale() == 0) return 0;
        return t.xavcMediaDuration * plan.movieTimescale / plan.Timescale();
    }
    return ToTimescale(t.duration, plan.movieTimescale);
}

std::uint64_t StartDelay(const TrackPlan& plan) {
    const std::uint64_t start = plan.startTime > 0 ? static_cast<std::uint64_t>(plan.startTime) : 0;
    return ToTimescale(start, plan.movieTimescale);
}

std::uint64_t TrackDuration(const StreamState& t, const TrackPlan& plan) {
    return StartDelay(plan) + MovieDuration(t, plan);
}

std::uint64_t MediaDuration(const StreamState& t, const TrackPlan& plan) {
    // The media lasts as long as its samples: the sum of the decode deltas, which the edit and the track
    // header state too (readers take the frame rate from it), not the latest composition end, which the
    // reordering shift lies behind; sound, without offsets, also in the other flavours.
    if (FollowsTables(t, plan)) return plan.timeline.decodeEnd;
    if (IsAudioKind(t.kind) && !IsPcmKind(t.kind)) return plan.timeline.decodeEnd;
    return ToTimescale(t.duration, plan.Timescale());
}

std::uint32_t DisplayWidth(const StreamState& t) {
    const AspectRatio sar = SampleAspectRatio(t);
    if (sar.den == 0) return t.width;
    return t.width * sar.num / sar.den;
}

namespace {

void TkhdBox(BoxWriter& w, const StreamState& t, const TrackPlan& plan) {
    const std::uint64_t duration = TrackDuration(t, plan);
    const bool wide = !Fits32(duration);
    const Rotation r = RotationOf(plan);
    w.Start("tkhd");
    w.U8(wide ? 1 : 0);                       // version
    w.U24(7);                                 // flags: enabled, in movie, in preview
    TimeField(w, wide, plan.creationTime);    // creation_time
    TimeField(w, wide, plan.modificationTime);  // modification_time
    w.U32(t.trackId);                         // track_ID
    w.U32(0);                                 // reserved
    TimeField(w, wide, duration);             // duration
    w.Zeros(8);                               // reserved
    w.U16(0);                                 // layer
    w.U16(0);                                 // alternate_group
    w.U16(IsAudioKind(t.kind) ? 0x0100 : 0);  // volume: 1.0 in 8.8 for sound
    w.U16(0);                                 // reserved
    w.U32(r.a);                               // matrix a
    w.U32(r.b);                               // matrix b
    w.U32(0);                                 // matrix u
    w.U32(r.c);                               // matrix c
    w.U32(r.d);                               // matrix d
    w.U32(0);                                 // matrix v
    w.U32(0);                                 // matrix x
    w.U32(0);                                 // matrix y
    w.U32(kFixed2_30One);                     // matrix w
    w.U32((DisplayWidth(t) & 0xFFFF) << 16);  // width, 16.16
    w.U32((t.height & 0xFFFF) << 16);         // height, 16.16
    w.End();
}

// One edit for tracks that start with the movie, in the flavours that want it or where it skips the
// composition shift; nothing otherwise.
void EdtsSingle(BoxWriter& w, const StreamState& t, const TrackPlan& plan) {
    // Flavours without an edit for every track want one only where the media start is skipped.
    if (!ProfileOf(plan.fileType).singleEditList && !(FollowsTables(t, plan) && EditMediaTime(t, plan) > 0))
        return;
    const std::uint64_t duration = MovieDuration(t, plan);
    const std::uint64_t mediaTime = EditMediaTime(t, plan);
    const bool wide = !Fits32(duration) || !Fits32(mediaTime);
    w.Start("edts");
    w.Start("elst");
    w.U8(wide ? 1 : 0);             // version
    w.U24(0);                       // flags
    w.U32(1);                       // entry_count
    TimeField(w, wide, duration);   // segment_duration
    TimeField(w, wide, mediaTime);  // media_time
    w.U32(kFixed1);                 // media_rate 1.0
    w.End();
    w.End();
}

// An empty edit lasting the track's start delay, then the media.
void EdtsDelayed(BoxWriter& w, const StreamState& t, const TrackPlan& plan) {
    const std::uint64_t delay = StartDelay(plan);
    const std::uint64_t duration = MovieDuration(t, plan);
    const std::uint64_t mediaTime = EditMediaTime(t, plan);
    const bool wide = !Fits32(delay) || !Fits32(duration) || !Fits32(mediaTime);
    w.Start("edts");
    w.Start("elst");
    w.U8(wide ? 1 : 0);                                          // version
    w.U24(0);                                                    // flags
    w.U32(2);                                                    // entry_count
    TimeField(w, wide, delay);                                   // segment_duration of the empty edit
    TimeField(w, wide, wide ? ~std::uint64_t{0} : 0xFFFFFFFFu);  // media_time -1: empty
    w.U32(kFixed1);                                              // media_rate 1.0
    TimeField(w, wide, duration);                                // segment_duration of the media
    TimeField(w, wide, mediaTime);                               // media_time
    w.U32(kFixed1);                                              // media_rate 1.0
    w.End();
    w.End();
}

void MdhdBox(BoxWriter& w, const StreamState& t, const TrackPlan& plan) {
    const std::uint64_t duration = MediaDuration(t, plan);
    const bool wide = !Fits32(duration);
    w.Start("mdhd");
    w.U8(wide ? 1 : 0);                                      // version
    w.U24(0);                                                // flags
    TimeField(w, wide, plan.creationTime);                   // creation_time
    TimeField(w, wide, plan.modificationTime);               // modification_time
    w.U32(static_cast<std::uint32_t>(plan.mediaTimescale));  // timescale
    TimeField(w, wide, duration);                            // duration
    w.U16(plan.language & 0x7FFF);                           // pad 0, language
    w.U16(0);                                                // pre_defined
    w.End();
}

bool MinfBox(BoxWriter& w, const StreamState& t, const TrackPlan& plan) {
    // A private video format has no sample entry, so its track cannot be described.
    if (t.kind == StreamKind::kPrivateVideo || !(IsVideoKind(t.kind) || IsAudioKind(t.kind))) return false;
    w.Start("minf");
    if (IsVideoKind(t.kind)) {
        VmhdBox(w);
    } else {
        SmhdBox(w);
    }
    DinfBox(w);
    if (!StblBox(w, t, plan)) return false;
    w.End();
    return true;
}

bool MdiaBox(BoxWriter& w, const StreamState& t, const TrackPlan& plan) {
    w.Start("mdia");
    MdhdBox(w, t, plan);
    if (!HdlrBox(w, t) || !MinfBox(w, t, plan)) return false;
    w.End();
    return true;
}

void TrakUuidBox(BoxWriter& w, const StreamState& t, const TrackPlan& plan) {
    const TrackUuidRule rule = ProfileOf(plan.fileType).trackUuid;
    // The spherical boxes a continued track keeps count as its spherical record.
    const bool spherical = plan.side.spherical || !plan.side.storedSpherical.empty();
    if (rule == TrackUuidRule::kMetadata || (rule == TrackUuidRule::kSpherical && spherical)) {
        TrackMetadataUuid(w);
    } else if (rule == TrackUuidRule::kSpherical && IsVideoKind(t.kind) && plan.side.payload &&
               plan.side.payloadSize > 0) {
        // The payload box has the spherical-video identifier, so readers take an empty one for broken
        // spherical metadata: without the application's bytes there is none.
        PayloadUuid(w, plan.side);
    } else if (rule == TrackUuidRule::kSpherical && IsVideoKind(t.kind)) {
        w.Bytes(plan.side.storedTrackUuid.data(), plan.side.storedTrackUuid.size());
    }
}

}  // namespace

bool TrakBox(BoxWriter& w, const StreamState& t, const TrackPlan& plan) {
    w.Start("trak");
    TkhdBox(w, t, plan);
    // A track that starts with the movie needs no delay; a negative start counts as none.
    if (plan.startTime <= 0) {
        EdtsSingle(w, t, plan);
    } else {
        EdtsDelayed(w, t, plan);
    }
    if (!MdiaBox(w, t, plan)) return false;
    TrakUuidBox(w, t, plan);
    w.End();
    return true;
}

std::int32_t WriteTrak(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       const TrackPlan& plan) {
    return WriteInto(out, capacity,
                     [&](BoxWriter& w) { return track != nullptr && TrakBox(w, *track, plan); });
}

std::int32_t WriteTkhd(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       const TrackPlan& plan) {
    if (!track) return 0;
    return WriteInto(out, capacity, [&](BoxWriter& w) {
        TkhdBox(w, *track, plan);
        return true;
    });
}
