/*
 * Explains in words what can go wrong, or went well, when a recording is continued.
 * ContinueTargetProblem looks at the files before a run, while RefusalText works out afterwards
 * why the muxer said no. For a recovery, both the refusal text and the kept amounts come from one
 * shared scan, which reads the side file and then checks its record pairs against the media data
 * in OUTPUT. The refusal tests run in a fixed order, and each later message relies on the earlier
 * ones having been ruled out.
 */
#include "host/continue_report.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/side_file_format.h"
#include "engine/stream_format_key.h"
#include "host/file_summary.h"
#include "host/input_file.h"
#include "host/mux_inputs.h"
#include "host/mux_options.h"
#include "iso/box_reader.h"
#include "platform/win32.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// Side files past this size are not this muxer's (a record pair a second for days stays far below it).
constexpr std::size_t kLargestSideFile = std::size_t{1} << 31;

// Missing stands for a failed query of whatever cause, not only for a path that does not exist.
enum class PathKind { Missing, Directory, Other };

PathKind KindOf(const std::string& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Directory : PathKind::Other;
#else
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return PathKind::Missing;
    return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::Other;
#endif
}

// A side file that cannot be created is found before the run, and one that this check creates is removed
// again so that a refused run leaves nothing behind.
std::string SideFileCreateProblem(const std::string& path) {
    // Tested before the open so that a directory gets its own message instead of the system's
    // error text.
    if (KindOf(path) == PathKind::Directory) return path + ": a directory, not a side file";
    const WideString wide = WideFromUtf8(path);
    // OPEN_ALWAYS opens an existing file without truncating it, so records already in a side file
    // survive this check.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return path + ": cannot create the side file: " + SystemErrorText(GetLastError());
    // After a successful OPEN_ALWAYS the last error tells whether the file was there before. It
    // has to be read before CloseHandle or another call can change it.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    CloseHandle(file);
    if (!existed) DeleteFileW(wide.c_str());
    return {};
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

// Reads of OUTPUT, as the muxer reads it through its stream.
class OutputReader : public StoredFileReader {
  public:
    explicit OutputReader(const std::string& path) : in_(path, std::ios::binary) {}
    bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::uint32_t length) override {
        // A read that ran past the end leaves the stream in a failed state, in which seekg would
        // do nothing. Clearing it first keeps one short read from failing the later ones.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(reinterpret_cast<char*>(out), length);
        // A partial read counts as a failure. If OUTPUT could not be opened, nothing is read, and
        // a request for one or more bytes fails here too.
        return in_.gcount() == static_cast<std::streamsize>(length);
    }

  private:
    std::ifstream in_;
};

// The record pairs the muxer takes over from the side file of OUTPUT; false when the side file cannot
// be read.
bool ScanRecovery(const MuxOptions& o, VideoFraming framing, std::vector<std::uint8_t>* bytes, SideFileScan* scan) {
    // OUTPUT's length goes into the scan, and the pairs are then cut to the leading ones whose
    // samples are framed as expected in the media data. Callers therefore see the reduced scan,
    // not all that the side file lists.
    std::uint64_t length = 0;
    std::string why;
    if (!ReadSideFileBytes(o.resume.recover, bytes, &why) || !FileLength(o.output, &length)) return false;
    *scan = ScanSideFile(bytes->data(), bytes->size(), length);
    OutputReader media(o.output);
    KeepFirstPairs(scan, PairsFramedInMedia(*scan, media, framing));
    return true;
}

// The inputs' formats, as the muxer compares them with those a side file stores.
SideFileFormats InputFormats(const std::vector<std::unique_ptr<MuxInput>>& inputs) {
    SideFileFormats formats;
    // The conditional picks which field is assigned. A kind with no input keeps its default key,
    // and that is also compared with the stored one, so a missing stream can show up as a format
    // mismatch.
    for (const auto& in : inputs) (in->video ? formats.video : formats.audio) = StreamFormatKey(in->type);
    return formats;
}

