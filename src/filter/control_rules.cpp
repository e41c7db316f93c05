/*
 * Checks and stores the muxer's file type, bitrates and description in a settings block, and picks
 * one stream time from a list of pins. Nothing here takes a lock or looks at the filter's state;
 * that is left to the caller. The file type and the bitrate record can both write interleaveMode,
 * so the latest such write decides it.
 */
#include "filter/control_rules.h"

#include <algorithm>

#include "filter/text_field.h"
#include "iso/codec_profile.h"
#include "media/stream_state.h"

HRESULT ApplyFileTypeFlag(MuxSettings& settings, DWORD flag) {
    for (std::uint32_t type = kFile3gpp; type <= kFile360; ++type) {
        // Comparing the whole word, not testing a bit, is what turns away 0 and combined flags.
        if (flag == FileTypeFlag(type)) {
            settings.fileType = type;
            settings.interleaveMode = ProfileOf(type).interleaveMode;
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

HRESULT ApplyBitrate(MuxSettings& settings, BitrateRecord& record) {
    bool valid = false;
    switch (record.dwReserved1) {
        case 0:
        case 3:
            valid = true;
            break;
        case 1:
            valid = record.dwReserved2 <= 2;
            break;
        default:
            break;
    }
    if (valid) {
        if (record.dwReserved1 == 1) settings.interleaveMode = record.dwReserved2;
        settings.bitrates = record;
        return S_OK;
    }
    settings.bitrates.dwAudioAvgBitrate = record.dwAudioAvgBitrate;
    settings.bitrates.dwAudioMaxBitrate = record.dwAudioMaxBitrate;
    // The caller gets back its own audio rates beside the video rates and reserved words stored
    // earlier.
    record = settings.bitrates;
    return E_INVALIDARG;
}

void ReadBitrate(const MuxSettings& settings, BitrateRecord& record) {
    // The request sits in the very record that is about to be overwritten.
    const bool wantsInterleave = record.dwReserved1 == 1;
    record = settings.bitrates;
    record.dwReserved1 = wantsInterleave ? 1 : 0;
    record.dwReserved2 = wantsInterleave ? settings.interleaveMode : 0;
}

REFERENCE_TIME SelectStreamTime(DWORD selector, std::span<const PinStreamTime> pins) {
    REFERENCE_TIME result = -1;
    switch (selector) {
        case M4MuxStreamTimeLatest:
            for (const PinStreamTime& pin : pins) {
                // The 0 lifts the result off -1 once a recognised pin exists: times -1 and 500
                // give 500, -1 alone gives 0.
                if (pin.kind != StreamKind::kNone) result = std::max<REFERENCE_TIME>({result, pin.streamTime, 0});
            }
            break;
        case M4MuxStreamTimeEarliest: {
            bool any = false;
            for (const PinStreamTime& pin : pins) {
                if (pin.kind == StreamKind::kNone) continue;
                any = true;
                // Pins at 0 or -1 are passed over while another has a positive time: 0, 300, 200
                // gives 200.
                if (pin.streamTime > 0 && (result <= 0 || pin.streamTime < result)) result = pin.streamTime;
            }
            if (any && result <= 0) result = 0;
            break;
        }
        case M4MuxStreamTimeVideo:
        case M4MuxStreamTimeAudio:
            for (const PinStreamTime& pin : pins) {
                const bool wanted =
                    selector == M4MuxStreamTimeVideo ? IsVideoKind(pin.kind) : IsAudioKind(pin.kind);
                // Among several matching pins the last one wins, and its -1 is passed on
                // unchanged.
                if (wanted) result = pin.streamTime;
            }
            break;
        default:
            break;
    }
    return result;
}

HRESULT ApplyDescription(MuxSettings& settings, const WCHAR* text, const MuxDateTime& dateTime) {
    if (text != nullptr && !CopyTextField(settings.description, text, kM4MuxTextUnits)) return E_INVALIDARG;
    // A null text clears only the text; the time below is still stored.
    if (text == nullptr) settings.description[0] = 0;
    settings.modificationTime = dateTime;
    return S_OK;
}
