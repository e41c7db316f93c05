#include "host/summary_print.h"

#include "iso/box_reader.h"

namespace {

std::string Grouped(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// The input a track came from: tracks are numbered in connection order, which is the inputs' order.
const MuxInput* SourceOf(const TrackSummary& track, std::size_t index,
                         const std::vector<std::unique_ptr<MuxInput>>& inputs) {
    const bool video = track.handler == FourCC("vide");
    if (index < inputs.size() && inputs[index]->video == video) return inputs[index].get();
    for (const auto& in : inputs)
        if (in->video == video) return in.get();
    return nullptr;
}

}  // namespace

void PrintSummary(std::FILE* out, const std::string& path, const std::string& type,
                  const FileSummary& summary, const std::vector<std::unique_ptr<MuxInput>>& inputs) {
    std::fprintf(out, "%s: %s file (brand %s), %s bytes, movie header %s\n", path.c_str(), type.c_str(),
                 FourccText(summary.majorBrand).c_str(), Grouped(summary.fileSize).c_str(),
                 summary.headerFirst ? "at the front" : "at the end");
    for (std::size_t i = 0; i < summary.tracks.size(); ++i) {
        const TrackSummary& t = summary.tracks[i];
        const MuxInput* in = SourceOf(t, i, inputs);
        std::string detail;
        if (in != nullptr) {
            const EsTrackInfo& info = in->stream.info;
            char text[64];
            if (in->video) {
                std::snprintf(text, sizeof text, "%ux%u %.3g fps", info.width, info.height,
                              info.frameDuration > 0 ? 1e7 / static_cast<double>(info.frameDuration) : 0.0);
            } else {
                std::snprintf(text, sizeof text, "%u Hz %u ch", info.sampleRate, info.channels);
            }
            detail = std::string(EsFormatName(info.format)) + " " + text;
        }
        const double seconds = t.timescale != 0 ? static_cast<double>(t.duration) / t.timescale : 0.0;
        std::fprintf(out, "  track %zu  %-5s %s  %-26s %9.3f s %8s samples %13s bytes\n", i + 1,
                     t.handler == FourCC("vide")   ? "video"
                     : t.handler == FourCC("soun") ? "audio"
                                                   : "other",
                     FourccText(t.sampleEntry).c_str(), detail.c_str(), seconds, Grouped(t.samples).c_str(),
                     Grouped(t.bytes).c_str());
    }
    if (summary.tracks.size() < inputs.size())
        std::fprintf(out, "  (%zu of %zu inputs have no track in the file)\n",
                     inputs.size() - summary.tracks.size(), inputs.size());
}
