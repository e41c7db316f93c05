/*
 * Moves two language codes and a creation time between callers' untyped buffers and the settings
 * block, then turns the stored time into seconds since 1904. Languages are stored packed and
 * unpacked again on reading. Storing needs the stopped state; reading does not.
 */
#include "filter/header_labels.h"

#include <cstring>

#include "iso/language_code.h"
#include "iso/movie_box.h"
#include "platform/dshow.h"
#include "platform/win32.h"

namespace {

// Any id but the video one selects the audio language, so the id must be checked first.
std::uint16_t& LanguageOf(MuxSettings& settings, DWORD id) {
    return id == M4MuxInfoVideoLanguage ? settings.videoLanguage : settings.audioLanguage;
}

}  // namespace

bool IsHeaderLabel(DWORD id) {
    return id == M4MuxInfoVideoLanguage || id == M4MuxInfoAudioLanguage || id == M4MuxInfoCreationTime;
}

// No buffer size is passed: the caller must provide eight bytes for the time, four for a language.
HRESULT GetHeaderLabel(const MuxSettings& settings, DWORD id, void* buffer) {
    if (buffer == nullptr || !IsHeaderLabel(id)) return E_INVALIDARG;
    if (id == M4MuxInfoCreationTime) {
        const LONGLONG value = settings.creationTime;
        std::memcpy(buffer, &value, sizeof value);
        return S_OK;
    }
    char code[4];
    UnpackLanguage(id == M4MuxInfoVideoLanguage ? settings.videoLanguage : settings.audioLanguage, code);
    std::memcpy(buffer, code, sizeof code);
    return S_OK;
}

HRESULT SetHeaderLabel(MuxSettings& settings, bool stopped, DWORD id, const void* argument) {
    if (argument == nullptr || !IsHeaderLabel(id)) return E_INVALIDARG;
    if (!stopped) return VFW_E_WRONG_STATE;
    if (id == M4MuxInfoCreationTime) {
        LONGLONG value = 0;
        std::memcpy(&value, argument, sizeof value);
        // Zero and the at-run marker are stored unconverted; another value that converts to 0 is
        // refused.
        if (value != 0 && value != M4MuxCreationTimeAtRun && FileTimeToSeconds1904(value) == 0)
            return E_INVALIDARG;
        settings.creationTime = value;
        return S_OK;
    }
    // The caller's four bytes, read one by one: a code cut short ends at its zero.
    char code[4] = {};
    const auto* bytes = static_cast<const char*>(argument);
    // For "en" and a zero, the loop stops after index 2 and never reads the fourth byte.
    for (int i = 0; i < 4 && (i == 0 || code[i - 1] != 0); ++i) code[i] = bytes[i];
    // Packing into a local leaves the stored language unchanged when the code is refused.
    std::uint16_t packed = 0;
    if (!PackLanguage(code, packed)) return E_INVALIDARG;
    LanguageOf(settings, id) = packed;
    return S_OK;
}

std::uint64_t CreationSeconds(const MuxSettings& settings, std::uint64_t runStart, std::uint64_t finished) {
    // A run start of 0 counts as unknown.
    if (settings.creationTime == M4MuxCreationTimeAtRun) return runStart != 0 ? runStart : finished;
    if (settings.creationTime != 0) return FileTimeToSeconds1904(settings.creationTime);
    return finished;
}

std::uint64_t SystemSeconds1904() {
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    return SecondsSince1904({utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute, utc.wSecond});
}
