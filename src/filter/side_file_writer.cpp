#include "filter/side_file_writer.h"

#include <bit>

#include "filter/continuation.h"
#include "filter/isommf.h"

// The arrays go to the file straight from the lists' storage, which is only the stored byte order on a
// little-endian machine (every target of this filter is one).
static_assert(std::endian::native == std::endian::little, "side-file arrays are written as stored");

namespace {

// One WriteFile of `length` bytes; a short write counts as a failure (a full disk, when the system gives
// no code of its own).
bool WriteAll(HANDLE file, const void* data, DWORD length, DWORD* error) {
    DWORD written = 0;
    if (WriteFile(file, data, length, &written, nullptr) && written == length) return true;
    const DWORD code = GetLastError();
    *error = code != ERROR_SUCCESS ? code : ERROR_DISK_FULL;
    return false;
}

}  // namespace

HRESULT SideFileWriter::Create(const WCHAR* path, DWORD* error) {
    Close();
    DWORD code = ERROR_INVALID_NAME;
    if (path != nullptr) {
        handle_ = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (!IsOpen()) code = GetLastError();
    }
    if (!IsOpen()) {
        if (error != nullptr) *error = code != ERROR_SUCCESS ? code : ERROR_INVALID_HANDLE;
        return E_HANDLE;
    }
    if (WriteAll(handle_, kSideFileHeader, sizeof kSideFileHeader, &code)) return S_OK;
    Close();
    if (error != nullptr) *error = code;
    return E_FAIL;
}

bool SideFileWriter::OpenExisting(const WCHAR* path) {
    Close();
    if (path == nullptr) return false;
    handle_ = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    return IsOpen();
}

void SideFileWriter::Close() {
    if (IsOpen()) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    cutAfterPair_ = false;
}

HRESULT SideFileWriter::WriteRecord(const SideFileRecordDesc* r, DWORD* error) {
    if (r == nullptr || r->track > 1 || (r->n == 0 && r->flags != 0) ||
        (r->n != 0 && (r->sizes == nullptr || r->durations == nullptr || r->presentationTimes == nullptr ||
                       r->syncFlags == nullptr || r->offsets == nullptr))) {
        return E_INVALIDARG;
    }
    if (!IsOpen()) return E_HANDLE;
    // The size field is 32 bits wide, so every array of a record that fits it fits one WriteFile.
    if (SideFileRecordSize(r->n, r->flags) == 0) return E_INVALIDARG;

    LARGE_INTEGER start{};
    const bool haveStart = SetFilePointerEx(handle_, LARGE_INTEGER{}, &start, FILE_CURRENT) != FALSE;
    const auto header = EncodeSideFileRecordHeader(*r);
    const auto bytes = SideFileArrayBytes(r->n, r->flags);
    const void* arrays[5] = {r->sizes, r->durations, r->presentationTimes, r->syncFlags, r->offsets};
    DWORD code = 0;
    bool ok = WriteAll(handle_, header.data(), static_cast<DWORD>(header.size()), &code);
    for (int i = 0; ok && i < 5; ++i) ok = WriteAll(handle_, arrays[i], static_cast<DWORD>(bytes[i]), &code);
    if (ok && r->track == 1) {
        // A pair is a durable point: after a power cut the side file does not lag the media it describes.
        if (cutAfterPair_) ok = SetEndOfFile(handle_) != FALSE;
        if (ok) ok = FlushFileBuffers(handle_) != FALSE;
        if (!ok) code = GetLastError();
        cutAfterPair_ = cutAfterPair_ && !ok;
        if (ok) return S_OK;
        if (error != nullptr) *error = code != ERROR_SUCCESS ? code : ERROR_DISK_FULL;
        return E_FAIL;
    }
    if (ok) return S_OK;
    // A part record would make the reader take the next record's bytes for its arrays.
    if (haveStart && SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN)) SetEndOfFile(handle_);
    cutAfterPair_ = false;
    if (error != nullptr) *error = code;
    return E_FAIL;
}

