/*
 * Plans how an interrupted recording can be closed off, applies that plan to the file itself and
 * prints what was kept. RunRecover parses the options, opens the file and gets a FinishPlan either
 * from the file alone or, with a side file, from a movie header that BuildSideFileMovie rebuilds
 * and PlanAppendHeader places. The planners see the file through HandleReader, which can only
 * read, and they report success as an empty reason string. Writing through WriteAt starts once a
 * plan stands, and a plan marked complete writes nothing. Both helpers move the same file pointer,
 * so each seeks before it transfers.
 */
#include "host/recover_command.h"

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "dump/dump_output.h"
#include "engine/finish_in_place.h"
#include "host/continue_report.h"
#include "host/file_summary.h"
#include "host/help_format.h"
#include "host/input_file.h"
#include "host/side_file_movie.h"
#include "host/wide_text.h"
#include "platform/win32.h"

namespace {

// Borrows the handle and does not close it: Closer in RunRecover does that, so a reader must not
// outlive the handle's scope.
class HandleReader : public StoredFileReader {
  public:
    explicit HandleReader(HANDLE file) : file_(file) {}
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::uint32_t length) override {
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(offset);
        if (!SetFilePointerEx(file_, to, nullptr, FILE_BEGIN)) return false;
        // ReadFile may deliver less than was asked, so the loop goes on from `done`. Zero bytes
        // means the end of the file: a range that reaches past it fails as a whole, though `out`
        // may then be partly filled.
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
    // One shared block of zeros (1 MiB) serves a range of any length: clearing 2.5 MiB takes
    // writes of 1, 1 and 0.5 MiB.
    static const std::vector<std::uint8_t> zeros(1u << 20);
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN)) return false;
    for (std::uint64_t done = 0; done < length;) {
        // The block's size also caps writes from `bytes`, which keeps a 64-bit length within the
        // DWORD that WriteFile takes.
        const auto chunk = static_cast<DWORD>(std::min<std::uint64_t>(length - done, zeros.size()));
        DWORD n = 0;
        if (!WriteFile(file, bytes != nullptr ? bytes + done : zeros.data(), chunk, &n, nullptr) || n == 0)
            return false;
        done += n;
    }
    return true;
}

// A track without a timescale counts as 0 s instead of dividing by zero; a duration of 180000 at
// timescale 90000 gives 2.0.
double Seconds(const DescribedTrack& t) {
    return t.timescale != 0 ? static_cast<double>(t.duration) / t.timescale : 0.0;
}

// The two constants are the handler codes "vide" and "soun" as big-endian FOURCCs; another handler
// is shown by its own four characters.
std::string Kind(const DescribedTrack& t) {
    return t.handler == 0x76696465 ? "video" : t.handler == 0x736F756E ? "audio" : FourccText(t.handler);
}

// The flavour names of --type, in the order of their FileType values (1, 2, ...).
const std::vector<std::string> kFlavours = {"3gpp", "psp", "mp4", "ipod", "xavcs", "360"};

// The flavour the file was recorded in: the side file does not name it and the file's head tells it only
// in part (iPod and 360 files start as MP4 files do), so `named` (0: not named) must match the head, and
// without it the first flavour of the head's file-type box is taken, MP4 before the others.
std::string FlavourOfHead(StoredFileReader& file, std::uint64_t fileSize, bool audioOnly, std::uint32_t named,
                          std::uint32_t* fileType) {
    // Returns an empty string with *fileType set, or the reason for a refusal with *fileType left
    // as the caller had it.
    std::uint8_t head[8];
    if (fileSize < 8 || !file.ReadAt(0, head, 8)) return "it is too short to hold a file-type box";
    // The box size is big-endian and counts its own 8-byte header: the bytes 00 00 00 1C mean 28
    // in all.
    const std::uint32_t size = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                               (std::uint32_t{head[2]} << 8) | head[3];
    // A size below 8 could not even cover the header, and the upper limits keep a damaged head
    // from causing a large allocation or a read past the end. The box's type is not looked at
    // here, since the full comparison below covers it.
    if (size < 8 || size > 4096 || size > fileSize) return "it does not start with a file-type box";
    std::vector<std::uint8_t> ftyp(size);
    if (!file.ReadAt(0, ftyp.data(), size)) return "its file-type box cannot be read";
    // The order decides between flavours whose boxes are identical: the first match wins, so an
    // unnamed iPod file with an MP4 head is taken as MP4. With `named` set, the other candidates
    // are skipped and the same head can pass as iPod.
    for (const std::uint32_t type : {kFileMp4, kFile3gpp, kFilePsp, kFileIpod, kFileXavcs, kFile360}) {
        if (named != 0 && type != named) continue;
        FileHeadInfo info;
        info.fileType = type;
        info.singleAudioStream = audioOnly;
        // The box is built anew for the candidate and must equal the stored one byte for byte,
        // which is why `audioOnly` has to be right.
        if (BuildFtyp(info) == ftyp) {
            *fileType = type;
            return {};
        }
    }
    return named != 0 ? "its file-type box is not the one of --type " + kFlavours[named - 1]
                      : std::string("its file-type box is not one this muxer writes");
}

