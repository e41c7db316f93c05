// Fixed-size UTF-16 text fields (description, paths): texts that do not fit are refused, never cut.
#pragma once

#include <algorithm>
#include <cstddef>

#include "platform/types.h"

// Units before the terminator, looking at no more than `limit` units; `limit` when there is none.
inline std::size_t BoundedTextLength(const WCHAR* text, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && text[n] != 0) ++n;
    return n;
}

// Copies a zero-terminated text into a field of `units` units, terminator included. A text of `units`
// units or more leaves the field untouched and answers false.
inline bool CopyTextField(WCHAR* field, const WCHAR* text, std::size_t units) {
    const std::size_t length = BoundedTextLength(text, units);
    if (length == units) return false;
    std::copy(text, text + length, field);
    std::fill(field + length, field + units, WCHAR{0});
    return true;
}
