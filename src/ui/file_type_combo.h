// FileTypeCombo: the file-type drop-down of the property page, bound to a table of names and file-type
// flags. The combo lists names; the flags are found again by name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dialog.h"

// The names the page knows, in table order, with their flags ("Unknown" 0 is never listed).
inline constexpr std::size_t kFileTypeCount = 7;
extern const char* const kFileTypeNames[kFileTypeCount];
extern const std::uint64_t kFileTypeFlags[kFileTypeCount];

class FileTypeCombo {
  public:
    void Bind(HWND combo, const char* const* names, const std::uint64_t* flags, std::size_t count);

    // Empties the combo, then lists every table name whose flag shares a bit with `mask`.
    void Fill(std::uint64_t mask) const;
    // Selects the listed name of the first table entry whose flag equals `flag`; the selection stays as it
    // is when that name is not listed.
    void Select(std::uint64_t flag) const;
    // The flag of the selected name (exact match, first in the table), 0 when nothing is selected or the
    // name is not in the table.
    std::uint64_t SelectedFlag() const;

  private:
    const char* const* names_ = nullptr;
    const std::uint64_t* flags_ = nullptr;
    std::size_t count_ = 0;
    HWND combo_ = nullptr;
};
