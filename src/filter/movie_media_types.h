// The connection media types that a stored movie header describes, for checking that the inputs of a
// continued recording carry the formats of the file they continue.
#pragma once

#include "iso/box_reader.h"
#include "platform/base/media_type.h"

// Builds the H.264 video type and the AAC audio type of `moov`'s two tracks into `video` (major type
// video) and `audio` (major type audio): MEDIASUBTYPE_H264 with an MPEG2VIDEOINFO whose sequence header
// holds the stored SPS then PPS entries, each with its 16-bit length; MEDIASUBTYPE_QVM4_Aac with a
// WAVEFORMATEX followed by the AudioSpecificConfig. E_INVALIDARG for missing types or wrong major types;
// E_FAIL unless the movie holds exactly an "avc1" video track and an "mp4a" sound track.
HRESULT BuildMediaTypesFromMovie(const BoxNode* moov, CMediaType* video, CMediaType* audio);

// The video connection continues the built type: equal subtype, both FORMAT_MPEG2Video, equal source
// rectangle and equal sequence header.
bool VideoContinuesMovie(const CMediaType& connection, const CMediaType& built);
// The audio connection continues the built type: equal subtype, both FORMAT_WaveFormatEx, equal channel
// count, sample rate and sample size.
bool AudioContinuesMovie(const CMediaType& connection, const CMediaType& built);