HRESULT SideFileWriter::WriteFormats(const SideFileFormats& formats, DWORD* error) {
    if (!IsOpen()) return E_HANDLE;
    const std::vector<std::uint8_t> record = EncodeSideFileFormats(formats);
    if (record.empty()) return E_INVALIDARG;
    DWORD code = 0;
    if (!WriteAll(handle_, record.data(), static_cast<DWORD>(record.size()), &code)) {
        if (error != nullptr) *error = code;
        return E_FAIL;
    }
    // On disk before the media: every pair that follows is checked against it.
    if (FlushFileBuffers(handle_)) return S_OK;
    if (error != nullptr) *error = GetLastError();
    return E_FAIL;
}

bool SideFileWriter::ContinueAt(std::uint64_t offset) {
    if (!IsOpen()) return false;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    cutAfterPair_ = SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) != FALSE;
    return cutAfterPair_;
}

bool SideFileWriter::Restart() {
    if (!IsOpen()) return false;
    cutAfterPair_ = false;
    LARGE_INTEGER afterHeader{};
    afterHeader.QuadPart = sizeof kSideFileHeader;
    return SetFilePointerEx(handle_, afterHeader, nullptr, FILE_BEGIN) && SetEndOfFile(handle_);
}

HRESULT CISOMMF::CreateSideFile() {
    if (settings_.continueMode != M4MuxContinueSideFile) return E_ACCESSDENIED;
    sideFileError_ = ERROR_SUCCESS;
    return sideFile_.Create(settings_.sideFilePath, &sideFileError_);
}

void CISOMMF::NoteSideFileUnavailable(DWORD error) {
    sideFile_.Close();
    sideFileError_ = error;
}

void CISOMMF::StartSideFile() {
    if (!sideFile_.IsOpen()) return ReportMissingSideFile();
    DWORD error = 0;
    if (!sideFile_.Restart()) error = GetLastError();
    if (error == 0 && sideFile_.WriteFormats(ConnectedFormats(*this), &error) == S_OK) return;
    NotifyEvent(kSideFileWriteFailedEvent, static_cast<LONG_PTR>(error != 0 ? error : ERROR_GEN_FAILURE), 0);
}

void CISOMMF::ReportMissingSideFile() {
    if (settings_.continueMode != M4MuxContinueSideFile || sideFile_.IsOpen()) return;
    const DWORD error = sideFileError_ != ERROR_SUCCESS ? sideFileError_ : ERROR_INVALID_HANDLE;
    NotifyEvent(M4MUX_EC_SIDE_FILE_UNAVAILABLE, static_cast<LONG_PTR>(error), 0);
}

HRESULT CISOMMF::CommitOutput() {
    IPin* peer = outputPin_.GetConnected();
    if (peer == nullptr) return S_OK;
    IStream* stream = nullptr;
    // A writer that takes only media samples offers no flush to ask for.
    if (FAILED(peer->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream))) || stream == nullptr)
        return S_OK;
    const HRESULT hr = stream->Commit(STGC_DEFAULT);
    stream->Release();
    return hr == E_NOTIMPL ? S_OK : hr;
}

HRESULT CISOMMF::EngineSideFileCallback(void* filter, const SideFileRecordDesc* record) {
    if (filter == nullptr) return E_POINTER;
    auto* self = static_cast<CISOMMF*>(filter);
    // Without a side file nothing is recorded, and the output is not flushed for it.
    if (!self->sideFile_.IsOpen()) return E_HANDLE;
    DWORD error = 0;
    HRESULT hr = S_OK;
    if (record != nullptr && record->track == 0) {
        // A pair describes only media that is on disk before it: after a power cut the side file never
        // places samples in bytes the file does not hold.
        self->pairWithoutMedia_ = FAILED(self->CommitOutput());
        if (self->pairWithoutMedia_) {
            hr = E_FAIL;
            error = ERROR_GEN_FAILURE;
        }
    } else if (record != nullptr && self->pairWithoutMedia_) {
        return E_FAIL;  // the video half was not written, nor is this one
    }
    if (SUCCEEDED(hr)) hr = self->sideFile_.WriteRecord(record, &error);
    if (hr == E_FAIL) self->NotifyEvent(kSideFileWriteFailedEvent, static_cast<LONG_PTR>(error), 0);
    return hr;
}
