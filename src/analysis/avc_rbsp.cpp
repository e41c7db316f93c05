/*
 * Strips the bytes that are not syntax from a NAL payload: escapes first, then trailing zeros.
 */
#include "analysis/avc_rbsp.h"

std::uint32_t RemoveEmulationPrevention(std::uint8_t* buffer, std::uint32_t length) {
    if (!buffer) return 0;
    std::uint32_t kept = 0;
    std::uint32_t zeros = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint8_t b = buffer[i];
        if (zeros == 2 && b == 0x03) {
            zeros = 0;  // the byte after it is taken whatever it is
            continue;
        }
        // kept never passes i, so the in-place copy cannot overwrite a byte that is still unread.
        buffer[kept++] = b;
        zeros = (b == 0) ? zeros + 1 : 0;
    }
    return kept;
}

std::uint32_t TrimRbspTrailing(const std::uint8_t* buffer, std::uint32_t length) {
    if (!buffer) return 0;
    while (length > 0 && buffer[length - 1] == 0) --length;
    return length;
}
