// The movie header kept current in the reserved area while recording: at video key frames, when the
// schedule says so, the header of what is written goes into the idle slot (hidden from readers), the
// media and that header are flushed to disk, and a 4-byte write of the switch makes it live, flushed in
// turn. A crash at any instant leaves the previous header or the new one, each describing media on disk.
#include <algorithm>
#include <memory>
#include <vector>

#include "filter/file_finisher.h"
#include "filter/isommf.h"

namespace {

constexpr std::int64_t kUnitsPerSecond = 10000000;

// The media time the tracks' headers describe: the latest end, start delays included.
std::int64_t DescribedUntil(const std::vector<const StreamState*>& tracks) {
    std::int64_t earliest = INT64_MAX;
    for (const StreamState* s : tracks) earliest = std::min(earliest, s->firstStartTime);
    std::int64_t until = 0;
    for (const StreamState* s : tracks)
        until = std::max(until, s->firstStartTime - earliest + static_cast<std::int64_t>(s->duration));
    return until;
}

// Bytes the next header may grow by: the smaller slot's room, as the slots alternate.
std::int64_t RoomLeft(const HeaderSlots& slots, std::uint64_t moovSize) {
    const std::uint64_t slot = std::min(slots.sizeA, slots.sizeB);
    return slot > moovSize ? static_cast<std::int64_t>(slot - moovSize) : 0;
}

}  // namespace

bool CISOMMF::KeepsHeaderCurrent() const {
    return settings_.robustHeaderSeconds > 0 && settings_.reserveHeader == 1;
}

std::uint64_t CISOMMF::StartHeaderSlots(std::uint64_t headerEstimate) {
    const std::uint64_t reserved = std::min<std::uint64_t>(TwoSlotReserveSize(headerEstimate), 0xFFFFFFFFu);
    robust_.slots = SplitReserve(ReservedAreaStart(HeadInfo()), reserved);
    robust_.kept = robust_.slots.sizeA > 0;
    robust_.live = 0;
    robust_.schedule.Start(static_cast<std::int64_t>(settings_.robustHeaderSeconds) * kUnitsPerSecond);
    robust_.reserveLeft.store(RoomLeft(robust_.slots, 0));
    return reserved;
}

void CISOMMF::EngineKeyFrame(void* filter, std::int64_t keyTime) {
    if (filter != nullptr) static_cast<CISOMMF*>(filter)->RefreshHeader(keyTime);
}

void CISOMMF::RefreshHeader(std::int64_t keyTime) {
    CAutoLock lock(&filterLock_);
    RobustHeaderState& r = robust_;
    const auto media = static_cast<std::uint64_t>(std::max<std::int64_t>(run_.filterLocked.bytesWritten, 0));
    if (!r.kept || !r.schedule.Due(keyTime, media)) return;
    const StreamState* video = engine_.VideoStream();
    if (video == nullptr || video->sampleSizes.Count() == 0) return;  // nothing to describe yet
    IPin* peer = outputPin_.GetConnected();
    IStream* stream = nullptr;
    if (peer == nullptr || FAILED(peer->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream))) ||
        stream == nullptr)
        return;

    // Working out the durations moves an XAVC S track's running media duration on by its last sample, as
    // Stop does once; a refresh puts it back.
    std::vector<std::pair<StreamState*, std::uint64_t>> running;
    // The streaming threads go on capturing parameter sets into the records the header is built from.
    std::vector<std::unique_ptr<CAutoLock>> parameterSets;
    for (int i = 0; CISOMMIPin* pin = FindInputPin(true, i); ++i) {
        running.emplace_back(&pin->Stream(), pin->Stream().xavcMediaDuration);
        parameterSets.push_back(std::make_unique<CAutoLock>(&pin->ParameterSetLock()));
    }
    std::vector<const StreamState*> tracks = RecordedTracks();
    // A stream without a recorded sample may still be taking its first one on its streaming thread.
    std::erase_if(tracks, [](const StreamState* s) { return s->sampleSizes.Count() == 0; });
    const std::vector<std::uint8_t> moov = BuildMovie(tracks, false);
    const std::vector<FilePatch> profile = ProfilePatches(tracks);
    parameterSets.clear();
    const std::int64_t until = DescribedUntil(tracks);
    for (auto& [s, duration] : running) s->xavcMediaDuration = duration;

    const int idle = 1 - r.live;
    if (!SlotHolds(r.slots, idle, moov.size())) {
        // The reserve never fails a recording: the live header stays, and Stop puts the final one behind
        // the media data.
        r.schedule.Stop();
        NotifyEvent(M4MUX_EC_HEADER_REFRESH_STOPPED, static_cast<LONG_PTR>(moov.size()),
                    static_cast<LONG_PTR>(r.slots.Size(idle)));
        stream->Release();
        return;
    }
    FileFinisher file(stream);
    for (const FilePatch& codec : profile) file.Write(codec);
    file.Write(r.slots.Offset(idle), SlotImage(r.slots, idle, moov));
    file.Flush();  // the media it describes and the hidden header are on disk before the switch shows it
    if (SUCCEEDED(file.Result())) {
        file.Write(SlotSwitch(r.slots, idle));
        file.Flush();
    }
    stream->Release();
    if (FAILED(file.Result())) {
        // A header that may not have been written is not relied on: no further refresh.
        r.schedule.Stop();
        NotifyEvent(M4MUX_EC_HEADER_REFRESH_STOPPED, static_cast<LONG_PTR>(moov.size()), 0);
        return;
    }
    r.live = idle;
    r.schedule.Written(keyTime, media, moov.size());
    r.recoverableUntil.store(until);
    r.reserveLeft.store(RoomLeft(r.slots, moov.size()));
}

void CISOMMF::FinishRobustFile(FileFinisher& file, const std::vector<const StreamState*>& tracks,
                               const std::vector<std::uint8_t>& moov, std::uint64_t bytesWritten) {
    RobustHeaderState& r = robust_;
    const int idle = 1 - r.live;
    if (SlotHolds(r.slots, idle, moov.size())) {
        file.Write(r.slots.Offset(idle), SlotImage(r.slots, idle, moov));
        file.SetSize(bytesWritten);
        file.Flush();
        file.Write(SlotSwitch(r.slots, idle));
        r.live = idle;
    } else {
        // Until the slots are hidden the live header still describes what it did, in front of this one.
        file.Write(bytesWritten, moov);
        file.SetSize(bytesWritten + moov.size());
        file.Flush();
        file.Write(HideSlots(r.slots));
    }
    file.Flush();
    r.schedule.Stop();
    r.kept = false;
    if (SUCCEEDED(file.Result())) r.recoverableUntil.store(DescribedUntil(tracks));
}
