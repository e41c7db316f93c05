// Recognition of container files by their first bytes. qvm4mux reads elementary streams only: inside a
// container the frames lie between the container's own headers, which a stream reader would take for
// stream bytes (an MPEG transport stream, an AVI or a program stream of H.264 would be read as H.264,
// with the packet and chunk headers inside its pictures).
#pragma once

#include <cstdint>
#include <vector>

// The name of the container whose file begins with `head` ("an MPEG transport stream", "a Matroska or
// WebM file", ...), or null when `head` begins no container that is known here.
const char* ContainerName(const std::vector<std::uint8_t>& head);
