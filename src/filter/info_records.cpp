/*
 * Answers the filter's numbered values. GetInfoValue and SetInfoValue first hand header labels to
 * header_labels, then choose by id: plain values live in MuxSettings, while records that need
 * their own allocation live in InfoRecords and are filled by the helpers. SetInfoValue checks
 * argument, id and filter state before its switch, so the helpers run only for a stopped filter.
 * No sizes are passed in: the type used for an id fixes how many bytes the caller must provide.
 */
#include "filter/info_records.h"

#include <cstring>
#include <new>

#include "filter/header_labels.h"
#include "filter/read_whole_file.h"
#include "filter/text_field.h"
#include "platform/dshow.h"

namespace {

// The caller's argument may have any alignment: read it bytewise.
template <typename T>
T Load(const void* argument) {
    // T has to be trivially copyable. sizeof(T) bytes are read with no length to check against: 4
    // for a DWORD, 8 for a std::int64_t, the whole struct for a record.
    T value;
    std::memcpy(&value, argument, sizeof value);
    return value;
}

template <typename T>
void Store(void* buffer, const T& value) {
    std::memcpy(buffer, &value, sizeof value);
}

// Replaces the payload as a whole: the old bytes are freed before the new record is examined, so a
// call that fails leaves the new mode but no data, with size 0.
HRESULT SetUserPayload(UserPayload& payload, const M4MuxPayloadRecord& record) {
    payload = UserPayload{};
    payload.mode = record.mode;
    if (record.mode == M4MuxPayloadFromFile) {
        if (!CopyTextField(payload.path, record.path, kM4MuxTextUnits)) return E_INVALIDARG;
        // The file is read during this call, so later changes to it do not matter. The bytes move
        // into the payload only after a successful read, which keeps data and size in step.
        std::unique_ptr<BYTE[]> data;
        DWORD size = 0;
        const HRESULT hr = ReadWholeFile(payload.path, &data, &size);
        if (FAILED(hr)) return hr;
        payload.data = std::move(data);
        payload.size = size;
        return S_OK;
    }
    if (record.data == nullptr || record.size == 0) return S_OK;
    payload.data.reset(new (std::nothrow) BYTE[record.size]);
    if (!payload.data) return E_OUTOFMEMORY;
    std::memcpy(payload.data.get(), record.data, record.size);
    payload.size = record.size;
    return S_OK;
}

HRESULT SetSphericalVideo(InfoRecords& records, const M4MuxSphericalVideoRecord& record) {
    if (!records.sphericalVideo) {
        records.sphericalVideo.reset(new (std::nothrow) SphericalVideo);
        if (!records.sphericalVideo) return E_OUTOFMEMORY;
    }
    SphericalVideo& stored = *records.sphericalVideo;
    stored.record = record;
    // The struct copy brings the caller's mesh pointer along; it is cleared at once and set again
    // only when the filter's own copy exists.
    stored.record.mesh = nullptr;
    stored.mesh.reset();
    // Only projection 3 carries a mesh. For the others the length is zeroed to agree with the null
    // pointer.
    if (record.projection != 3) {
        stored.record.meshLength = 0;
        return S_OK;
    }
    // A mesh shorter than its 9-byte minimum, or one whose bytes are missing, leaves no record.
    if (record.meshLength < 9 || record.mesh == nullptr) {
        records.sphericalVideo.reset();
        return E_INVALIDARG;
    }
    stored.mesh.reset(new (std::nothrow) BYTE[record.meshLength]);
    if (!stored.mesh) {
        records.sphericalVideo.reset();
        return E_OUTOFMEMORY;
    }
    std::memcpy(stored.mesh.get(), record.mesh, record.meshLength);
    stored.record.mesh = stored.mesh.get();
    return S_OK;
}

// A refused count leaves the earlier record in place; a failed allocation drops it, as reset then
// takes the null pointer.
HRESULT SetSpatialAudio(InfoRecords& records, const M4MuxSpatialAudioRecord& record) {
    // The SA3D writer reads channelCount entries of the map: a count beyond the map is refused.
    if (record.channelCount > kM4MuxMaxSpatialChannels) return E_INVALIDARG;
    records.spatialAudio.reset(new (std::nothrow) M4MuxSpatialAudioRecord(record));
    return records.spatialAudio ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetContinueMode(MuxSettings& settings, const M4MuxContinueRecord& record) {
    if (record.mode == M4MuxContinueSideFile) {
        // The path goes through a local buffer, so a refused one leaves the settings, mode
        // included, as they were.
        WCHAR path[kM4MuxTextUnits];
        if (!CopyTextField(path, record.path, kM4MuxTextUnits)) return E_INVALIDARG;
        std::memcpy(settings.sideFilePath, path, sizeof path);
        // The high half is widened to 64 bits before the shift: high 1 and low 2 give 4294967298.
        settings.continueMediaLength =
            (std::uint64_t{record.mediaLengthHigh} << 32) | std::uint64_t{record.mediaLengthLow};
    }
    settings.continueMode = record.mode;
    // The flag follows the mode: 1 for the stream and side-file modes, 0 otherwise. GetInfoValue
    // tests it before reporting a join.
    settings.continueStream =
        record.mode == M4MuxContinueStream || record.mode == M4MuxContinueSideFile ? 1 : 0;
    return S_OK;
}

}  // namespace

HRESULT GetInfoValue(const MuxSettings& settings, const InfoRunValues& run, bool stopped, DWORD id,
                     void* buffer) {
    if (buffer == nullptr) return E_INVALIDARG;
    if (IsHeaderLabel(id)) return GetHeaderLabel(settings, id, buffer);
    switch (id) {
        case M4MuxInfoLastSyncTime:
            Store(buffer, run.lastKeyFrameTime);
            return S_OK;
        case M4MuxInfoFrameParser:
            Store(buffer, DWORD{settings.frameParserEnabled});
            return S_OK;
        case M4MuxInfoResumeTime:
            // The order of the tests decides the answer: wrong state while not stopped, access
            // denied when no continuation is set, and E_FAIL when one is set but no join point is
            // active.
            if (!stopped) return VFW_E_WRONG_STATE;
            if (settings.continueStream == 0) return E_ACCESSDENIED;
            if (!run.join.active) return E_FAIL;
            Store(buffer, run.join.time);
            return S_OK;
        case M4MuxInfoContinueCut:
            if (!stopped) return VFW_E_WRONG_STATE;
            if (settings.continueStream == 0) return E_ACCESSDENIED;
            if (!run.join.active) return E_FAIL;
            Store(buffer, run.join.cut);
            return S_OK;
        case M4MuxInfoRunGate:
            Store(buffer, DWORD{settings.runGate});
            return S_OK;
        case M4MuxInfoMpegAudioEntry:
            Store(buffer, DWORD{settings.mpegAudioEntry});
            return S_OK;
        case M4MuxInfoRobustHeader:
            Store(buffer, DWORD{settings.robustHeaderSeconds});
            return S_OK;
        case M4MuxInfoRecoverableUntil:
            Store(buffer, run.recoverableUntil);
            return S_OK;
        case M4MuxInfoReserveLeft:
            Store(buffer, run.reserveLeft);
            return S_OK;
        default:
            return E_INVALIDARG;
    }
}

HRESULT SetInfoValue(MuxSettings& settings, InfoRecords& records, bool stopped, DWORD id,
                     const void* argument) {
    if (IsHeaderLabel(id)) return SetHeaderLabel(settings, stopped, id, argument);
    if (argument == nullptr || id < M4MuxInfoReserveHeader ||
        (id > M4MuxInfoMpegAudioEntry && id != M4MuxInfoRobustHeader))
        return E_INVALIDARG;
    if (id == M4MuxInfoLastSyncTime || id == M4MuxInfoResumeTime) return E_INVALIDARG;
    // This comes before the value is read, so a filter that is not stopped answers wrong state
    // even for a value out of range. Of the ids handled below, only the expected duration may
    // change then.
    if (!stopped && id != M4MuxInfoExpectedDuration) return VFW_E_WRONG_STATE;

    switch (id) {
        case M4MuxInfoReserveHeader:
        case M4MuxInfoPspMp42Brand:
        case M4MuxInfoMpegAudioEntry: {
            const DWORD value = Load<DWORD>(argument);
            // The conditional names the chosen field itself, so one check and one assignment serve
            // three settings. A value of 2 is refused and the field stays unchanged.
            if (value > 1) return E_INVALIDARG;
            (id == M4MuxInfoReserveHeader  ? settings.reserveHeader
             : id == M4MuxInfoPspMp42Brand ? settings.pspMp42Brand
                                           : settings.mpegAudioEntry) = value;
            return S_OK;
        }
        case M4MuxInfoExpectedDuration: {
            const std::int64_t value = Load<std::int64_t>(argument);
            if (value <= 0) return E_INVALIDARG;
            settings.expectedDuration = value;
            return S_OK;
        }
        case M4MuxInfoWriteUuidBox:
            settings.writeUuidBox = Load<DWORD>(argument);
            return S_OK;
        case M4MuxInfoWriteCameraUdta:
            settings.writeCameraUdta = Load<DWORD>(argument);
            return S_OK;
        case M4MuxInfoTags:
            settings.tags = Load<M4MuxTagsRecord>(argument);
            settings.tagsPresent = 1;
            return S_OK;
        case M4MuxInfoFrameParser:
            settings.frameParserEnabled = Load<DWORD>(argument);
            return S_OK;
        case M4MuxInfoUserPayload:
            return SetUserPayload(records.payload, Load<M4MuxPayloadRecord>(argument));
        case M4MuxInfoRotation: {
            // Quarter turns: a caller passing degrees must hear that nothing will be written.
            const DWORD quarterTurns = Load<DWORD>(argument);
            if (quarterTurns > kM4MuxRotationMax) return E_INVALIDARG;
            settings.rotation = quarterTurns;
            return S_OK;
        }
        case M4MuxInfoContinueStream:
            // Any non-zero value also selects the stream mode; zero clears the flag alone and
            // leaves continueMode as it was.
            settings.continueStream = Load<DWORD>(argument);
            if (settings.continueStream != 0) settings.continueMode = M4MuxContinueStream;
            return S_OK;
        case M4MuxInfoSpatialAudio:
            return SetSpatialAudio(records, Load<M4MuxSpatialAudioRecord>(argument));
        case M4MuxInfoSphericalVideo:
            return SetSphericalVideo(records, Load<M4MuxSphericalVideoRecord>(argument));
        case M4MuxInfoContinueMode:
            return SetContinueMode(settings, Load<M4MuxContinueRecord>(argument));
        case M4MuxInfoRunGate:
            settings.runGate = Load<DWORD>(argument);
            return S_OK;
        case M4MuxInfoRobustHeader: {
            const DWORD seconds = Load<DWORD>(argument);
            if (seconds > kMaxRobustHeaderSeconds) return E_INVALIDARG;
            settings.robustHeaderSeconds = seconds;
            return S_OK;
        }
        default:
            return E_INVALIDARG;
    }
}
