#include "host/recover_command.h"

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "dump/dump_output.h"
#include "engine/finish_in_place.h"
#include "host/file_summary.h"
#include "host/help_format.h"
#include "host/input_file.h"
#include "host/wide_text.h"
#include "platform/win32.h"

namespace {

class HandleReader : public StoredFileReader {
  public:
    explicit HandleReader(HANDLE file) : file_(file) {}
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::uint32_t length) override {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(file_, to, nullptr, FILE_BEGIN)) return false;
        for (std::uint32_t done = 0; done < length;) {
            DWORD n = 0;
            if (!ReadFile(file_, out + done, length - done, &n, nullptr) || n == 0) return false;
            done += n;
        }
        return true;
    }

  private:
    HANDLE file_;
};

// Writes `length` bytes at `offset`: from `bytes`, or zeros when it is null.
bool WriteAt(HANDLE file, std::uint64_t offset, const std::uint8_t* bytes, std::uint64_t length) {
    static const std::vector<std::uint8_t> zeros(1u << 20);
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN)) return false;
    for (std::uint64_t done = 0; done < length;) {
        const auto chunk = static_cast<DWORD>(std::min<std::uint64_t>(length - done, zeros.size()));
        DWORD n = 0;
        if (!WriteFile(file, bytes != nullptr ? bytes + done : zeros.data(), chunk, &n, nullptr) || n == 0)
            return false;
        done += n;
    }
    return true;
}

double Seconds(const DescribedTrack& t) {
    return t.timescale != 0 ? static_cast<double>(t.duration) / t.timescale : 0.0;
}

std::string Kind(const DescribedTrack& t) {
    return t.handler == 0x76696465 ? "video" : t.handler == 0x736F756E ? "audio" : FourccText(t.handler);
}

void Report(std::FILE* out, const std::string& path, const FinishPlan& plan, bool json) {
    double kept = 0;
    std::uint64_t samples = 0;
    for (const DescribedTrack& t : plan.media.tracks) {
        kept = std::max(kept, Seconds(t));
        samples += t.samples;
    }
    if (json) {
        std::fprintf(out, "{\"file\": %s, \"finished\": %s, \"kept_seconds\": %.3f, \"kept_samples\": %llu, "
                          "\"lost_bytes\": %llu, \"tracks\": [",
                     JsonText(path).c_str(), plan.complete ? "false" : "true", kept,
                     static_cast<unsigned long long>(samples), static_cast<unsigned long long>(plan.lostBytes));
        for (std::size_t i = 0; i < plan.media.tracks.size(); ++i) {
            const DescribedTrack& t = plan.media.tracks[i];
            std::fprintf(out, "%s{\"kind\": %s, \"samples\": %u, \"seconds\": %.3f}", i > 0 ? ", " : "",
                         JsonText(Kind(t)).c_str(), t.samples, Seconds(t));
        }
        std::fprintf(out, "]}\n");
        return;
    }
    if (plan.complete) {
        std::fprintf(out, "%s: complete already, nothing to finish (%.3f s, %llu samples)\n", path.c_str(), kept,
                     static_cast<unsigned long long>(samples));
        return;
    }
    std::fprintf(out, "%s: finished from its last movie header: kept %.3f s, %llu samples (", path.c_str(), kept,
                 static_cast<unsigned long long>(samples));
    for (std::size_t i = 0; i < plan.media.tracks.size(); ++i)
        std::fprintf(out, "%s%s %u", i > 0 ? ", " : "", Kind(plan.media.tracks[i]).c_str(),
                     plan.media.tracks[i].samples);
    std::fprintf(out, "); lost %llu bytes of media data written after it\n",
                 static_cast<unsigned long long>(plan.lostBytes));
}

}  // namespace

int RunRecover(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    CLI::App app{
        "Finishes an interrupted recording made with --robust in place, from the movie header it kept "
        "current: no media is copied and no input is needed. What was written after the header's last "
        "refresh is cut off.",
        "qvm4mux recover"};
    app.allow_windows_style_options(false);
    std::string path;
    bool json = false;
    app.add_option("FILE", path, "The interrupted file, finished in place")->required()->type_name("");
    app.add_flag("--json", json, "Print what was kept and lost as one JSON document");
    app.footer("Exit status: 0 finished (or complete already), 1 the file cannot be finished and keeps every "
               "byte, 2 usage error.");
    if (const int status = ParseSubcommand(app, "recover", argc, argv, out, err); status >= 0) return status;

    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(err, "qvm4mux: %s: cannot open: %s\n", path.c_str(), SystemErrorText(GetLastError()).c_str());
        return 1;
    }
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{file};
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        std::fprintf(err, "qvm4mux: %s: cannot read its size\n", path.c_str());
        return 1;
    }
    HandleReader reader(file);
    FinishPlan plan;
    if (std::string why = PlanFinishInPlace(reader, static_cast<std::uint64_t>(size.QuadPart), &plan);
        !why.empty()) {
        std::fprintf(err, "qvm4mux: %s is not a file this muxer can finish: %s\n", path.c_str(), why.c_str());
        return 1;
    }
    if (!plan.complete) {
        // Each step leaves a file that plays: the hidden header cleared, the media data sized, the rest cut.
        bool ok = true;
        for (const ZeroRange& z : plan.clear) ok = ok && WriteAt(file, z.offset, nullptr, z.length);
        for (const FilePatch& p : plan.writes) ok = ok && WriteAt(file, p.offset, p.bytes.data(), p.bytes.size());
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(plan.size);
        ok = ok && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file) && FlushFileBuffers(file);
        if (!ok) {
            std::fprintf(err, "qvm4mux: %s: cannot write: %s\n", path.c_str(), SystemErrorText(GetLastError()).c_str());
            return 1;
        }
    }
    Report(out, path, plan, json);
    return 0;
}
