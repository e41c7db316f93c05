// The rules of IQVM4MUXER over the settings block, apart from the filter's state check: which file-type
// flags and reserved-word combinations are valid, what is stored, and how the stream time is chosen.
#pragma once

#include <cstdint>
#include <span>

#include "filter/mux_settings.h"

// SetFileType after the state check: one of the six flags (a single bit of 0x01..0x20) stores its type and
// the type's interleave mode, S_OK; anything else (0, several bits, a bit beyond the six) is E_INVALIDARG
// with nothing changed.
HRESULT ApplyFileTypeFlag(MuxSettings& settings, DWORD flag);

// SetBitrate after the null and state checks. Valid: all six words stored, S_OK. Invalid: only the two
// audio rates are stored, the stored record is copied back into `record`, E_INVALIDARG.
HRESULT ApplyBitrate(MuxSettings& settings, BitrateRecord& record);

// GetBitrate: the stored rates; dwReserved2 carries interleaveMode when `record` asked with dwReserved1 1.
void ReadBitrate(const MuxSettings& settings, BitrateRecord& record);

// What GetStreamTime sees of one connected input pin.
struct PinStreamTime {
    StreamKind kind;       // StreamKind, 0 when not recognised
    std::int64_t streamTime;  // -1 before the first sample
};

// GetStreamTime over the connected input pins in list order; -1 when nothing qualifies.
REFERENCE_TIME SelectStreamTime(DWORD selector, std::span<const PinStreamTime> pins);

// SetDescription after the state check: a null text clears; 260 units or more → E_INVALIDARG, nothing
// stored.
HRESULT ApplyDescription(MuxSettings& settings, const WCHAR* text, const MuxDateTime& dateTime);
