// The engine's part of the filter's Pause: the stall-switch decision and the track numbering.
#pragma once

#include <cstdint>

#include "media/stream_state.h"

// The stall switch for a run: off for the PSP and XAVC S flavours, and when the graph holds two or more
// file sources (each then has its own thread, so a blocked producer is not waiting for the other stream).
// `fileSourceCount` is negative when the graph could not be asked.
std::uint32_t StallSwitchFor(std::uint32_t fileType, int fileSourceCount);

// Numbers the connected streams 1, 2, … in connection order and sets the flavour flags: iPod files with
// one audio stream get `ipodAudioOnly`, XAVC S files `xavcMode` on every stream. Null entries are skipped
// and not counted. Returns the number of streams numbered.
std::uint32_t NumberTracks(StreamState* const* connected, std::uint32_t count, std::uint32_t fileType);
