// The track sample tables kept in a StreamState: recording one written sample, the composition baseline,
// and the track duration computed at finalisation.
#pragma once

#include <cstdint>

#include "media/packed_u64_list.h"
#include "media/sample_list.h"
#include "media/stream_state.h"

// Appends one written sample to the five lists of `state` and keeps the timing bookkeeping so that no
// composition offset becomes negative. Returns the new sample count; 0 for a null state.
std::uint32_t RecordSample(StreamState* state, std::uint32_t size, std::uint64_t presentationTime,
                           std::uint64_t duration, std::uint32_t syncFlag, std::uint64_t fileOffset);

// Raises the composition baseline of `state` to `value` when `value` is larger.
void RaiseBaseline(StreamState* state, std::uint64_t value);

// Empties the five lists and zeroes the decode, composition and baseline bookkeeping.
void ResetSampleTables(StreamState* state);

// duration = the latest (presentation time + duration) of all samples.
void ComputeDurationByEnd(StreamState* state);

// duration = the sum of the sample durations as the time-to-sample box rounds them at mediaTimescale.
void ComputeDurationBySum(StreamState* state);

// value at `timescale` back to 100-ns units, adding half the timescale (rounded up) before the division.
// A zero timescale gives 0.
std::uint64_t FromTimescaleRounded(std::uint64_t value, std::uint64_t timescale);
