// The filter's Stop: the engine writes what may still be written and ends, then the file is finished
// through the downstream pin's IStream: media-data size, movie header (in the reserved area or behind the
// media data) and file size.
#include <algorithm>
#include <vector>

#include "filter/file_finisher.h"
#include "filter/isommf.h"
#include "iso/codec_profile.h"
#include "iso/file_head.h"
#include "iso/movie_box.h"
#include "pins/stream_classifier.h"

namespace {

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

    // Samples whose writes failed are not in the file (the ones around them keep their times).
    // So are access units the HEVC frame parser still held when the graph stopped without the stream's
    // end: the engine has stopped taking samples, so they can no longer be written.
    std::uint32_t videoDropped = engine_.DroppedSamples(0);
    const std::uint32_t audioDropped = engine_.DroppedSamples(1);
    for (int i = 0; CISOMMIPin* pin = FindInputPin(true, i); ++i)
        if (pin->HoldsUnparsedUnit()) ++videoDropped;
    if (videoDropped + audioDropped > 0)
        NotifyEvent(M4MUX_EC_SAMPLES_DROPPED, static_cast<LONG_PTR>(videoDropped),
                    static_cast<LONG_PTR>(audioDropped));

    CAutoLock lock(&filterLock_);
    const HRESULT finished = FinishFile(stream);
    stream->Release();
    if (SUCCEEDED(finished)) NoteUnreadMpegAudioEntries();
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

void CISOMMF::NoteUnreadMpegAudioEntries() {
    if (settings_.mpegAudioEntry == M4MuxMpegAudioStandard) return;
    for (int i = 0; CISOMMIPin* pin = FindInputPin(true, i); ++i) {
        const CodecProfile& codec = CodecOf(pin->Stream().kind);
        // The alternative MPEG audio kinds have no sample entry of their own: nothing is written for them.
        if (!codec.mpegAudio || codec.sampleEntry[0] == '\0') continue;
        NotifyEvent(M4MUX_EC_MPEG_AUDIO_ENTRY_UNREAD, static_cast<LONG_PTR>(Fourcc(codec.sampleEntry)),
                    static_cast<LONG_PTR>(FileTypeFlag(settings_.fileType)));
    }
}

HRESULT CISOMMF::FinishFile(IStream* stream) {
    FileFinisher file(stream);
    const ContinuedLayout continued = run_.filterLocked.continued;
    const std::vector<const StreamState*> tracks = RecordedTracks();
    // A finished file's profile box already names the codecs it continues with.
    if (!continued.finishedFile)
        for (const FilePatch& codec : ProfilePatches(tracks)) file.Write(codec);

    const FileHeadInfo head = HeadInfo();
    const std::uint64_t bytesWritten =
        static_cast<std::uint64_t>(std::max<std::int64_t>(run_.filterLocked.bytesWritten, 0));
    file.Write(MediaDataSizePatch(continued.active ? continued.mediaDataLead : LeadingSize(head), bytesWritten));
    // Without memory the tracks the header cannot describe are left out, and a header that cannot be
    // built at all leaves the file without one. Either is reported.
    std::uint32_t leftOut = 0;
    // The header takes the continued file's user data and rotation from its layout, which ends here.
    const std::vector<std::uint8_t> moov = BuildMovie(tracks, true, &leftOut);
    run_.filterLocked.continued = {};
    if (moov.empty()) leftOut = static_cast<std::uint32_t>(tracks.size());
    if (leftOut > 0) NotifyEvent(M4MUX_EC_HEADER_WRITE_FAILED, E_OUTOFMEMORY, static_cast<LONG_PTR>(leftOut));
    const bool described = !moov.empty() && (tracks.empty() || leftOut < tracks.size());
    if (robust_.kept) {
        FinishRobustFile(file, tracks, moov, bytesWritten);
        return !described && SUCCEEDED(file.Result()) ? E_OUTOFMEMORY : file.Result();
    }

    // A reserved area too small for the header leaves it behind the media data instead of over them.
    const MovieHeaderPlacement place =
        PlaceMovieHeader(head.reserveHeader, ReservedAreaStart(head),
                         head.reserveHeader ? head.reservedSize : 0, bytesWritten, moov.size());
    file.Write(place.moovOffset, moov);
    if (place.freeSize > 0) file.Write(place.freeOffset, FreeBoxHeader(place.freeSize));
    // An append whose header leaves a track out would lose it: the stored file is kept as it was.
    if (continued.finishedFile)
        return FinishAppend(file, continued, place.fileSize,
                            leftOut > 0 ? E_OUTOFMEMORY : run_.filterLocked.firstWriteFailure);
    file.SetSize(place.fileSize);
    if (!described && SUCCEEDED(file.Result())) return E_OUTOFMEMORY;
    return file.Result();
}

std::vector<FilePatch> CISOMMF::ProfilePatches(const std::vector<const StreamState*>& tracks) const {
    std::vector<FilePatch> patches;
    for (const StreamState* s : tracks) {
        FilePatch codec;
        if (ProfileCodecPatch(s->kind, s->avc.avcProfile, s->avc.avcConstraints, s->avc.avcLevel,
                              settings_.fileType, codec))
            patches.push_back(std::move(codec));
    }
    return patches;
}
