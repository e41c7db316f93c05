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

std::string TypeOfExtension(const std::string& output) {
    const std::size_t dot = output.find_last_of('.');
    const std::size_t slash = output.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = output.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "3gp" || ext == "3g2") return "3gpp";
    if (ext == "mp4" || ext == "m4v" || ext == "m4a") return "mp4";
    return {};
}

std::string ChooseType(MuxOptions* o) {
    const std::string named = TypeOfExtension(o->output);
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
    if (video && !o.typeGiven) {
        const std::size_t dot = o.output.find_last_of('.');
        std::string ext = dot == std::string::npos ? std::string() : o.output.substr(dot);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".m4a") w.push_back(o.output + ": an .m4a file is for audio, and it gets a video track");
    }
    return w;
}