// `from` names the source of the recovery and appears in the text form alone, when something was
// finished.
void Report(std::FILE* out, const std::string& path, const FinishPlan& plan, bool json, const char* from) {
    double kept = 0;
    std::uint64_t samples = 0;
    for (const DescribedTrack& t : plan.media.tracks) {
        // The kept time is that of the longest track, while samples are added up: tracks of 10.0 s
        // and 9.9 s report 10.0 s.
        kept = std::max(kept, Seconds(t));
        samples += t.samples;
    }
    // The JSON form covers both outcomes: "finished" is false for a file that was complete
    // already, as nothing had to be done to it.
    if (json) {
        std::fprintf(out,
                     "{\"file\": %s, \"finished\": %s, \"kept_seconds\": %.3f, \"kept_samples\": %llu, "
                     "\"lost_bytes\": %llu, \"tracks\": [",
                     JsonText(path).c_str(), plan.complete ? "false" : "true", kept,
                     static_cast<unsigned long long>(samples),
                     static_cast<unsigned long long>(plan.lostBytes));
        for (std::size_t i = 0; i < plan.media.tracks.size(); ++i) {
            const DescribedTrack& t = plan.media.tracks[i];
            std::fprintf(out, "%s{\"kind\": %s, \"samples\": %u, \"seconds\": %.3f}", i > 0 ? ", " : "",
                         JsonText(Kind(t)).c_str(), t.samples, Seconds(t));
        }
        std::fprintf(out, "]}\n");
        return;
    }
    if (plan.complete) {
        std::fprintf(out, "%s: complete already, nothing to finish (%.3f s, %llu samples)\n", path.c_str(),
                     kept, static_cast<unsigned long long>(samples));
        return;
    }
    std::fprintf(out, "%s: finished from %s: kept %.3f s, %llu samples (", path.c_str(), from, kept,
                 static_cast<unsigned long long>(samples));
    for (std::size_t i = 0; i < plan.media.tracks.size(); ++i)
        std::fprintf(out, "%s%s %u", i > 0 ? ", " : "", Kind(plan.media.tracks[i]).c_str(),
                     plan.media.tracks[i].samples);
    std::fprintf(out, "); lost %llu bytes of media data written after what it describes\n",
                 static_cast<unsigned long long>(plan.lostBytes));
}

}  // namespace

