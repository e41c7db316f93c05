// The values of IQVM4MuxInfo that are records the filter owns, and the GetInfo/SetInfo rules over them
// and the settings block. The filter answers the interface through these two functions.
#pragma once

#include <cstdint>
#include <memory>

#include "filter/mux_settings.h"
#include "pins/stream_facts.h"

// M4MuxInfoUserPayload: the bytes of the track-level "uuid" box.
struct UserPayload {
    DWORD mode = 0;
    WCHAR path[kM4MuxTextUnits] = {};
    std::unique_ptr<BYTE[]> data;
    DWORD size = 0;
};

// M4MuxInfoSphericalVideo: the caller's record with `record.mesh` pointing at the filter's own copy of
// the mesh (projection 3) or null.
struct SphericalVideo {
    M4MuxSphericalVideoRecord record = {};
    std::unique_ptr<BYTE[]> mesh;
};

struct InfoRecords {
    UserPayload payload;
    std::unique_ptr<SphericalVideo> sphericalVideo;
    std::unique_ptr<M4MuxSpatialAudioRecord> spatialAudio;
};

// The run-time values GetInfo reports (M4MuxInfoLastSyncTime, M4MuxInfoResumeTime, and the header kept
// current: M4MuxInfoRecoverableUntil, M4MuxInfoReserveLeft).
struct InfoRunValues {
    std::int64_t lastKeyFrameTime = 0;  // 100 ns
    JoinPoint join;
    std::int64_t recoverableUntil = 0;  // 100 ns
    std::int64_t reserveLeft = 0;       // bytes
};

// GetInfo for `id` into `buffer`; `stopped` is whether the filter is in its Stopped state.
HRESULT GetInfoValue(const MuxSettings& settings, const InfoRunValues& run, bool stopped, DWORD id,
                     void* buffer);

// SetInfo for `id` from `argument` (the caller's bytes, copied; no pointer into them is kept).
HRESULT SetInfoValue(MuxSettings& settings, InfoRecords& records, bool stopped, DWORD id,
                     const void* argument);
