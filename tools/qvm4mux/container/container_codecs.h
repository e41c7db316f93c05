// The codecs of container streams that the filter stores, a row each: the host's format, the bitstream
// filter that turns the container's packets into the form the filter takes, and the audio framing.
#pragma once

#include "container/container_demux.h"

struct AVStream;

// Fills *out from the stream's parameters: kind, codec name, detail, and the format and track values
// when the filter can store it (else out->refusal says why not).
void DescribeContainerStream(const AVStream& stream, ContainerStream* out);

// The libavcodec bitstream filter for the format's packets, null when they go as they are.
const char* PacketConverter(EsFormat format);
