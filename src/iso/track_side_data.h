// The plain records that the filter hands the box writers besides the stream state: the spherical-video
// and spatial-audio descriptions and the user payload, decoded from the info interface's records.
#pragma once

#include <cstdint>
#include <span>

struct SphericalVideoInfo {
    std::uint8_t flag1 = 0;  // both flags must be non-zero for the spherical boxes
    std::uint8_t flag2 = 0;
    std::uint32_t projection = 0;  // 1 equirectangular, 2 cube map, 3 mesh
    std::uint32_t stereoMode = 0;  // 1 mono, 2 left-right, 3 top-bottom, 4 custom
    std::uint32_t yaw = 0;         // 16.16 degrees, copied as they are
    std::uint32_t pitch = 0;
    std::uint32_t roll = 0;
    const std::uint8_t* mesh = nullptr;  // projection 3 only
    std::uint32_t meshLength = 0;
};

struct SpatialAudioInfo {
    static constexpr std::uint32_t kMaxChannels = 42;  // room in the record's channel map
    std::uint8_t version = 0;
    std::uint8_t ambisonicType = 0;
    std::uint32_t ambisonicOrder = 0;
    std::uint8_t channelOrdering = 0;
    std::uint8_t normalization = 0;
    std::uint32_t channelCount = 0;  // above kMaxChannels: no SA3D box is written
    std::uint32_t channelMap[kMaxChannels] = {};
};

// Per-track extras a track plan carries to the track writer. Video tracks get the spherical record or the
// user payload, audio tracks the spatial record; the pointers are borrowed for the call.
struct TrackSideData {
    const SphericalVideoInfo* spherical = nullptr;
    const SpatialAudioInfo* spatialAudio = nullptr;
    const std::uint8_t* payload = nullptr;
    std::uint32_t payloadSize = 0;
    bool standardMpegAudio = false;  // MPEG-1/2 audio as "mp4a" + "esds" instead of "m1l2"/"m2l2"
    // Boxes a continued file's track carries, written as they are where the settings give no record of
    // their own.
    std::span<const std::uint8_t> storedSpherical;     // "st3d" and "sv3d" of the video entry
    std::span<const std::uint8_t> storedTrackUuid;     // the "uuid" box ending the video track
    std::span<const std::uint8_t> storedSpatialAudio;  // "SA3D" of the audio entry
};
