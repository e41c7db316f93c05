#include "filter/continuation.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "engine/continuation_tables.h"
#include "engine/sample_recorder.h"
#include "engine/side_file_media.h"
#include "engine/stored_movie.h"
#include "engine/stream_format_key.h"
#include "filter/isommf.h"
#include "filter/movie_media_types.h"
#include "iso/file_head.h"
#include "iso/file_profile.h"
#include "pins/stream_classifier.h"
#include "pins/stream_state_reset.h"

namespace {

// Reads of the downstream file through its IStream.
class StreamFileReader : public StoredFileReader {
  public:
    explicit StreamFileReader(IStream* stream) : stream_(stream) {}
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::uint32_t length) override {
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) return false;
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (FAILED(stream_->Seek(to, STREAM_SEEK_SET, nullptr))) return false;
        std::uint32_t done = 0;
        while (done < length) {
            ULONG read = 0;
            if (FAILED(stream_->Read(out + done, length - done, &read)) || read == 0) return false;
            done += read;
        }
        return true;
    }

  private:
    IStream* stream_;
};

// The length of the downstream file: from Stat, else from a seek to its end.
bool StreamLength(IStream* stream, std::uint64_t* length) {
    STATSTG stat{};
    if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) {
        if (stat.pwcsName != nullptr) CoTaskMemFree(stat.pwcsName);
        *length = stat.cbSize.QuadPart;
        return true;
    }
    ULARGE_INTEGER end{};
    if (FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, &end))) return false;
    *length = end.QuadPart;
    return true;
}

// The video and the audio input among the first two connected input pins, with their connection types.
struct ContinuedInputs {
    CISOMMIPin* video = nullptr;
    CISOMMIPin* audio = nullptr;
    CMediaType videoType;
    CMediaType audioType;
};

void FindInputs(const CISOMMF& filter, ContinuedInputs* in) {
    for (int i = 0; i < 2; ++i) {
        CISOMMIPin* pin = filter.FindInputPin(true, i);
        if (pin == nullptr) return;
        CMediaType type;
        if (pin->ConnectionMediaType(&type) != S_OK) continue;
        if (in->video == nullptr && IsEqualGUID(type.majortype, MEDIATYPE_Video)) {
            in->video = pin;
            in->videoType = type;
        } else if (in->audio == nullptr && IsEqualGUID(type.majortype, MEDIATYPE_Audio)) {
            in->audio = pin;
            in->audioType = type;
        }
    }
}

std::uint64_t TrackEnd(const StreamState& s) {
    const std::uint32_t n = s.sampleOffsets.Count();
    return n == 0 ? 0 : s.sampleOffsets.Get(n - 1) + s.sampleSizes.Get(n - 1);
}

bool TablesAgree(const StreamState& s) {
    const std::uint64_t n = s.sampleSizes.Count();
    return n > 0 && s.sampleDurations.Count() == n && s.samplePresentationTimes.Count() == n &&
           s.syncFlags.Count() == n && s.sampleOffsets.Count() == n;
}

// Kept audio that ends short of the join by less than this fell behind the video only as the writes
// interleave: the new audio follows it, so that its last frame keeps its own duration. Audio whose input
// ended earlier keeps its sync: the new audio starts at the join.
constexpr std::int64_t kAudioFollowsWithin = 2000000;  // 100 ns: a fifth of a second

// The kept samples are in place: new media data go behind the stored file when it is finished, else
// behind the furthest kept sample, and new samples are shifted to the latest presentation end of both
// tracks, new audio to the end of the kept audio where that is near it.
void BeginContinuation(CISOMMF& filter, StreamState& video, StreamState& audio, const ContinuedLayout& layout,
                       std::int64_t cut = 0) {
    ComputeDurationByEnd(&video);
    ComputeDurationByEnd(&audio);
    const auto join = static_cast<std::int64_t>(std::max(video.duration, audio.duration));
    const auto audioEnd = static_cast<std::int64_t>(audio.duration);
    const std::uint64_t next = layout.finishedFile ? layout.storedLength : std::max(TrackEnd(video), TrackEnd(audio));
    filter.ContinueStoredMedia(layout, static_cast<std::int64_t>(next));
    filter.SetJoin({.active = true,
                    .time = join,
                    .cut = cut,
                    .audioTime = join - audioEnd < kAudioFollowsWithin ? audioEnd : join});
    filter.Engine().SetContinueState(1, join);
}

