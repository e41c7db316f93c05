#include "host/continue_report.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/side_file_format.h"
#include "host/file_summary.h"
#include "host/mux_inputs.h"
#include "host/mux_options.h"
#include "iso/box_reader.h"

namespace {

std::vector<std::uint8_t> ReadAll(const std::string& path, bool* opened) {
    std::ifstream in(path, std::ios::binary);
    *opened = in.is_open();
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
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
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(reinterpret_cast<char*>(out), length);
        return in_.gcount() == static_cast<std::streamsize>(length);
    }

  private:
    std::ifstream in_;
};

// The record pairs the muxer takes over from the side file of OUTPUT; false when the side file cannot
// be read.
bool ScanRecovery(const MuxOptions& o, VideoFraming framing, std::vector<std::uint8_t>* bytes, SideFileScan* scan) {
    bool opened = false;
    std::uint64_t length = 0;
    *bytes = ReadAll(o.resume.recover, &opened);
    if (!opened || !FileLength(o.output, &length)) return false;
    *scan = ScanSideFile(bytes->data(), bytes->size(), length);
    OutputReader media(o.output);
    KeepFirstPairs(scan, PairsFramedInMedia(*scan, media, framing));
    return true;
}

std::string SideFileProblem(const MuxOptions& o, VideoFraming framing) {
    const std::string& side = o.resume.recover;
    std::vector<std::uint8_t> bytes;
    SideFileScan scan;
    if (!ScanRecovery(o, framing, &bytes, &scan)) return "its side file " + side + " cannot be read";
    FileSummary finished;
    std::string error;
    if (ReadFileSummary(o.output, &finished, &error) && !finished.tracks.empty())
        return "it is a finished file, which --append continues";
    if (bytes.empty()) return "its side file " + side + " is empty";
    using Status = SideFileScan::Status;
    if (scan.status == Status::BadHeader) return side + " is not a side file of this muxer";
    if (!scan.video.empty())
        return "the inputs are not one video and one audio stream, or the file was recorded as another file type "
               "(--type, --mp42-brand)";
    if (scan.records == 0) return "its side file " + side + " holds no record (the recording ended in its first seconds)";
    switch (scan.status) {
    case Status::InvalidPair:
        return "the records of " + side + " do not describe its media data (another file's side file, damaged "
                                          "records, or a video input of another codec)";
    case Status::ForeignRecord: return side + " holds damaged records";
    case Status::DuplicateRecord: return side + " lacks the audio record of its first pair";
    default: return "its side file " + side + " holds no complete record pair";
    }
}

std::string AppendProblem(const std::string& output) {
    FileSummary summary;
    std::string error;
    if (!ReadFileSummary(output, &summary, &error)) return error;
    std::uint32_t video = 0, audio = 0;
    for (const TrackSummary& t : summary.tracks) {
        if (t.handler == FourCC("vide")) video = video == 0 ? t.sampleEntry : video;
        if (t.handler == FourCC("soun")) audio = audio == 0 ? t.sampleEntry : audio;
    }
    if (summary.tracks.size() != 2 || video != FourCC("avc1") || audio != FourCC("mp4a"))
        return "it does not hold exactly one H.264 video and one AAC audio track";
    return "it is not a finished file of this muxer, recorded as the file type asked for (--type, --mp42-brand), "
           "whose formats (codec, picture size, parameter sets, sample rate, channels) match the inputs'";
}

}  // namespace

std::string ContinueTargetProblem(const MuxOptions& o) {
    const ContinueOptions& c = o.resume;
    std::uint64_t length = 0;
    if (c.ContinuesOutput()) {
        if (!FileLength(o.output, &length)) return o.output + ": no file to continue: it does not exist";
        if (length == 0) return o.output + ": no file to continue: it is empty";
    }
    if (!c.sideFile.empty() && FileLength(c.sideFile, &length) && length > sizeof kSideFileHeader)
        return c.sideFile + ": a side file that holds another recording's records; complete that recording "
                            "with --recover or remove the side file";
    return {};
}

VideoFraming InputFraming(const std::vector<std::unique_ptr<MuxInput>>& inputs) {
    for (const auto& in : inputs) {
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

std::string RefusalText(const MuxOptions& o, VideoFraming framing) {
    const std::string why = o.resume.append ? AppendProblem(o.output) : SideFileProblem(o, framing);
    return o.output + " is not a file this muxer can continue: " + why;
}

RecoveryKept ReadRecoveryKept(const MuxOptions& o, VideoFraming framing) {
    RecoveryKept kept;
    std::vector<std::uint8_t> bytes;
    SideFileScan scan;
    if (o.resume.recover.empty() || !ScanRecovery(o, framing, &bytes, &scan)) return kept;
    kept.videoSamples = scan.videoKept.samples;
    kept.audioSamples = scan.audioKept.samples;
    kept.seconds = static_cast<double>(scan.videoKept.durationSum) / 1e7;
    return kept;
}

std::string RecoveryText(const MuxOptions& o, const RecoveryKept& kept, std::int64_t joinTime) {
    return "recovered " + o.output + ": kept " + Seconds(kept.seconds) + " of the interrupted recording (" +
           std::to_string(kept.videoSamples) + " video and " + std::to_string(kept.audioSamples) +
           " audio samples); the new recording joins at " + Seconds(static_cast<double>(joinTime) / 1e7);
}

std::string AppendCutText(const MuxOptions& o, std::int64_t cut, std::int64_t joinTime) {
    return "appended to " + o.output + ": " + Seconds(static_cast<double>(cut) / 1e7) +
           " of the stored audio, which ran past its video, left out; the new recording joins at " +
           Seconds(static_cast<double>(joinTime) / 1e7);
}