// Finds the most specific reason for a refused --recover. The order matters: a finished OUTPUT is
// recognised before the side file is judged, and formats are compared before the pairs, since each
// message is only right once those above it do not apply.
std::string SideFileProblem(const MuxOptions& o, const std::vector<std::unique_ptr<MuxInput>>& inputs) {
    const std::string& side = o.resume.recover;
    std::vector<std::uint8_t> bytes;
    SideFileScan scan;
    if (!ScanRecovery(o, InputFraming(inputs), &bytes, &scan)) return "its side file " + side + " cannot be read";
    FileSummary finished;
    std::string error;
    // An interrupted recording is not expected to yield a summary with tracks. If one can be read,
    // the user is pointed to the other option.
    if (ReadFileSummary(o.output, &finished, &error) && !finished.tracks.empty())
        return "it is a finished file, which --append continues";
    if (bytes.empty()) return "its side file " + side + " is empty";
    using Status = SideFileScan::Status;
    if (scan.status == Status::BadHeader) return side + " is not a side file of this muxer";
    // The formats can be compared only when the side file stores them; without them the tests go
    // on to the pairs.
    if (scan.hasFormats) {
        const SideFileFormats formats = InputFormats(inputs);
        if (scan.formats.video != formats.video)
            return "the video input's format (codec, picture size, frame rate, profile or parameter sets) is "
                   "not the recording's";
        if (scan.formats.audio != formats.audio)
            return "the audio input's format (codec, sample rate, channels, sample size or configuration) is "
                   "not the recording's";
    }
    // Pairs are left after the media check, so the side file does fit OUTPUT. What remains to
    // blame is something this function does not test: the inputs' number or the file type.
    if (!scan.video.empty())
        return "the inputs are not the recording's (one video and one audio stream, or its one input), or the "
               "file was recorded as another file type (--type, --mp42-brand)";
    if (scan.records == 0) return "its side file " + side + " holds no record (the recording ended in its first seconds)";
    // From here on there are records but no usable pair, and the scan's status tells what stopped
    // it.
    switch (scan.status) {
    case Status::InvalidPair:
        return "the records of " + side + " do not describe its media data (another file's side file, damaged "
                                          "records, or a video input of another codec)";
    case Status::ForeignRecord: return side + " holds damaged records";
    case Status::DuplicateRecord: return side + " lacks the audio record of its first pair";
    default: return "its side file " + side + " holds no complete record pair";
    }
}

// Explains a refused --append from the tracks of OUTPUT. When the tracks look right, the last text
// lists the remaining conditions without saying which one failed.
std::string AppendProblem(const std::string& output) {
    FileSummary summary;
    std::string error;
    if (!ReadFileSummary(output, &summary, &error)) return error;
    std::uint32_t video = 0, audio = 0;
    for (const TrackSummary& t : summary.tracks) {
        // The first track of each kind sets the value. Two video tracks and no audio make a count
        // of two but leave audio at 0, so the test below still refuses them.
        if (t.handler == FourCC("vide")) video = video == 0 ? t.sampleEntry : video;
        if (t.handler == FourCC("soun")) audio = audio == 0 ? t.sampleEntry : audio;
    }
    if (summary.tracks.size() != 2 || video != FourCC("avc1") || audio != FourCC("mp4a"))
        return "it does not hold exactly one H.264 video and one AAC audio track";
    return "it is not a finished file of this muxer, recorded as the file type asked for (--type, --mp42-brand), "
           "whose formats (codec, picture size, parameter sets, sample rate, channels) match the inputs'";
}

}  // namespace

// Collects the file in chunks of 1 MiB until a read returns nothing. After a failure the vector
// may still hold the part already read, so callers must go by the return value.
bool ReadSideFileBytes(const std::string& path, std::vector<std::uint8_t>* bytes, std::string* why) {
    bytes->clear();
    const WideString wide = WideFromUtf8(path);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why = "cannot open: " + SystemErrorText(GetLastError());
        return false;
    }
    // Read to the end whatever size the system states: a device or a /proc file states none.
    constexpr DWORD kChunk = 1u << 20;
    bool ok = true;
    for (;;) {
        const std::size_t done = bytes->size();
        // Tested before each read, so the buffer stays below the limit plus one chunk. A file of
        // exactly 2048 MiB is refused as well, since its end has not been seen yet.
        if (done >= kLargestSideFile) {
            *why = "larger than " + std::to_string(kLargestSideFile >> 20) + " MiB";
            ok = false;
            break;
        }
        // The vector grows by a full chunk and is then cut to what arrived: with 1048576 bytes
        // done and 300 read, its size ends at 1048876.
        bytes->resize(done + kChunk);
        DWORD n = 0;
        if (!ReadFile(file, bytes->data() + done, kChunk, &n, nullptr)) {
            *why = "cannot read: " + SystemErrorText(GetLastError());
            ok = false;
        }
        bytes->resize(done + n);
        if (!ok || n == 0) break;
    }
    CloseHandle(file);
    return ok;
}

// Tests only that the side files can be opened, read or created; what they hold is judged
// elsewhere. An empty result means no problem.
std::string SideFileAccessProblem(const MuxOptions& o) {
    const ContinueOptions& c = o.resume;
    // A missing side file is the muxer's refusal to explain: it holds nothing to continue from.
    const PathKind recover = c.recover.empty() ? PathKind::Missing : KindOf(c.recover);
    std::vector<std::uint8_t> bytes;
    std::string why = "a directory, not a side file";
    // The preset text serves the directory case; for anything else that exists, a failed read
    // replaces it with its own reason.
    if (recover == PathKind::Directory || (recover == PathKind::Other && !ReadSideFileBytes(c.recover, &bytes, &why)))
        return c.recover + ": " + why + " (the --recover side file)";
    return c.sideFile.empty() ? std::string{} : SideFileCreateProblem(c.sideFile);
}

