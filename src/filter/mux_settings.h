// MuxSettings: the settings block of the filter. IQVM4MUXER and IQVM4MuxInfo write it while the filter
// is Stopped; the pins, the engine and the writers read it. The initial values are those a new filter has.
#pragma once

#include <cstdint>

#include "iso/file_profile.h"
#include "platform/types.h"
#include "qvm4muxer.h"

struct MuxSettings {
    std::uint32_t movieTimescale = 90000;  // the intake may switch it to 24000
    std::uint32_t interleaveMode = 2;      // 0, 1 "Interleave Control", 2 "Interleave Full"
    // A FileType; IQVM4MUXER exchanges it as the flag FileTypeFlag(fileType).
    std::uint32_t fileType = kFileMp4;
    BitrateRecord bitrates = {};  // 0 = derive at activation; the pins write the derived values back

    // The connected streams, copied from their formats at activation.
    std::uint32_t videoFrameDuration = 0;  // 100 ns
    std::uint32_t videoWidth = 0;
    std::uint32_t videoHeight = 0;
    std::uint32_t audioSampleRate = 0;
    std::uint32_t audioChannels = 0;

    WCHAR description[kM4MuxTextUnits] = {};  // PSP description, zero-terminated
    MuxDateTime modificationTime = {};        // year 0: use the time of finalisation
    std::uint32_t showPropertyPage = 0;       // registry switch M4MuxShowPage

    // IQVM4MuxInfo values.
    std::uint32_t reserveHeader = 0;           // M4MuxInfoReserveHeader
    std::int64_t expectedDuration = 0;         // M4MuxInfoExpectedDuration, 100 ns
    std::uint32_t writeUuidBox = 0;            // M4MuxInfoWriteUuidBox
    std::uint32_t writeCameraUdta = 0;         // M4MuxInfoWriteCameraUdta
    std::uint32_t tagsPresent = 0;             // set by M4MuxInfoTags
    M4MuxTagsRecord tags = {};                 // M4MuxInfoTags
    std::uint32_t pspMp42Brand = 0;            // M4MuxInfoPspMp42Brand
    std::uint32_t rotation = 0;                // M4MuxInfoRotation
    std::uint32_t continueStream = 0;          // M4MuxInfoContinueStream
    std::uint32_t continueMode = 0;            // M4MuxInfoContinueMode: M4MuxContinueMode
    WCHAR sideFilePath[kM4MuxTextUnits] = {};  // M4MuxInfoContinueMode, mode 2
    std::uint64_t continueMediaLength = 0;     // M4MuxInfoContinueMode, mode 2: interrupted file's length
    std::uint32_t runGate = 0;                 // M4MuxInfoRunGate
    std::uint32_t mpegAudioEntry = 0;          // M4MuxInfoMpegAudioEntry: M4MuxMpegAudioEntry

    std::uint32_t frameParserEnabled = 1;  // M4MuxInfoFrameParser; registry switch M4MuxDisableFP
    std::uint32_t videoPinConnected = 0;   // one video and one audio connection at a time
    std::uint32_t audioPinConnected = 0;
    std::uint32_t continueActive = 0;    // an existing file is being continued
    std::int64_t continueJoinTime = 0;   // M4MuxInfoResumeTime, 100 ns
    std::int64_t lastKeyFrameTime = 0;   // M4MuxInfoLastSyncTime, 100 ns; 0 after Pause

    // Engine bookkeeping kept with the settings so the intake and the writers share one view of it.
    std::int64_t bytesWritten = 0;               // position of the next output write
    std::int64_t earliestStartTime = -1;         // earliest first-sample start over all streams
    std::int32_t earliestTrackId = -1;           // trackId of the stream that has it
    std::uint32_t reservedHeaderSize = 1048576;  // bytes kept free for the movie header
};

// The IQVM4MUXER flag of a file type, 0 outside 1..6.
constexpr DWORD FileTypeFlag(std::uint32_t fileType) {
    return fileType >= kFile3gpp && fileType <= kFile360 ? DWORD{1} << (fileType - kFile3gpp) : 0;
}
