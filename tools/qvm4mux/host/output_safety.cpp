#include "host/output_safety.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/win32.h"

#include "host/wide_text.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A file's identity: the device or volume and the file's number on it.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    // Both parts must match, as a file number is unique only within its volume.
    bool operator==(const FileIdentity&) const = default;
};

// False when nothing exists at `path`.
bool IdentityOf(const std::string& path, FileIdentity* id) {
#ifdef _WIN32
    // No access rights are asked for: only the file's information is read.
    HANDLE h =
        CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Failure is INVALID_HANDLE_VALUE, not null. The backup-semantics flag lets a directory be
    // opened too.
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != FALSE;
    // Closed before the result is tested, so neither path leaks the handle.
    CloseHandle(h);
    if (!ok) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
#else
    struct stat st {};
    // stat follows symbolic links, so a link gets its target's identity.
    if (stat(path.c_str(), &st) != 0) return false;
    id->volume = static_cast<std::uint64_t>(st.st_dev);
    id->file = static_cast<std::uint64_t>(st.st_ino);
    return true;
#endif
}

// The identity of the file a standard stream (1 or 2) writes to; false when it is closed or not a file
// (a terminal, a pipe, /dev/null).
bool IdentityOfStream(int stream, FileIdentity* id) {
#ifdef _WIN32
    HANDLE h = GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || GetFileInformationByHandle(h, &info) == FALSE) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
#else
    struct stat st {};
    if (fstat(stream, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id->volume = static_cast<std::uint64_t>(st.st_dev);
    id->file = static_cast<std::uint64_t>(st.st_ino);
    return true;
#endif
}

// Why an existing OUTPUT cannot be written as the file needs: its header comes after the media (a seek
// back) and its size is set at the end. Empty for a regular file, or for a folder, which opening refuses.
std::string NotAFile(const std::string& path) {
#ifdef _WIN32
    HANDLE h =
        CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type == FILE_TYPE_PIPE ? "is a pipe" : type == FILE_TYPE_CHAR ? "is a terminal or a device" : "";
#else
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return {};
    if (S_ISFIFO(st.st_mode)) return "is a pipe";
    if (S_ISSOCK(st.st_mode)) return "is a socket";
    return "is a terminal or a device";
#endif
}

// Both paths name one file, though neither exists yet.
bool SamePath(const std::string& a, const std::string& b) {
    std::error_code e1, e2;
    const auto pa = std::filesystem::weakly_canonical(std::filesystem::u8path(a), e1);
    const auto pb = std::filesystem::weakly_canonical(std::filesystem::u8path(b), e2);
    return !e1 && !e2 && pa == pb;
}

// Another run holds the file open for writing (the writers let no one else write while they do).
bool InUse(const std::string& path) {
    HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

bool StandardInputIsTerminal() {
#ifdef _WIN32
    return _isatty(0) != 0;
#else
    return isatty(0) != 0;
#endif
}

}  // namespace

std::string OutputRefusal(const MuxOptions& o) {
    for (const std::string* side : {&o.resume.sideFile, &o.resume.recover})
        if (!side->empty() && InUse(*side))
            return *side + ": the side file is in use (another run may be writing it)";
    constexpr const char* kFile = "OUTPUT must be a file (an MP4 file's header is written after its media)";
    if (o.output == "-") return "-o -: standard output cannot take an MP4 file; " + std::string(kFile);
    if (const std::string why = NotAFile(o.output); !why.empty()) return o.output + ": " + why + "; " + kFile;
    FileIdentity output;
    if (!IdentityOf(o.output, &output)) {
        // Nothing there yet: the same path given twice still names one file.
        if (!o.resume.sideFile.empty() && SamePath(o.resume.sideFile, o.output))
            return o.output + ": is the --side-file; choose another output";
        return {};
    }
    for (int stream : {1, 2}) {
        FileIdentity id;
        if (IdentityOfStream(stream, &id) && id == output)
            return o.output + ": is the program's standard " + (stream == 1 ? "output" : "error") +
                   ", where it prints; choose another output";
    }
    std::vector<std::pair<std::string, std::string>> read;  // path, what it is
    for (const std::string& in : o.inputs) read.emplace_back(in, "an input");
    if (!o.payload.empty()) read.emplace_back(o.payload, "the --payload file");
    if (!o.meshFile.empty()) read.emplace_back(o.meshFile, "the --spherical mesh file");
    if (!o.resume.sideFile.empty()) read.emplace_back(o.resume.sideFile, "the --side-file");
    if (!o.resume.recover.empty()) read.emplace_back(o.resume.recover, "the --recover side file");
    for (const auto& [path, what] : read) {
        FileIdentity id;
        if (IdentityOf(path, &id) && id == output)
            return o.output + ": is " + what + (path == o.output ? "" : " (" + path + ")") +
                   "; choose another output";
    }
    if (o.noOverwrite && !o.resume.ContinuesOutput()) return o.output + ": exists (-n refuses to replace it)";
    return {};
}

std::string OverwriteRefusal(const MuxOptions& o) {
    FileIdentity output;
    if (o.overwrite || o.resume.ContinuesOutput() || !IdentityOf(o.output, &output)) return {};
    // Standard input that carries a stream, or is not a person at a terminal, is not asked.
    for (const std::string& in : o.inputs)
        if (in == "-") return {};
    if (!StandardInputIsTerminal()) return {};
    std::fprintf(stderr, "qvm4mux: %s exists. Overwrite? [y/N] ", o.output.c_str());
    std::fflush(stderr);
    char answer[64] = "";
    if (std::fgets(answer, sizeof answer, stdin) != nullptr && (answer[0] == 'y' || answer[0] == 'Y'))
        return {};
    return o.output + ": exists; not replaced (-y replaces it without asking)";
}
