// Prints a StreamKind as its code in test messages.
#pragma once

#include <cstdint>
#include <ostream>

#include "media/stream_kind.h"

inline std::ostream& operator<<(std::ostream& os, StreamKind kind) {
    return os << static_cast<std::uint32_t>(kind);
}