// Nothing is continued: the streams are left as a fresh recording finds them.
void EndContinuation(CISOMMF& filter, StreamState* video, StreamState* audio) {
    if (video != nullptr) ResetStreamState(*video);
    if (audio != nullptr) ResetStreamState(*audio);
    filter.SetJoin({});
    filter.ContinueStoredMedia(ContinuedLayout{}, 0);
    filter.Engine().SetContinueState(0, 0);
}

// The stored file was recorded as the flavour, brand and profile box the settings would write now.
bool StoredAsFlavour(const CISOMMF& filter, StoredFileReader& file, std::uint64_t length,
                     const ContinuedInputs& in) {
    std::uint8_t head[kStoredHeadBytes] = {};
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, sizeof head));
    FileHeadInfo info = filter.HeadInfo();
    // The streams' kinds are known from Pause on; at the connection the inputs say whether the file holds
    // audio alone, which has a file type box of its own.
    info.singleAudioStream = in.video == nullptr && in.audio != nullptr;
    return file.ReadAt(0, head, n) && StartsAsFlavour(info, head, n);
}

HRESULT ContinueFinishedFile(CISOMMF& filter, IStream* stream, std::uint64_t length, ContinuedInputs& in) {
    if (in.video == nullptr || in.audio == nullptr || stream == nullptr) return E_POINTER;
    StreamFileReader reader(stream);
    StoredMovie movie;
    const HRESULT hr = ReadStoredMovie(reader, length, &movie);
    if (FAILED(hr)) return hr == E_UNEXPECTED ? E_UNEXPECTED : E_FAIL;
    if (!StoredAsFlavour(filter, reader, length, in)) return E_FAIL;
    const BoxTree moov = ParseBox(movie.bytes.get(), movie.size);
    if (!moov) return E_FAIL;
    CMediaType video(&MEDIATYPE_Video);
    CMediaType audio(&MEDIATYPE_Audio);
    if (FAILED(BuildMediaTypesFromMovie(moov.get(), &video, &audio))) return E_FAIL;
    if (!VideoContinuesMovie(in.videoType, video) || !AudioContinuesMovie(in.audioType, audio)) return E_FAIL;
    // Flavours with the same leading boxes differ in the video track's uuid boxes.
    const FileProfile& profile = ProfileOf(filter.Settings().fileType);
    const StoredFlavourMarks marks = FlavourMarksOf(moov.get());
    // A 360 track carries its uuid box only with spherical records or a payload: without them the file is
    // the MP4 it would be as that type, and it continues as either.
    const bool uuidMatches = profile.trackUuid == TrackUuidRule::kSpherical
                                 ? true
                                 : marks.trackUuid == (profile.trackUuid != TrackUuidRule::kNone);
    if (marks.entryUuid != profile.ipodUuid || !uuidMatches) return E_FAIL;
    // New media data go behind the file's whole boxes, over what an interrupted earlier append left.
    const ContinuedLayout layout{.active = true,
                                 .mediaDataLead = movie.boxesEnd,
                                 .finishedFile = true,
                                 .storedMovieOffset = movie.offset,
                                 .storedLength = movie.boxesEnd,
                                 .storedRotation = StoredVideoRotation(moov.get()),
                                 .storedUserData = StoredUserData(movie),
                                 .storedTrackBoxes = StoredTrackBoxesOf(movie)};
    return RebuildFromMovie(&filter, moov.get(), layout, &in.video->Stream(), &in.audio->Stream());
}

