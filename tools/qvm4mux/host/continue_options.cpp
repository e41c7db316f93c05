/*
 * Turns the command line's continue options into what the rest of the program needs. The options
 * are registered and their combinations checked first; the later functions take them as already
 * valid. From one set of options come the mode in which OUTPUT is opened, the record that the
 * muxer is given, and the media type that a source offers.
 */
#include "host/continue_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "host/mux_options.h"
#include "host/wide_text.h"

// Sharing both reads and writes lets the open succeed while another handle is writing the file. On
// a failed open *length is left as it was.
bool FileLength(const std::string& path, std::uint64_t* length) {
    const WideString wide = WideFromUtf8(path);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    const bool ok = GetFileSizeEx(file, &size) != FALSE;
    CloseHandle(file);
    *length = static_cast<std::uint64_t>(size.QuadPart);
    return ok;
}

void AddContinueOptions(CLI::App& app, ContinueOptions* o) {
    auto* side = app.add_option("--side-file", o->sideFile, "Record with a fresh recovery side file at PATH");
    auto* recover = app.add_option(
        "--recover", o->recover, "Complete the interrupted OUTPUT from side file PATH, appending the inputs");
    auto* append = app.add_flag("--append", o->append, "Continue the finished OUTPUT with the inputs");
    // Each pair of the three is excluded, so at most one mode reaches the functions below.
    side->excludes(recover)->excludes(append);
    recover->excludes(append);
}

std::string CheckContinueOptions(const MuxOptions& o) {
    const ContinueOptions& c = o.resume;
    if (!c.sideFile.empty() && WideFromUtf8(c.sideFile).size() >= kM4MuxTextUnits)
        return "--side-file: longer than " + std::to_string(kM4MuxTextUnits - 1) + " UTF-16 units";
    if (!c.recover.empty() && WideFromUtf8(c.recover).size() >= kM4MuxTextUnits)
        return "--recover: longer than " + std::to_string(kM4MuxTextUnits - 1) + " UTF-16 units";
    // The muxer continues a file only into the place its movie header had, not into a reserved one.
    if (c.ContinuesOutput() && o.reserveHeader) return "--reserve-header cannot continue a file";
    // The muxer keeps no side file for a file with a reserved header: the run would go unprotected.
    if (!c.sideFile.empty() && o.reserveHeader)
        return "--side-file cannot go with --reserve-header or --robust (which keeps the file playable itself)";
    return {};
}

FileWriterMode OutputMode(const MuxOptions& o) {
    // Continuing is tested first: with --append or --recover, -n has no effect on how OUTPUT is
    // opened.
    if (o.resume.ContinuesOutput()) return FileWriterMode::Continue;
    return o.noOverwrite ? FileWriterMode::CreateNew : FileWriterMode::Create;
}

bool ContinueRecordFor(const MuxOptions& o, M4MuxContinueRecord* record, std::string* error) {
    const ContinueOptions& c = o.resume;
    *record = M4MuxContinueRecord{};
    if (c.append) {
        record->mode = M4MuxContinueStream;
        return true;
    }
    const std::string& side = !c.recover.empty() ? c.recover : c.sideFile;
    if (side.empty()) return false;
    record->mode = M4MuxContinueSideFile;
    const WideString path = WideFromUtf8(side);
    // The copy stops one unit short of the array, and the record was zeroed above, so the path
    // stays null-terminated. CheckContinueOptions has already refused a path that would be cut
    // here.
    std::copy_n(path.begin(), std::min<std::size_t>(path.size(), kM4MuxTextUnits - 1), record->path);
    if (!c.recover.empty()) {
        std::uint64_t length = 0;
        if (!FileLength(o.output, &length)) {
            *error = o.output + ": cannot take its length";
            return false;
        }
        // The 64-bit length goes over in two halves: 5 GiB (5368709120) gives low 1073741824 and
        // high 1.
        record->mediaLengthLow = static_cast<DWORD>(length);
        record->mediaLengthHigh = static_cast<DWORD>(length >> 32);
    }
    return true;
}

// Call this before the source is created, because its pin keeps its own copy of the type. Only raw
// AAC under --append changes; --recover leaves the type alone.
void AdjustTypeForContinue(const ContinueOptions& o, CMediaType* type) {
    if (o.append && IsEqualGUID(type->subtype, MEDIASUBTYPE_RAW_AAC1))
        type->SetSubtype(&MEDIASUBTYPE_QVM4_Aac);
}