// Runs before the muxer is asked. OUTPUT is tested first, then access to the side files, then the
// content of a fresh one.
std::string ContinueTargetProblem(const MuxOptions& o) {
    const ContinueOptions& c = o.resume;
    std::uint64_t length = 0;
    if (c.ContinuesOutput()) {
        if (!FileLength(o.output, &length)) return o.output + ": no file to continue: it does not exist";
        if (length == 0) return o.output + ": no file to continue: it is empty";
    }
    if (std::string access = SideFileAccessProblem(o); !access.empty()) return access;
    std::vector<std::uint8_t> side;
    std::string why;
    // A side file that does not exist yet fails to read and so passes, which is the usual case.
    // One that exists passes if it holds no record; otherwise a new recording would be refused
    // here to keep the old records.
    if (!c.sideFile.empty() && ReadSideFileBytes(c.sideFile, &side, &why) &&
        !SideFileHoldsNoRecord(side.data(), side.size()))
        return c.sideFile + ": a side file that holds another recording's records; complete that recording "
                            "with --recover or remove the side file";
    return {};
}

VideoFraming InputFraming(const std::vector<std::unique_ptr<MuxInput>>& inputs) {
    for (const auto& in : inputs) {
        // The first video input decides. With audio alone the loop finds none and the result is
        // None.
        if (!in->video) continue;
        switch (in->stream.info.format) {
        case EsFormat::H264: return VideoFraming::H264Nal;
        case EsFormat::Hevc: return VideoFraming::HevcNal;
        case EsFormat::Mpeg4Visual: return VideoFraming::StartCode;
        default: return VideoFraming::None;
        }
    }
    return VideoFraming::None;
}

std::string RefusalText(const MuxOptions& o, const std::vector<std::unique_ptr<MuxInput>>& inputs) {
    // A fresh recording continues nothing: what failed is the side file's creation.
    if (!o.resume.ContinuesOutput()) {
        // The error code overload keeps is_directory from throwing; a failed query counts as not a
        // folder and gives the general hint.
        std::error_code e;
        return o.resume.sideFile + ": cannot create the side file" +
               (std::filesystem::is_directory(std::filesystem::u8path(o.resume.sideFile), e)
                    ? ": it is a folder"
                    : " (check its folder and the permissions)");
    }
    const std::string why = o.resume.append ? AppendProblem(o.output) : SideFileProblem(o, inputs);
    return o.output + " is not a file this muxer can continue: " + why;
}

// Repeats the scan that SideFileProblem uses, so it needs the same framing. Without --recover, or
// when a file cannot be read, all amounts stay zero.
RecoveryKept ReadRecoveryKept(const MuxOptions& o, VideoFraming framing) {
    RecoveryKept kept;
    std::vector<std::uint8_t> bytes;
    SideFileScan scan;
    if (o.resume.recover.empty() || !ScanRecovery(o, framing, &bytes, &scan)) return kept;
    // Durations are in units of 100 ns: a video sum of 25000000 gives 2.5 seconds, printed as
    // "2.500 s".
    kept.videoSamples = scan.videoKept.samples;
    kept.audioSamples = scan.audioKept.samples;
    // A recording of audio alone is measured by its audio.
    kept.seconds = static_cast<double>(scan.videoKept.samples != 0 ? scan.videoKept.durationSum
                                                                     : scan.audioKept.durationSum) /
                   1e7;
    return kept;
}

// joinTime is in 100 ns units, while kept.seconds is already in seconds, so only the former is
// divided.
std::string RecoveryText(const MuxOptions& o, const RecoveryKept& kept, std::int64_t joinTime) {
    return "recovered " + o.output + ": kept " + Seconds(kept.seconds) + " of the interrupted recording (" +
           std::to_string(kept.videoSamples) + " video and " + std::to_string(kept.audioSamples) +
           " audio samples); the new recording joins at " + Seconds(static_cast<double>(joinTime) / 1e7);
}

// Both times are in 100 ns units: a cut of 12345678 is printed as "1.235 s".
std::string AppendCutText(const MuxOptions& o, std::int64_t cut, std::int64_t joinTime) {
    return "appended to " + o.output + ": " + Seconds(static_cast<double>(cut) / 1e7) +
           " of the stored audio, which ran past its video, left out; the new recording joins at " +
           Seconds(static_cast<double>(joinTime) / 1e7);
}