// The whole side file in memory; its size bounds the buffer.
HRESULT ReadSideFile(HANDLE file, std::unique_ptr<std::uint8_t[]>* bytes, std::size_t* length) {
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return E_FAIL;
    const std::uint64_t size = (std::uint64_t{high} << 32) | low;
    if (size > std::numeric_limits<std::size_t>::max()) return E_OUTOFMEMORY;
    bytes->reset(new (std::nothrow) std::uint8_t[std::max<std::uint64_t>(size, 1)]);
    if (!*bytes) return E_OUTOFMEMORY;
    if (SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN) == FALSE) return E_FAIL;
    std::uint64_t done = 0;
    while (done < size) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::uint64_t>(size - done, 0x40000000));
        DWORD read = 0;
        // A side file read only in part would be taken for a shorter one.
        if (!ReadFile(file, bytes->get() + done, chunk, &read, nullptr)) return E_FAIL;
        if (read == 0) break;
        done += read;
    }
    *length = static_cast<std::size_t>(done);
    return S_OK;
}

// A side file that protects nothing: absent, or holding no record (SideFileHoldsNoRecord).
bool SideFileHoldsNothing(const WCHAR* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    // A file of no stated size (empty, or a device) holds nothing; one longer than the header and the
    // largest formats record holds a record.
    LARGE_INTEGER size{};
    bool nothing = GetFileSizeEx(file, &size) != FALSE && size.QuadPart == 0;
    if (!nothing && size.QuadPart > 0 &&
        static_cast<std::uint64_t>(size.QuadPart) <= sizeof kSideFileHeader + kSideFileFormatsMaxSize) {
        std::vector<std::uint8_t> head(static_cast<std::size_t>(size.QuadPart));
        std::size_t length = 0;
        DWORD read = 0;
        while (length < head.size() &&
               ReadFile(file, head.data() + length, static_cast<DWORD>(head.size() - length), &read, nullptr) &&
               read != 0)
            length += read;
        // A file that cannot be read whole may hold a recording: it is not replaced.
        nothing = length == head.size() && SideFileHoldsNoRecord(head.data(), length);
    }
    CloseHandle(file);
    return nothing;
}

// The media data of an interrupted file open just before its first sample, with the free box and mdat
// header its recording wrote, wherever its leading boxes put them.
bool LocateMediaData(const StreamState& video, const StreamState& audio, StoredFileReader* media,
                     ContinuedLayout* layout) {
    // A recording of one input has one empty track.
    const bool hasVideo = video.sampleOffsets.Count() > 0, hasAudio = audio.sampleOffsets.Count() > 0;
    if (!hasVideo && !hasAudio) return false;
    const std::uint64_t first = !hasAudio   ? video.sampleOffsets.Get(0)
                                : !hasVideo ? audio.sampleOffsets.Get(0)
                                            : std::min(video.sampleOffsets.Get(0), audio.sampleOffsets.Get(0));
    const std::size_t headerSize = BuildMediaDataHeader().size();
    if (first < headerSize) return false;
    layout->mediaDataLead = first - headerSize;
    if (media == nullptr) return true;
    std::uint8_t header[16] = {};
    return headerSize == sizeof header && media->ReadAt(layout->mediaDataLead, header, sizeof header) &&
           IsMediaDataHeader(header, sizeof header);
}

// How the new video input's codec frames a stored sample; the kept samples must be framed alike.
VideoFraming FramingOf(const CMediaType& video) {
    switch (ClassifyVideoSubtype(video.subtype)) {
    case StreamKind::kH264: return VideoFraming::H264Nal;
    case StreamKind::kHevc: return VideoFraming::HevcNal;
    case StreamKind::kMpeg4Visual: return VideoFraming::StartCode;
    default: return VideoFraming::None;
    }
}

