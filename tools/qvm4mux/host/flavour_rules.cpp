#include "host/flavour_rules.h"

#include <algorithm>
#include <cctype>

#include "host/mux_inputs.h"
#include "host/mux_options.h"
#include "qvm4muxer.h"

std::string FlavourRefusal(DWORD fileTypeFlag, EsFormat format) {
    // XAVC S carries H.264 video and AAC audio only; every other file type takes every codec the readers
    // know.
    if (fileTypeFlag == M4MuxFileTypeXavcS && format != EsFormat::H264 && format != EsFormat::Aac)
        return std::string(EsFormatName(format)) + " is not accepted in xavcs files (H.264 and AAC only)";
    return {};
}

namespace {

// The output's extension after its last dot, in lower case; empty when it has none.
std::string ExtensionOf(const std::string& output) {
    const std::size_t dot = output.find_last_of('.');
    const std::size_t slash = output.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = output.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// What an extension of another container, or of a bare stream, names: a player or a tool that goes by
// the name takes the MP4 file written under it for that.
const char* ForeignKind(const std::string& ext) {
    static const struct {
        const char* ext;
        const char* kind;
    } kinds[] = {
        {"mkv", "a Matroska file"},
        {"mka", "a Matroska file"},
        {"webm", "a WebM file"},
        {"avi", "an AVI file"},
        {"ts", "an MPEG transport stream"},
        {"m2ts", "an MPEG transport stream"},
        {"mts", "an MPEG transport stream"},
        {"mpg", "an MPEG program stream"},
        {"mpeg", "an MPEG program stream"},
        {"vob", "an MPEG program stream"},
        {"flv", "an FLV file"},
        {"ogg", "an Ogg file"},
        {"ogv", "an Ogg file"},
        {"wmv", "an ASF file"},
        {"wma", "an ASF file"},
        {"asf", "an ASF file"},
        {"wav", "a WAV file"},
        {"aiff", "an AIFF file"},
        {"264", "an H.264 stream"},
        {"h264", "an H.264 stream"},
        {"265", "an HEVC stream"},
        {"hevc", "an HEVC stream"},
        {"aac", "an AAC stream"},
        {"ac3", "an AC-3 stream"},
        {"mp3", "an MP3 stream"},
        {"mp2", "an MPEG audio stream"},
        {"amr", "an AMR stream"},
    };
    for (const auto& k : kinds)
        if (ext == k.ext) return k.kind;
    return nullptr;
}

}  // namespace

std::string TypeOfExtension(const std::string& output) {
    const std::string ext = ExtensionOf(output);
    if (ext == "3gp" || ext == "3g2") return "3gpp";
    if (ext == "mp4" || ext == "m4v" || ext == "m4a") return "mp4";
    return {};
}

std::string ChooseType(MuxOptions* o) {
    const std::string named = TypeOfExtension(o->output);
    // A file that is continued keeps what it is, whatever its name.
    if (const char* kind = ForeignKind(ExtensionOf(o->output));
        kind != nullptr && !o->resume.ContinuesOutput())
        return o->output + ": the extension names " + kind + ", but an MP4-family file (--type " + o->type +
               ") is written";
    if (!o->typeGiven) {
        if (!named.empty()) o->type = named;
        return {};
    }
    // psp, ipod, xavcs and 360 files are MP4 files: only 3gpp against an MP4 extension disagrees.
    if (named.empty() || (named == "3gpp") == (o->type == "3gpp")) return {};
    return o->output + ": the extension names a " + named + " file, but --type " + o->type + " is written";
}

std::vector<std::string> OptionWarnings(const MuxOptions& o) {
    std::vector<std::string> w;
    const std::string type = o.type + " files";
    if (o.type != "psp") {
        if (o.description) w.push_back("--description is written in psp files only, not in " + type);
        if (o.date) w.push_back("--date is written in psp files only, not in " + type);
    }
    if (o.spherical && o.type != "360")
        w.push_back("--spherical is written in 360 files only, not in " + type);
    if (o.rotation && *o.rotation != 0 && o.type == "xavcs")
        w.push_back("--rotation is not written in xavcs files (their matrix is the identity)");
    if (o.mp42Brand && (o.type == "3gpp" || o.type == "xavcs"))
        w.push_back("--mp42-brand does not apply to " + type + " (their brands are fixed)");
    return w;
}

std::vector<std::string> StreamWarnings(const MuxOptions& o,
                                        const std::vector<std::unique_ptr<MuxInput>>& inputs) {
    std::vector<std::string> w;
    const bool video = std::any_of(inputs.begin(), inputs.end(), [](const auto& in) { return in->video; });
    if (o.fps > 0 && !video) w.push_back("--fps applies to video, and no input is video");
    if (o.rotation && !video) w.push_back("--rotation applies to video, and no input is video");
    if (video && !o.typeGiven && ExtensionOf(o.output) == "m4a")
        w.push_back(o.output + ": an .m4a file is for audio, and it gets a video track");
    return w;
}
