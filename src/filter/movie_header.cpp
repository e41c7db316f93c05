// The movie header of the streams recorded so far, built from the settings the same way for each header
// kept current while recording and for the final one at Stop.
#include <algorithm>
#include <cstring>
#include <string>
#include <new>
#include <vector>

#include "engine/sample_recorder.h"
#include "filter/header_labels.h"
#include "filter/isommf.h"
#include "iso/file_profile.h"
#include "iso/movie_box.h"

namespace {

CalendarTime CalendarOf(const SYSTEMTIME& t) {
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

CalendarTime CalendarOf(const MuxDateTime& t) {
    return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}

MuxDateTime DateTimeOf(const CalendarTime& t) {
    MuxDateTime d{};
    d.year = static_cast<WORD>(t.year);
    d.month = static_cast<WORD>(t.month);
    d.day = static_cast<WORD>(t.day);
    d.hour = static_cast<WORD>(t.hour);
    d.minute = static_cast<WORD>(t.minute);
    d.second = static_cast<WORD>(t.second);
    return d;
}

TagsInfo TagsOf(const M4MuxTagsRecord& r) {
    TagsInfo tags;
    const char* fields[TagsInfo::kFieldCount] = {r.title, r.artist, r.album, r.year, r.genre, r.comment};
    for (int i = 0; i < TagsInfo::kFieldCount; ++i)
        std::memcpy(tags.text[i].data(), fields[i], tags.text[i].size());
    tags.trackNumber = r.trackNumber;
    return tags;
}

SphericalVideoInfo SphericalOf(const SphericalVideo& v) {
    SphericalVideoInfo s;
    s.flag1 = v.record.sphericalFlag;
    s.flag2 = v.record.stitchedFlag;
    s.projection = v.record.projection;
    s.stereoMode = v.record.stereoMode;
    s.yaw = v.record.yaw;
    s.pitch = v.record.pitch;
    s.roll = v.record.roll;
    s.mesh = v.mesh.get();
    s.meshLength = v.mesh ? v.record.meshLength : 0;
    return s;
}

SpatialAudioInfo SpatialOf(const M4MuxSpatialAudioRecord& r) {
    SpatialAudioInfo s;
    s.version = r.version;
    s.ambisonicType = r.ambisonicType;
    s.ambisonicOrder = r.ambisonicOrder;
    s.channelOrdering = r.channelOrdering;
    s.normalization = r.normalization;
    s.channelCount = r.channelCount;
    std::copy(std::begin(r.channelMap), std::end(r.channelMap), s.channelMap);
    return s;
}

std::u16string TextOf(const WCHAR* text, std::size_t capacity) {
    std::u16string out;
    for (std::size_t i = 0; i < capacity && text[i] != 0; ++i) out.push_back(static_cast<char16_t>(text[i]));
    return out;
}

}  // namespace

std::vector<const StreamState*> CISOMMF::RecordedTracks() {
    const FileProfile& profile = ProfileOf(settings_.fileType);
    std::vector<const StreamState*> tracks;
    for (int i = 0; CISOMMIPin* pin = FindInputPin(true, i); ++i) {
        StreamState& s = pin->Stream();
        if (s.kind == StreamKind::kNone) continue;
        tracks.push_back(&s);
        if (profile.durationBySum) {
            ComputeDurationBySum(&s);
        } else {
            ComputeDurationByEnd(&s);
        }
    }
    return tracks;
}

std::vector<std::uint8_t> CISOMMF::BuildMovie(const std::vector<const StreamState*>& tracks, bool final,
                                              std::uint32_t* tracksLeftOut) {
    const FileProfile& profile = ProfileOf(settings_.fileType);
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    MovieInfo movie;
    movie.fileType = settings_.fileType;
    movie.movieTimescale = StreamFacts().movieTimescale;
    movie.now = CalendarOf(utc);
    movie.creationTime = CreationSeconds(settings_, run_.filterLocked.runStart, SecondsSince1904(movie.now));
    movie.connectedPins = connectedInputs_;
    movie.writeCameraUdta = settings_.writeCameraUdta != 0;
    TagsInfo tags;
    if (settings_.tagsPresent != 0) {
        tags = TagsOf(settings_.tags);
        movie.tags = &tags;
    }
    // A continued file keeps the user data and rotation it carries, unless the settings give their own.
    const ContinuedLayout& continued = run_.filterLocked.continued;
    if (!movie.writeCameraUdta && movie.tags == nullptr) movie.storedUserData = continued.storedUserData;
    const std::uint32_t rotation = settings_.rotation != 0 ? settings_.rotation : continued.storedRotation;
    if (profile.movieMetadata == MovieMetadata::kPsp) {
        CalendarTime date = CalendarOf(settings_.modificationTime);
        movie.pspDate = ResolvePspDate(date, movie.now);
        // A date taken from the clock stays in the settings once the file is finished.
        if (final) settings_.modificationTime = DateTimeOf(date);
        movie.description = TextOf(settings_.description, kM4MuxTextUnits);
    }
    SphericalVideoInfo spherical;
    if (records_.sphericalVideo) {
        spherical = SphericalOf(*records_.sphericalVideo);
        movie.video.spherical = &spherical;
    }
    movie.video.payload = records_.payload.data.get();
    movie.video.payloadSize = records_.payload.data ? records_.payload.size : 0;
    movie.video.rotation = rotation;
    movie.audio.rotation = rotation;
    movie.video.storedSpherical = continued.storedTrackBoxes.spherical;
    movie.video.storedTrackUuid = continued.storedTrackBoxes.videoTrackUuid;
    movie.audio.storedSpatialAudio = continued.storedTrackBoxes.spatialAudio;
    movie.audio.standardMpegAudio = settings_.mpegAudioEntry == M4MuxMpegAudioStandard;
    movie.video.language = settings_.videoLanguage;
    movie.audio.language = settings_.audioLanguage;
    SpatialAudioInfo spatial;
    if (records_.spatialAudio) {
        spatial = SpatialOf(*records_.spatialAudio);
        movie.audio.spatialAudio = &spatial;
    }
    // Memory is what the header can run out of: the tracks it cannot describe are left out (counted in
    // *tracksLeftOut), and a header that cannot be built at all comes back empty.
    try {
        return BuildMovieBox(movie, tracks, PlanTracks(movie, tracks), tracksLeftOut);
    } catch (const std::bad_alloc&) {
        return {};
    }
}
