// The filter's Stop: the engine writes what may still be written and ends, then the file is finished
// through the downstream pin's IStream: media-data size, movie header (in the reserved area or behind the
// media data) and file size.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/sample_recorder.h"
#include "filter/isommf.h"
#include "iso/file_head.h"
#include "iso/file_profile.h"
#include "iso/movie_box.h"

namespace {

// Writes at absolute positions of the output file, keeping the first failure and going on, so that a
// damaged file still gets every write that works.
class FileFinisher {
  public:
    explicit FileFinisher(IStream* stream) : stream_(stream) {}

    void Write(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
        while (length > 0) {
            LARGE_INTEGER to;
            to.QuadPart = static_cast<LONGLONG>(offset);
            HRESULT hr = stream_->Seek(to, STREAM_SEEK_SET, nullptr);
            ULONG written = 0;
            if (SUCCEEDED(hr)) {
                const auto n = static_cast<ULONG>(std::min<std::size_t>(length, 0x40000000));
                hr = stream_->Write(bytes, n, &written);
                // A stream that takes nothing would never finish.
                if (SUCCEEDED(hr) && written == 0) hr = STG_E_MEDIUMFULL;
            }
            if (FAILED(hr)) {
                Keep(hr);
                return;
            }
            offset += written;
            bytes += written;
            length -= written;
        }
    }
    void Write(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
        Write(offset, bytes.data(), bytes.size());
    }
    void SetSize(std::uint64_t size) {
        ULARGE_INTEGER n;
        n.QuadPart = size;
        Keep(stream_->SetSize(n));
    }
    // Writes that the stream holds back reach the file; a stream that keeps none has nothing to do.
    void Commit() {
        const HRESULT hr = stream_->Commit(STGC_DEFAULT);
        if (hr != E_NOTIMPL) Keep(hr);
    }
    HRESULT Result() const { return result_; }

  private:
    void Keep(HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(result_)) result_ = hr;
    }

    IStream* stream_;
    HRESULT result_ = S_OK;
};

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

// A finished file that was continued still plays as it was until its new movie header is complete and
// committed: only then does the old one become a free box. A continuation that could not be finished
// (a media write that failed while recording included) is cut back to the stored file's bytes.
HRESULT FinishAppend(FileFinisher& file, const ContinuedLayout& continued, std::uint64_t fileSize,
                     HRESULT mediaWrites) {
    const auto cutBack = [&](HRESULT failed) {
        file.SetSize(continued.storedLength);
        file.Commit();
        return failed;
    };
    if (FAILED(mediaWrites)) return cutBack(mediaWrites);
    file.SetSize(fileSize);
    file.Commit();
    if (FAILED(file.Result())) return cutBack(file.Result());
    static constexpr std::uint8_t kFreeType[4] = {'f', 'r', 'e', 'e'};
    file.Write(continued.storedMovieOffset + 4, kFreeType, sizeof kFreeType);
    file.Commit();
    return FAILED(file.Result()) ? cutBack(file.Result()) : S_OK;
}

}  // namespace

HRESULT STDMETHODCALLTYPE CISOMMF::Stop() {
    engine_.StopWorker();  // the worker writes what the other stream holds up to the furthest time reached
    const HRESULT hr = CBaseFilter::Stop();
    engine_.WakeQueues();  // a streaming thread blocked on a full queue returns
    if (FAILED(hr)) return hr;
    // Only a file this run started is finished: a second Stop, or one without a Pause, leaves the
    // downstream file alone.
    if (!fileStarted_) return hr;

    IPin* peer = outputPin_.GetConnected();
    if (peer == nullptr) return hr;
    IStream* stream = nullptr;
    const HRESULT query = peer->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
    if (FAILED(query)) return query;
    if (stream == nullptr) return hr;

    CAutoLock lock(&filterLock_);
    const HRESULT finished = FinishFile(stream);
    stream->Release();
    // The continued file is finished: a further run without a new connection records a fresh file.
    engine_.SetContinueState(0, 0);
    {
        CAutoLock facts(&streamLock_);
        run_.streamLocked.join = {};
        run_.streamLocked.earliestStartTime = -1;
        run_.streamLocked.earliestTrackId = -1;
    }
    fileStarted_ = false;
    if (settings_.runGate == 1) engine_.SetIntakeGate(0);
    if (FAILED(finished)) {
        // The application learns that the file is damaged; what could be written stays.
        NotifyEvent(EC_ERRORABORT, finished, 0);
        return finished;
    }
    return hr;
}

