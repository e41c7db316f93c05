// The packets of a container's picked streams as the frames a source delivers: in decoding order, each
// with its presentation time from the run's origin (the earliest presentation time of the streams taken,
// so that a stream that starts late keeps its lead-in), its sync flag from the container's key flag, and
// a duration that makes the durations' running sum (the decoding times) step through the presentation
// times in their sorted order, so that variable frame rates and gaps keep every frame's time. Decoding
// times are not taken from the container: Matroska and AVI state none for some frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/container_demux.h"

// Reads the demux's packets to the end of the file: sinks[k] takes the frames of streams[k] (which the
// demux must have picked), with their bytes. False when a sink ended the scan or the demux failed
// (*error then says why; it stays empty when a sink ended it).
bool ScanContainerFrames(ContainerDemux& demux, const std::vector<int>& streams, std::int64_t origin,
                         const std::vector<EsFrameSink*>& sinks, std::string* error);
