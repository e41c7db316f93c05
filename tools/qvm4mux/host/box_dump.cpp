/*
 * Runs the dump subcommand: parses its arguments, refuses paths known not to be regular files,
 * opens the file and lets WalkBoxes drive either a JSON or a text printer. The walk pulls its
 * bytes through FileSource, which serves small reads from a 64 KiB window and sends larger ones
 * straight to the file. The walk's result then decides the exit status and the line on err.
 */
#include "host/box_dump.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstring>
#include <string>

#include "dump/box_walk.h"
#include "dump/dump_output.h"
#include "host/help_format.h"
#include "host/input_file.h"
#include "host/wide_text.h"
#include "platform/win32.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// The file, read through a window of its bytes so that walking many small boxes costs few system calls.
class FileSource : public BoxSource {
  public:
    explicit FileSource(const std::string& path)
        : handle_(CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        // The length is taken once, here, and bounds every later read. It stays 0 when the open or
        // the size query fails, so no byte can then be read.
        LARGE_INTEGER size{};
        if (handle_ != INVALID_HANDLE_VALUE && GetFileSizeEx(handle_, &size))
            length_ = static_cast<std::uint64_t>(size.QuadPart);
    }
    ~FileSource() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    std::uint64_t Length() const override { return length_; }
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
        // n is compared first so that length_ - n cannot wrap below zero. Past this check offset +
        // n is at most length_, so the sum below cannot overflow.
        if (n > length_ || offset > length_ - n) return false;
        if (n > sizeof window_) return ReadDirect(offset, out, n);
        if (offset < windowAt_ || offset + n > windowAt_ + windowBytes_) {
            // The new window starts at the requested offset and is cut at the end of the file:
            // with a length of 100000, a read of 8 bytes at 70000 loads 30000. The checks above
            // ensure that it covers n.
            windowAt_ = offset;
            windowBytes_ =
                static_cast<std::size_t>(std::min<std::uint64_t>(sizeof window_, length_ - offset));
            if (!ReadDirect(offset, window_, windowBytes_)) {
                // A failed load may have overwritten part of the window, so none of its bytes may
                // be served afterwards.
                windowBytes_ = 0;
                return false;
            }
        }
        std::memcpy(out, window_ + (offset - windowAt_), n);
        return true;
    }

  private:
    bool ReadDirect(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) return false;
        // ReadFile counts in a DWORD and may return fewer bytes than asked, so this asks for at
        // most 1 GiB at a time until n bytes are in. A read of 0 bytes means the file ended early,
        // for instance because it shrank after its length was taken, and counts as a failure.
        for (std::size_t done = 0; done < n;) {
            DWORD read = 0;
            const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
            if (!ReadFile(handle_, out + done, ask, &read, nullptr) || read == 0) return false;
            done += read;
        }
        return true;
    }

    HANDLE handle_;
    std::uint64_t length_ = 0;
    std::uint8_t window_[64 * 1024];
    std::uint64_t windowAt_ = 0;
    std::size_t windowBytes_ = 0;
};

// Why `path` cannot be dumped before it is opened: the walk reads by offset, so only a regular file
// will do (opening a FIFO would also wait for a writer). Empty when it may be opened.
std::string NotARegularFile(const std::string& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    // A path whose attributes cannot be read passes, so that the open that follows reports the
    // system's reason.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "is a directory";
    return {};
#else
    struct stat st {};
    // A failing stat is likewise left for the open to report. stat follows symbolic links, so a
    // link to a regular file passes.
    if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return S_ISDIR(st.st_mode) ? "is a directory" : "is not a regular file";
#endif
}

}  // namespace

int RunDump(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    CLI::App app{
        "Prints the box tree of FILE: each box's offset, size and type, the fields of ftyp, mvhd, "
        "tkhd, mdhd, hdlr, elst, the sample description and its entries, and the first entries of "
        "each sample table.",
        "qvm4mux dump"};
    app.allow_windows_style_options(false);
    std::string path;
    bool full = false, json = false;
    app.add_option("FILE", path, "The file to read")->required()->type_name("");
    app.add_flag("--full", full, "List every entry of every table");
    app.add_flag("--json", json, "Print the tree as one JSON document");
    app.footer(
        "Exit status: 0 the tree was printed, 1 the file cannot be read or is not a box file, "
        "2 usage error.");
    // A negative status lets the dump go on; any other ends the command and is its exit status.
    if (const int status = ParseSubcommand(app, "dump", argc, argv, out, err); status >= 0) return status;

    if (std::string why = NotARegularFile(path); !why.empty()) {
        std::fprintf(err, "qvm4mux: %s: %s; dump reads regular files\n", path.c_str(), why.c_str());
        return 1;
    }
    FileSource file(path);
    if (!file.IsOpen()) {
        // The error code has to be read before another system call can replace it.
        std::fprintf(err, "qvm4mux: %s: cannot open: %s\n", path.c_str(),
                     SystemErrorText(GetLastError()).c_str());
        return 1;
    }
    const WalkSettings settings{full};
    WalkResult result;
    if (json) {
        JsonDump dump(out, path, file.Length());
        result = WalkBoxes(file, settings, dump);
        // Only a walk that reached its end is finished as a document; the failures handled below
        // are told by status 1 and a line on err.
        if (result == WalkResult::Done) dump.Finish();
    } else {
        TextDump dump(out);
        result = WalkBoxes(file, settings, dump);
    }
    if (result == WalkResult::NotABoxFile) {
        std::fprintf(err, "qvm4mux: %s: not a box file (%s)\n", path.c_str(),
                     file.Length() == 0 ? "empty" : "no box at its start");
        return 1;
    }
    if (result == WalkResult::ReadFailed) {
        std::fprintf(err, "qvm4mux: %s: read failed\n", path.c_str());
        return 1;
    }
    return 0;
}