// A fresh recording in mode 2: the continuation ends and a new side file protects the new file.
HRESULT RecordWithFreshSideFile(CISOMMF& filter) {
    filter.RecordAfresh();
    filter.SetJoin({});
    filter.Engine().SetFlushedCounts(0, 0);
    return filter.CreateSideFile();
}

// Mode 2 with something to lose: the interrupted file is completed, or the connection is refused and
// neither the file nor its side file is touched.
HRESULT RecoverInterruptedFile(CISOMMF& filter, IStream* stream, std::uint64_t streamLength, ContinuedInputs& in) {
    const MuxSettings& s = filter.Settings();
    // The side file may describe the media the application says the file holds, and no more than the
    // stream holds.
    const std::uint64_t media = std::min<std::uint64_t>(s.continueMediaLength, streamLength);
    StreamFileReader reader(stream);
    // A file that holds its movie header is finished: its side file would describe less than it holds.
    StoredMovie finished;
    if (media > 0 && stream != nullptr && (in.video != nullptr || in.audio != nullptr) &&
        StoredAsFlavour(filter, reader, media, in) && ReadStoredMovie(reader, media, &finished) != S_OK &&
        filter.SideFile().OpenExisting(s.sideFilePath)) {
        const SideFileFormats formats = ConnectedFormats(filter);
        const HRESULT hr = RecoverFromSideFile(&filter, in.video != nullptr ? &in.video->Stream() : nullptr,
                                               in.audio != nullptr ? &in.audio->Stream() : nullptr, media, &reader,
                                               in.video != nullptr ? FramingOf(in.videoType) : VideoFraming::None,
                                               &formats);
        if (hr == S_OK) return S_OK;
    }
    filter.SideFile().Close();
    filter.Engine().SetFlushedCounts(0, 0);
    return M4MUX_E_CANNOT_CONTINUE;
}

HRESULT ContinueOrRefuse(CISOMMF& filter, IStream* stream) {
    const MuxSettings& s = filter.Settings();
    // A stream whose length cannot be had is taken to hold something.
    std::uint64_t length = 0;
    const bool streamEmpty = stream == nullptr || (StreamLength(stream, &length) && length == 0);
    const bool sideFileEmpty = s.continueMode != M4MuxContinueSideFile || SideFileHoldsNothing(s.sideFilePath);
    const bool nothingToLose = streamEmpty && sideFileEmpty;
    // A continued file keeps the layout it was recorded with, which has its movie header last; so a file with
    // a reserved header cannot be continued, and no side file could complete it.
    if (s.continueStream == 0 || s.reserveHeader != 0) {
        if (s.continueMode == M4MuxContinueSideFile) filter.NoteSideFileUnavailable(ERROR_NOT_SUPPORTED);
        return nothingToLose ? E_UNEXPECTED : M4MUX_E_CANNOT_CONTINUE;
    }
    if (s.continueMode == M4MuxContinueStream && stream == nullptr) return E_INVALIDARG;
    if (s.continueMode != M4MuxContinueStream && s.continueMode != M4MuxContinueSideFile) return E_FAIL;
    ContinuedInputs in;
    FindInputs(filter, &in);
    if (s.continueMode == M4MuxContinueSideFile)
        return nothingToLose ? RecordWithFreshSideFile(filter) : RecoverInterruptedFile(filter, stream, length, in);
    if (nothingToLose) return S_FALSE;
    const HRESULT hr = ContinueFinishedFile(filter, stream, length, in);
    return SUCCEEDED(hr) ? hr : M4MUX_E_CANNOT_CONTINUE;
}

}  // namespace

