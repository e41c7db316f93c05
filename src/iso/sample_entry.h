// WriteStsd: the sample description box of a track, with its one sample entry chosen by the stream kind
// and the codec configuration boxes nested in it.
#pragma once

#include <cstdint>

#include "iso/box_writer.h"
#include "iso/track_plan.h"
#include "media/stream_state.h"

// The stsd box written into `w`; nothing when the track's kind has no sample entry.
void StsdBox(BoxWriter& w, const StreamState& track, const TrackPlan& plan);
// StsdBox into a caller's buffer: its size (with a null `out`, the size it would have); 0 when the track
// is null or its kind has no sample entry; -1 when it does not fit `capacity`.
std::int32_t WriteStsd(const StreamState* track, std::uint8_t* out, std::int32_t capacity,
                       const TrackPlan& plan);

// Index of the AAC sampling frequency table; 0 for a rate not in it.
std::uint32_t SamplingFrequencyIndex(std::uint32_t sampleRate);
// AAC channel configuration: 1..6 channels as they are, 8 channels 7, anything else 0.
std::uint32_t ChannelConfiguration(std::uint32_t channels);
// AudioSpecificConfig of AAC LC for the rate and channel count.
std::uint32_t AacAudioSpecificConfig(std::uint32_t sampleRate, std::uint32_t channels);
// Position of `kbps` in the AC-3 bit-rate table; 0 when it is not in it.
std::uint32_t Ac3BitRateCode(std::uint32_t kbps);
