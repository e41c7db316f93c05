// The filter's registration data, shared by the class table and the tests that check it.
#pragma once

#include "platform/base/streams.h"

inline constexpr const WCHAR* kQVM4MuxerName = OLESTR("Quorvelan MPEG-4 Muxer");

// The registered audio subtype of WAVE_FORMAT 0xA106: accepted for connection, never written.
inline constexpr GUID kMediaSubtypeWaveA106 = {
    0x0000A106, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

extern AMOVIESETUP_FILTER g_QVM4MuxerSetup;