HRESULT ContinueAtConnect(CISOMMF* filter, IStream* stream) {
    if (filter == nullptr) return E_POINTER;
    filter->SetJoin({});
    if (!filter->IsStopped()) return VFW_E_WRONG_STATE;
    filter->Engine().SetContinueState(0, 0);
    try {
        return ContinueOrRefuse(*filter, stream);
    } catch (const std::bad_alloc&) {
        // Tables that could not be held: nothing is continued and nothing was written.
        for (int i = 0; CISOMMIPin* pin = filter->FindInputPin(true, i); ++i) ResetStreamState(pin->Stream());
        EndContinuation(*filter, nullptr, nullptr);
        filter->SideFile().Close();
        return M4MUX_E_CANNOT_CONTINUE;
    }
}

HRESULT RebuildFromMovie(CISOMMF* filter, const BoxNode* moov, const ContinuedLayout& layout, StreamState* video,
                         StreamState* audio) {
    if (filter == nullptr || video == nullptr || audio == nullptr) return E_POINTER;
    ResetStreamState(*video);
    ResetStreamState(*audio);
    MovieRebuild rebuild;
    if (!RebuildFromMovieTables(moov, layout.storedLength, video, audio, &rebuild) || !TablesAgree(*video) ||
        !TablesAgree(*audio)) {
        EndContinuation(*filter, video, audio);
        return E_FAIL;
    }
    BeginContinuation(*filter, *video, *audio, layout, rebuild.audioCut);
    return S_OK;
}

SideFileFormats ConnectedFormats(const CISOMMF& filter) {
    ContinuedInputs in;
    FindInputs(filter, &in);
    SideFileFormats formats;
    if (in.video != nullptr) formats.video = StreamFormatKey(in.videoType);
    if (in.audio != nullptr) formats.audio = StreamFormatKey(in.audioType);
    return formats;
}

HRESULT RecoverFromSideFile(CISOMMF* filter, StreamState* video, StreamState* audio, std::uint64_t mediaLength,
                            StoredFileReader* media, VideoFraming framing, const SideFileFormats* formats) {
    if (filter == nullptr || (video == nullptr && audio == nullptr)) return E_INVALIDARG;
    SideFileWriter& side = filter->SideFile();
    if (!side.IsOpen()) return E_HANDLE;
    // A recording of one input: the track it lacks is taken into a scratch record, where it must stay empty.
    std::unique_ptr<StreamState> lacking;
    if (video == nullptr || audio == nullptr) {
        lacking = std::make_unique<StreamState>();
        (video == nullptr ? video : audio) = lacking.get();
    }
    const bool videoKept = lacking.get() != video, audioKept = lacking.get() != audio;
    ResetStreamState(*video);
    ResetStreamState(*audio);

    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t length = 0;
    HRESULT hr = ReadSideFile(side.Handle(), &bytes, &length);
    if (FAILED(hr)) return hr;
    SideFileScan scan = ScanSideFile(bytes.get(), length, mediaLength);
    bytes.reset();
    if (media != nullptr) KeepFirstPairs(&scan, PairsFramedInMedia(scan, *media, framing));
    // Samples of another format would be relabelled by the recording's sample entries and not decode, and
    // a recorded track without an input to continue it would be lost.
    bool applied = (formats == nullptr || !scan.hasFormats || scan.formats == *formats) &&
                   (videoKept || scan.videoKept.samples == 0) && (audioKept || scan.audioKept.samples == 0);
    for (std::size_t i = 0; i < scan.video.size() && applied; ++i)
        applied = ApplySideFileRecord(scan.video[i], video) && ApplySideFileRecord(scan.audio[i], audio);
    ContinuedLayout layout;
    layout.active = true;
    // New records follow the last pair taken over; what followed it must not be read back as theirs.
    if (!applied || (videoKept && !TablesAgree(*video)) || (audioKept && !TablesAgree(*audio)) ||
        !LocateMediaData(*video, *audio, media, &layout) || !side.ContinueAt(scan.consumed)) {
        EndContinuation(*filter, video, audio);
        return E_FAIL;
    }
    BeginContinuation(*filter, *video, *audio, layout);
    filter->Engine().SetFlushedCounts(video->sampleSizes.Count(), audio->sampleSizes.Count());
    return S_OK;
}
