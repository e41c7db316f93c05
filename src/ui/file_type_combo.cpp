/*
 * Turns file-type flags into combo box items and back, using two parallel arrays joined by index.
 * Bind must come first, since the other methods work on the combo and arrays it stores. Fill then
 * lists the allowed names, and Select and SelectedFlag translate between flag and item through the
 * item's text.
 */
#include "ui/file_type_combo.h"

#include <string>

#include "iso/file_profile.h"

// The flavours under the names of the flavour table and with their interface flags.
const char* const kFileTypeNames[kFileTypeCount] = {
    "Unknown",
    ProfileOf(kFile3gpp).name,
    ProfileOf(kFilePsp).name,
    ProfileOf(kFileMp4).name,
    ProfileOf(kFileIpod).name,
    ProfileOf(kFileXavcs).name,
    ProfileOf(kFile360).name,
};
// Entry i belongs to name i above, so both arrays must change together. The leading 0 shares no
// bit with a mask, which keeps "Unknown" off the list.
const std::uint64_t kFileTypeFlags[kFileTypeCount] = {
    0,
    FileTypeFlag(kFile3gpp),
    FileTypeFlag(kFilePsp),
    FileTypeFlag(kFileMp4),
    FileTypeFlag(kFileIpod),
    FileTypeFlag(kFileXavcs),
    FileTypeFlag(kFile360),
};

namespace {

// The text of item `index`, or an empty string when there is none.
std::string ItemText(HWND combo, LRESULT index) {
    const LRESULT length = SendMessageA(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == CB_ERR || length < 0) return std::string();
    // The reported length leaves out the terminating null that CB_GETLBTEXT also writes, hence one
    // extra character: a three-letter name needs four. The resize below drops it again so that
    // comparisons match.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const LRESULT copied =
        SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    if (copied == CB_ERR || copied < 0) return std::string();
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

}  // namespace

// Only the pointers are kept, so both arrays must outlive this object and hold `count` entries.
void FileTypeCombo::Bind(HWND combo, const char* const* names, const std::uint64_t* flags,
                         std::size_t count) {
    combo_ = combo;
    names_ = names;
    flags_ = flags;
    count_ = count;
}

void FileTypeCombo::Fill(std::uint64_t mask) const {
    // Clearing the items also clears the selection, so Select has to follow Fill.
    SendMessageA(combo_, CB_RESETCONTENT, 0, 0);
    for (std::size_t i = 0; i < count_; ++i) {
        if ((flags_[i] & mask) != 0) {
            SendMessageA(combo_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(names_[i]));
        }
    }
}

void FileTypeCombo::Select(std::uint64_t flag) const {
    const char* name = nullptr;
    for (std::size_t i = 0; i < count_ && name == nullptr; ++i) {
        if (flags_[i] == flag) name = names_[i];
    }
    if (name == nullptr) return;
    const LRESULT items = SendMessageA(combo_, CB_GETCOUNT, 0, 0);
    // Fill skips entries, so item positions differ from table positions and the text is compared
    // instead.
    for (LRESULT index = 0; index < items; ++index) {
        if (ItemText(combo_, index) == name) {
            SendMessageA(combo_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
            return;
        }
    }
}

std::uint64_t FileTypeCombo::SelectedFlag() const {
    const LRESULT selected = SendMessageA(combo_, CB_GETCURSEL, 0, 0);
    if (selected == CB_ERR || selected < 0) return 0;
    const std::string text = ItemText(combo_, selected);
    for (std::size_t i = 0; i < count_; ++i) {
        if (text == names_[i]) return flags_[i];
    }
    return 0;
}
