// SideFileWriter: the filter's open recovery side file. It creates the file, opens an existing one for
// reading back and appending, and appends records handed over by the engine. The byte layout is described
// in engine/side_file_format.h.
#pragma once

#include "engine/side_file_format.h"
#include "platform/win32.h"
#include "qvm4muxer.h"

class SideFileWriter {
  public:
    SideFileWriter() = default;
    ~SideFileWriter() { Close(); }
    SideFileWriter(const SideFileWriter&) = delete;
    SideFileWriter& operator=(const SideFileWriter&) = delete;

    // Closes any open file, creates (truncates) the file at `path` and writes the file header.
    // E_HANDLE when the file cannot be created, E_FAIL when its header cannot be written (the file is
    // closed again: a side file without its header protects nothing); *error is then the system's code.
    HRESULT Create(const WCHAR* path, DWORD* error = nullptr);
    // Closes any open file and opens the existing file at `path` for reading and writing. False when it
    // cannot be opened.
    bool OpenExisting(const WCHAR* path);
    void Close();

    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Drops every record, keeping the file header: a new recording into a fresh file must not follow the
    // records of an earlier one. False when the file cannot be cut.
    bool Restart();
    // New records go at `offset`, over what followed the last pair a recovery took over; that rest is cut
    // off only once the next pair is complete on disk. Until then the file reads as it did, so a recovery
    // interrupted before its first pair leaves every pair it could take. False when the file cannot be
    // positioned.
    bool ContinueAt(std::uint64_t offset);
    HANDLE Handle() const { return handle_; }

    // Writes the formats record at the file's current position (behind the header of a fresh file) and
    // flushes it to disk. E_HANDLE without an open file, E_INVALIDARG for keys too large for the record,
    // E_FAIL when the write or the flush fails, with *error the system's code.
    HRESULT WriteFormats(const SideFileFormats& formats, DWORD* error);

    // Appends one record at the file's current position: the 48-byte header, then the five arrays as the
    // lists store them. An audio record completes a pair, which is flushed to disk before the call returns.
    // E_INVALIDARG for a record that cannot be written (no record, a track above 1, no samples with flags,
    // a missing array, or a size beyond the size field), E_HANDLE without an open file, E_FAIL when a write or the
    // flush fails, with *error the system's error code. A record that fails half-way is cut off again, so
    // the next record follows the last complete one.
    HRESULT WriteRecord(const SideFileRecordDesc* record, DWORD* error);

  private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool cutAfterPair_ = false;  // set by ContinueAt
};

// Graph event sent when a side-file record cannot be written: parameter 1 is the system error code.
constexpr LONG kSideFileWriteFailedEvent = M4MUX_EC_SIDE_FILE_WRITE_FAILED;
