// The rules of the sample intake that need no pin: where the samples of a continued recording join the
// stored media, and what a stream's first sample tells (the XAVC S timing, the MPEG audio format).
#pragma once

#include <cstdint>

#include "analysis/mpeg_audio_header.h"
#include "media/stream_state.h"
#include "pins/stream_facts.h"
#include "platform/types.h"

// A continued recording starts its times near 0 again; the join time is where the stored media end.
// Every new sample is kept: the first new video sample is the sync sample its group refers to.

// Moves a video sample that starts within half a frame of 0 to start exactly at 0, so that it lands on the
// join time once shifted (and one just before 0 is not lost as a negative time). Only for samples whose
// times were both given.
void SnapToJoin(const JoinPoint& join, StreamKind kind, REFERENCE_TIME& start, REFERENCE_TIME& stop);

// Moves both times behind the stored media: video to the join time, audio behind the kept audio.
void ShiftByJoin(const JoinPoint& join, StreamKind kind, REFERENCE_TIME& start, REFERENCE_TIME& stop);

// Media timescale, nominal sample duration and run limit of an XAVC S stream from the duration (100 ns) of
// its first sample. True when the movie timescale must become 24000 (a 23.976 fps video stream).
bool ApplyXavcTiming(StreamState& s, std::int64_t firstDuration);

// MPEG audio describes itself in every frame header, and upstream filters do not always fill the format
// block (a stream splitter may leave the byte rate at 0): the first frame's channel count replaces the
// block's, and its bit rate raises a maximum below it. The sample rate and time scale stay the
// block's: the engine's worker has read them since the filter paused. A continued recording keeps the
// stored track's values. True when the stream took the header's values (the filter's connected audio
// then takes the channel count).
bool ApplyMpegAudioHeader(const MpegAudioHeader& header, bool continuing, StreamState& s);
