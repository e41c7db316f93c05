#include "host/mux_inputs.h"

#include "host/flavour_rules.h"
#include "host/input_file.h"
#include "host/source_media_type.h"

namespace {

constexpr const char* kKnownFormats =
    "H.264, HEVC, MPEG-4 Visual, AAC (ADTS), AC-3, MPEG audio, AMR-NB, WAV or AIFF";

// The smallest mesh the filter takes.
constexpr std::size_t kSmallestMesh = 9;

bool LoadOne(const std::string& path, const MuxOptions& options, MuxInput* in,
             std::vector<std::string>* warnings, std::string* error) {
    in->path = path;
    std::string why;
    if (!ReadInputFile(path, &in->stream.bytes, &why)) {
        *error = path + ": " + why;
        return false;
    }
    if (in->stream.bytes.empty()) {
        *error = path + ": empty file";
        return false;
    }
    in->stream.info.format = DetectEsFormat(in->stream.bytes, path);
    if (in->stream.info.format == EsFormat::Unknown) {
        *error = path + ": unknown format (not " + kKnownFormats + ")";
        return false;
    }
    EsOptions es;
    es.fps = options.fps;
    const EsResult result = ReadEsFrames(in->stream, es);
    if (!result.warning.empty()) warnings->push_back(path + ": " + result.warning);
    if (!result.ok) {
        *error =
            path + ": " +
            (result.error.empty() ? "cannot be read as " + std::string(EsFormatName(in->stream.info.format))
                                  : result.error);
        return false;
    }
    if (in->stream.frames.empty()) {
        *error = path + ": empty " + EsFormatName(in->stream.info.format) + " stream (no frames)";
        return false;
    }
    if (std::string refusal = FlavourRefusal(options.fileTypeFlag, in->stream.info.format);
        !refusal.empty()) {
        *error = path + ": " + refusal;
        return false;
    }
    in->video = IsVideoFormat(in->stream.info.format);
    in->rates = MeasureRates(in->stream);
    if (!SourceMediaType(in->stream.info, in->rates, &in->type)) {
        *error = path + ": no media type for " + EsFormatName(in->stream.info.format);
        return false;
    }
    AdjustTypeForContinue(options.resume, &in->type);
    return true;
}

bool CheckReadable(const char* option, const std::string& path, std::size_t smallest, std::string* error) {
    std::vector<std::uint8_t> bytes;
    std::string why;
    if (!ReadInputFile(path, &bytes, &why)) {
        *error = path + ": " + why + " (" + option + ")";
        return false;
    }
    if (bytes.size() < smallest) {
        *error = path + ": " +
                 (bytes.empty() ? "empty file" : "shorter than " + std::to_string(smallest) + " bytes") +
                 " (" + option + ")";
        return false;
    }
    return true;
}

}  // namespace

bool LoadInputs(const MuxOptions& options, std::vector<std::unique_ptr<MuxInput>>* inputs,
                std::vector<std::string>* warnings, std::string* error) {
    inputs->clear();
    for (const std::string& path : options.inputs) {
        auto in = std::make_unique<MuxInput>();
        if (!LoadOne(path, options, in.get(), warnings, error)) return false;
        for (const auto& earlier : *inputs) {
            if (earlier->video == in->video) {
                *error = path + ": a second " + (in->video ? "video" : "audio") + " input (" + earlier->path +
                         " is " + (in->video ? "video" : "audio") + " already)";
                return false;
            }
        }
        inputs->push_back(std::move(in));
    }
    return true;
}

bool CheckSideFiles(const MuxOptions& options, std::string* error) {
    if (!options.payload.empty() && !CheckReadable("--payload", options.payload, 1, error)) return false;
    if (!options.meshFile.empty() &&
        !CheckReadable("--spherical mesh", options.meshFile, kSmallestMesh, error))
        return false;
    return true;
}
