// The rules of the sample intake that need no pin: where the samples of a continued recording join the
// stored media, and the XAVC S timing taken from a stream's first sample.
#pragma once

#include <cstdint>

#include "filter/mux_settings.h"
#include "pins/stream_state.h"

// A continued recording starts its times near 0 again; continueJoinTime is where the stored media end.
// While continueDropJoin is set, the first new video sample repeats the last stored one.

// Moves a video sample that starts within half a frame of 0 to start exactly at 0, so that it lands on the
// join time once shifted. Only for samples whose times were both given.
void SnapToJoin(const MuxSettings& settings, std::uint32_t kind, REFERENCE_TIME& start, REFERENCE_TIME& stop);

// Moves both times behind the stored media.
void ShiftByJoin(const MuxSettings& settings, REFERENCE_TIME& start, REFERENCE_TIME& stop);

// Whether a sample (with shifted times) repeats stored media and is dropped. Video is dropped up to and
// including the sample on the join time, which clears continueDropJoin; any sample on the join time is
// dropped while the flag is still set.
bool DropAtJoin(MuxSettings& settings, std::uint32_t kind, REFERENCE_TIME start);

// Media timescale, nominal sample duration and run limit of an XAVC S stream from the duration (100 ns) of
// its first sample. True when the movie timescale must become 24000 (a 23.976 fps video stream).
bool ApplyXavcTiming(StreamState& s, std::int64_t firstDuration);
