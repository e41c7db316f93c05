// The IQVM4MuxInfo values that label the headers: the tracks' languages and the creation time. They sit
// beside the other values (info_records.*), which hand these identifiers on.
#pragma once

#include "filter/mux_settings.h"

// True for M4MuxInfoVideoLanguage, M4MuxInfoAudioLanguage and M4MuxInfoCreationTime.
bool IsHeaderLabel(DWORD id);

HRESULT GetHeaderLabel(const MuxSettings& settings, DWORD id, void* buffer);
HRESULT SetHeaderLabel(MuxSettings& settings, bool stopped, DWORD id, const void* argument);

// The creation time the headers get, seconds since 1904: the setting's, the time of Run (`runStart`, 0
// when the graph did not run) or `finished`, the time the file is finished.
std::uint64_t CreationSeconds(const MuxSettings& settings, std::uint64_t runStart, std::uint64_t finished);

// The system's UTC time, seconds since 1904.
std::uint64_t SystemSeconds1904();