int RunRecover(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    CLI::App app{
        "Finishes an interrupted recording in place: one made with --robust from the movie header it kept "
        "current, one made with --side-file from that side file (--side-file SIDE). No media is copied and "
        "no "
        "input is needed; what was written after the last header or record pair is cut off.",
        "qvm4mux recover"};
    // Otherwise an absolute path such as /media/a.mp4 could be read as an option on Windows.
    app.allow_windows_style_options(false);
    std::string path;
    bool json = false;
    app.add_option("FILE", path, "The interrupted file, finished in place")->required()->type_name("");
    std::string sidePath;
    // Kept so that --type and --mpeg-audio-entry can require it: giving either without --side-file
    // is a usage error.
    CLI::Option* sideOption =
        app.add_option(
               "--side-file", sidePath,
               "The recording's side file: its formats record and record pairs describe the file, which has "
               "no header of its own (H.264 video connected with its parameter sets, as qvm4mux connects it)")
            ->type_name("SIDE");
    std::string flavour;
    app.add_option(
           "--type", flavour,
           "With --side-file: the file type it was recorded in (default: from its file-type box; ipod and "
           "360 files start as mp4 files do)")
        ->check(CLI::IsMember(kFlavours))
        ->needs(sideOption)
        ->type_name("TYPE");
    std::string mpegAudioEntry = "standard";
    app.add_option(
           "--mpeg-audio-entry", mpegAudioEntry,
           "With --side-file: the MPEG-1/2 audio sample entry it was recorded with (default: standard, as "
           "qvm4mux records)")
        ->check(CLI::IsMember({"standard", "legacy"}))
        ->needs(sideOption)
        ->type_name("ENTRY");
    app.add_flag("--json", json, "Print what was kept and lost as one JSON document");
    app.footer(
        "Exit status: 0 finished (or complete already), 1 the file cannot be finished and keeps every "
        "byte, 2 usage error.");
    // A status of 0 or more ends the run here; a negative one means the arguments were taken and
    // the command goes on.
    if (const int status = ParseSubcommand(app, "recover", argc, argv, out, err); status >= 0) return status;

    // OPEN_EXISTING makes a mistyped path fail instead of creating an empty file, and the share
    // mode lets others read the file but not open it for writing meanwhile.
    HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(err, "qvm4mux: %s: cannot open: %s\n", path.c_str(),
                     SystemErrorText(GetLastError()).c_str());
        return 1;
    }
    // Closes the handle on each return below. It is declared after the check above, so it never
    // holds INVALID_HANDLE_VALUE.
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
    const auto fileSize = static_cast<std::uint64_t>(size.QuadPart);
    std::string why;
    // Without a side file, the plan rests on what the recording itself holds.
    if (sidePath.empty()) {
        why = PlanFinishInPlace(reader, fileSize, &plan);
    } else {
        std::vector<std::uint8_t> side;
        std::string cannot;
        if (!ReadSideFileBytes(sidePath, &side, &cannot)) {
            std::fprintf(err, "qvm4mux: %s: %s\n", sidePath.c_str(), cannot.c_str());
            return 1;
        }
        // This start value is not used for planning: FlavourOfHead either replaces it or returns a
        // reason that stops the steps below.
        std::uint32_t fileType = kFileMp4;
        // The flavour's file-type box for a lone audio track differs: the formats record says which it is.
        const SideFileScan formats = ScanSideFile(side.data(), side.size(), 0);
        // Positions count from 1 so that 0 can mean "not named": "psp" stands at index 1 and
        // becomes 2. The option's check has already refused unknown names, so the search finds its
        // entry.
        const auto named = static_cast<std::uint32_t>(
            flavour.empty() ? 0
                            : std::find(kFlavours.begin(), kFlavours.end(), flavour) - kFlavours.begin() + 1);
        // Without a formats record the audio-only question is answered with no; BuildSideFileMovie
        // refuses such a side file later anyway.
        why = FlavourOfHead(reader, fileSize, formats.hasFormats && formats.formats.video.empty(), named,
                            &fileType);
        // The steps are chained by `why`: the first reason stops the rest and is the one printed.
        SideFileMovie movie;
        if (why.empty())
            why = BuildSideFileMovie(side, reader, fileSize, fileType, mpegAudioEntry == "standard", &movie);
        if (why.empty()) why = PlanAppendHeader(reader, fileSize, movie.mediaEnd, movie.moov, &plan);
    }
    // Up to this point nothing has been written, so a refusal leaves the file as it was.
    if (!why.empty()) {
        std::fprintf(err, "qvm4mux: %s is not a file this muxer can finish: %s\n", path.c_str(), why.c_str());
        return 1;
    }
    if (!plan.complete) {
        // Each step leaves a file that plays: the hidden header cleared, the media data sized, the rest cut.
        bool ok = true;
        // After a failure `ok` skips the remaining writes, so GetLastError below still refers to
        // the step that failed. The null pointer makes WriteAt write zeros.
        for (const ZeroRange& z : plan.clear) ok = ok && WriteAt(file, z.offset, nullptr, z.length);
        for (const FilePatch& p : plan.writes)
            ok = ok && WriteAt(file, p.offset, p.bytes.data(), p.bytes.size());
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(plan.size);
        // SetEndOfFile cuts at the current file pointer, so the seek must come first. The cut
        // follows the patches, and the flush comes last so that success is not reported before the
        // data is handed to the disk.
        ok = ok && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file) &&
             FlushFileBuffers(file);
        if (!ok) {
            std::fprintf(err, "qvm4mux: %s: cannot write: %s\n", path.c_str(),
                         SystemErrorText(GetLastError()).c_str());
            return 1;
        }
    }
    // Also reached when the plan was complete and nothing was written; that too exits with 0.
    Report(out, path, plan, json, sidePath.empty() ? "its last movie header" : "its side file");
    return 0;
}
