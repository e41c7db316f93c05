/*
 * Decides whether the output path may be written by comparing file identities rather than path
 * text, so another spelling of a path or a link to an input is still recognised. OutputRefusal
 * asks IdentityOf for the output first, then for the files the run reads, and stops at the first
 * match. Nothing is created or changed, and the answer describes the file system only at the
 * moment of the call.
 */
#include "host/output_safety.h"

#include <cstdint>
#include <vector>

#include "platform/win32.h"

#ifdef _WIN32
#include "host/wide_text.h"
#else
#include <sys/stat.h>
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

}  // namespace

std::string OutputRefusal(const MuxOptions& o) {
    FileIdentity output;
    // With nothing at the output path there is nothing to overwrite, so even -n has no objection.
    if (!IdentityOf(o.output, &output)) return {};
    std::vector<std::pair<std::string, std::string>> read;  // path, what it is
    for (const std::string& in : o.inputs) read.emplace_back(in, "an input");
    if (!o.payload.empty()) read.emplace_back(o.payload, "the --payload file");
    if (!o.meshFile.empty()) read.emplace_back(o.meshFile, "the --spherical mesh file");
    if (!o.resume.sideFile.empty()) read.emplace_back(o.resume.sideFile, "the --side-file");
    if (!o.resume.recover.empty()) read.emplace_back(o.resume.recover, "the --recover side file");
    for (const auto& [path, what] : read) {
        FileIdentity id;
        // A file that cannot be identified is passed over here; it is not this check's business to
        // report it.
        if (IdentityOf(path, &id) && id == output)
            return o.output + ": is " + what + (path == o.output ? "" : " (" + path + ")") +
                   "; choose another output";
    }
    // Reached only when the output exists and is none of the files above. A run that continues its
    // output needs it to exist, so -n does not apply.
    if (o.noOverwrite && !o.resume.ContinuesOutput()) return o.output + ": exists (-n refuses to replace it)";
    return {};
}
