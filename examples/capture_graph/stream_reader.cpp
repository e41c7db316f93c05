/*
 * Loads a whole file into the stream's `bytes`, then has the matching parser fill in the frames,
 * which refer to those bytes by offset.
 */
#include "stream_reader.h"

#include <windows.h>

namespace {

bool ReadWhole(const std::wstring& path, std::vector<std::uint8_t>* bytes, std::string* error) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot open the file";
        return false;
    }
    LARGE_INTEGER size{};
    // The upper limit keeps the size within the DWORD that ReadFile takes; 1073741823 bytes is the
    // largest size accepted.
    bool ok = GetFileSizeEx(file, &size) != FALSE && size.QuadPart > 0 && size.QuadPart < (1LL << 30);
    if (ok) {
        bytes->resize(static_cast<std::size_t>(size.QuadPart));
        DWORD read = 0;
        // A read that succeeds but returns fewer bytes counts as a failure.
        ok = ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &read, nullptr) != FALSE &&
             read == bytes->size();
    }
    CloseHandle(file);
    if (!ok) *error = "cannot read the file (empty, or 1 GiB or more)";
    return ok;
}

}  // namespace

// Parsing runs only after a complete read, so `error` comes from the step that failed.
bool ReadMpeg4Visual(const std::wstring& path, VideoStream* video, std::string* error) {
    return ReadWhole(path, &video->bytes, error) && ParseMpeg4Visual(video, error);
}

bool ReadAdts(const std::wstring& path, AudioStream* audio, std::string* error) {
    return ReadWhole(path, &audio->bytes, error) && ParseAdts(audio, error);
}
