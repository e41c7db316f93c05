// H.264 sample conversion: Annex B start codes become 4-byte big-endian NAL lengths, and the parameter
// sets move from the samples into the stream's avcC/mvcC configuration.
#pragma once

#include <cstdint>

#include "analysis/sample_buffer.h"

struct StreamState;

// Rewrites one H.264 sample: Annex B, or NAL units each behind a big-endian length of s.nalLengthSize
// bytes when that is 1, 2 or 4. The payload is written into `payload`, grown first when it holds less than
// the input length + 128 bytes (more when the sample holds more NAL units than that leaves room for);
// the bytes written are added to *payloadLength, which the caller sets to 0 first. SPS, PPS and subset SPS are
// stored in s.avc instead of the payload, as long as their entry and list have room; a parameter set
// that does not fit (longer than an entry, or beyond the 20th of its kind in the sample) stays in the
// payload so that the decoder still receives it. Filler data is dropped. Sets s.nalKeyFrame,
// s.avcSampleClass and s.mvcPresent. Does nothing when data or payloadLength is null.
void ConvertAvcSample(StreamState& s, const std::uint8_t* data, std::uint32_t length,
                      SampleBuffer& payload, std::uint32_t* payloadLength);

// Whether the sample (framed as ConvertAvcSample takes it) carries an SPS for another picture than the
// stream's stored one: another size or cropping, profile, chroma format or frame/field coding, which the
// track's one sample entry could not describe. False while no SPS is stored.
bool AvcSampleChangesStream(const StreamState& s, const std::uint8_t* data, std::uint32_t length);

// Stores the SPS, PPS and subset SPS of a connection's sequence header (each unit behind a 2-byte
// big-endian length, as the format block of length-prefixed H.264 carries them) as ConvertAvcSample
// stores those of a sample. Other units, and whatever follows a length that runs past the bytes, are
// passed over.
void TakeAvcParameterSets(StreamState& s, const std::uint8_t* data, std::uint32_t length);

// Back to the reset values of the avcC/mvcC configuration; the list entries keep their bytes.
void ResetAvcConfig(StreamState& s);
