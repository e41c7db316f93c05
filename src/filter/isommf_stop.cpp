// The filter's Stop: the engine writes what may still be written and ends, then the file is finished
// through the downstream pin's IStream: media-data size, movie header (in the reserved area or behind the
// media data) and file size.
#include <algorithm>
#include <vector>

#include "filter/file_finisher.h"
#include "filter/isommf.h"
#include "iso/file_head.h"
#include "iso/movie_box.h"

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
    const std::vector<const StreamState*> tracks = RecordedTracks();
    for (const FilePatch& codec : ProfilePatches(tracks)) file.Write(codec);

    const FileHeadInfo head = HeadInfo();
    const std::uint64_t bytesWritten =
        static_cast<std::uint64_t>(std::max<std::int64_t>(run_.filterLocked.bytesWritten, 0));
    file.Write(MediaDataSizePatch(LeadingSize(head), bytesWritten));
    const std::vector<std::uint8_t> moov = BuildMovie(tracks, true);
    if (robust_.kept) {
        FinishRobustFile(file, tracks, moov, bytesWritten);
        return file.Result();
    }

    // A reserved area too small for the header leaves it behind the media data instead of over them.
    const MovieHeaderPlacement place =
        PlaceMovieHeader(head.reserveHeader, ReservedAreaStart(head),
                         head.reserveHeader ? head.reservedSize : 0, bytesWritten, moov.size());
    file.Write(place.moovOffset, moov);
    if (place.freeSize > 0) file.Write(place.freeOffset, FreeBoxHeader(place.freeSize));
    file.SetSize(place.fileSize);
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
