// MuxSettings: the filter's configuration. IQVM4MUXER and IQVM4MuxInfo write it while the filter is
// Stopped (only the expected duration may change later); the pins, the engine and the writers read it.
// The initial values are those a new filter has. What the filter learns while it runs is its run-time
// record (mux_run_state.h).
#pragma once

#include <cstdint>

#include "iso/file_profile.h"
#include "iso/language_code.h"
#include "platform/types.h"
#include "qvm4muxer.h"

// The longest refresh interval M4MuxInfoRobustHeader takes: a day.
constexpr std::uint32_t kMaxRobustHeaderSeconds = 86400;

struct MuxSettings {
    std::uint32_t interleaveMode = 2;  // 0, 1 "Interleave Control", 2 "Interleave Full"
    // A FileType; IQVM4MUXER exchanges it as the flag FileTypeFlag(fileType).
    std::uint32_t fileType = kFileMp4;
    // 0 = derive at activation; the rates an activation derives stay here, so GetBitrate reports them.
    BitrateRecord bitrates = {};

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
    std::uint32_t robustHeaderSeconds = 0;     // M4MuxInfoRobustHeader: 0 = off
    std::uint16_t videoLanguage = kLanguageEnglishPacked;  // M4MuxInfoVideoLanguage, packed
    std::uint16_t audioLanguage = kLanguageEnglishPacked;  // M4MuxInfoAudioLanguage, packed
    std::int64_t creationTime = 0;                         // M4MuxInfoCreationTime

    std::uint32_t frameParserEnabled = 1;  // M4MuxInfoFrameParser; registry switch M4MuxDisableFP
};