HRESULT CISOMMF::FinishFile(IStream* stream) {
    FileFinisher file(stream);
    const ContinuedLayout continued = run_.filterLocked.continued;
    run_.filterLocked.continued = {};
    const std::uint32_t fileType = settings_.fileType;
    const FileProfile& profile = ProfileOf(fileType);
    const std::uint32_t movieTimescale = StreamFacts().movieTimescale;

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
        FilePatch codec;
        // A finished file's profile box already names the codecs it continues with.
        if (!continued.finishedFile && ProfileCodecPatch(s.kind, s.avc.avcProfile, s.avc.avcConstraints, s.avc.avcLevel, fileType,
                              codec))
            file.Write(codec.offset, codec.bytes);
    }

    const FileHeadInfo head = HeadInfo();
    const std::uint64_t bytesWritten =
        static_cast<std::uint64_t>(std::max<std::int64_t>(run_.filterLocked.bytesWritten, 0));
    const FilePatch mdat =
        MediaDataSizePatch(continued.active ? continued.mediaDataLead : LeadingSize(head), bytesWritten);
    file.Write(mdat.offset, mdat.bytes);

    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    MovieInfo movie;
    movie.fileType = fileType;
    movie.movieTimescale = movieTimescale;
    movie.now = CalendarOf(utc);
    movie.connectedPins = connectedInputs_;
    movie.writeCameraUdta = settings_.writeCameraUdta != 0;
    TagsInfo tags;
    if (settings_.tagsPresent != 0) {
        tags = TagsOf(settings_.tags);
        movie.tags = &tags;
    }
    // A continued file keeps the user data and rotation it carries, unless the settings give their own.
    if (!movie.writeCameraUdta && movie.tags == nullptr) movie.storedUserData = continued.storedUserData;
    const std::uint32_t rotation = settings_.rotation != 0 ? settings_.rotation : continued.storedRotation;
    if (profile.movieMetadata == MovieMetadata::kPsp) {
        CalendarTime date = CalendarOf(settings_.modificationTime);
        movie.pspDate = ResolvePspDate(date, movie.now);
        settings_.modificationTime = DateTimeOf(date);  // a date taken from the clock stays in the settings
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
    movie.audio.standardMpegAudio = settings_.mpegAudioEntry == M4MuxMpegAudioStandard;
    SpatialAudioInfo spatial;
    if (records_.spatialAudio) {
        spatial = SpatialOf(*records_.spatialAudio);
        movie.audio.spatialAudio = &spatial;
    }
    const std::vector<std::uint8_t> moov = BuildMovieBox(movie, tracks, PlanTracks(movie, tracks));

    // A reserved area too small for the header leaves it behind the media data instead of over them.
    const MovieHeaderPlacement place =
        PlaceMovieHeader(head.reserveHeader, ReservedAreaStart(head),
                         head.reserveHeader ? head.reservedSize : 0, bytesWritten, moov.size());
    file.Write(place.moovOffset, moov);
    if (place.freeSize > 0) file.Write(place.freeOffset, FreeBoxHeader(place.freeSize));
    if (continued.finishedFile)
        return FinishAppend(file, continued, place.fileSize, run_.filterLocked.firstWriteFailure);
    file.SetSize(place.fileSize);
    return file.Result();
}
