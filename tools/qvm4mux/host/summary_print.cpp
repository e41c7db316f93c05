/*
 * Turns what was read back from a muxed file, together with the inputs it was made from, into
 * text: a table or one JSON document on the stream given, the paths of inputs left without a
 * track, and a playing time. The two printers and the check for missing inputs pair a track with
 * its input through the same helper, so they agree on which input it came from. No state is kept
 * between calls.
 */
#include "host/summary_print.h"

#include <algorithm>
#include <array>
#include <cinttypes>

#include "dump/dump_output.h"
#include "iso/box_reader.h"

namespace {

// Commas go in from the right, so one already inserted never shifts a position still to come:
// "1234567" gets one at 4, then at 1, giving "1,234,567". The index is signed because three digits
// or fewer start it at 0 or below, which must end the loop at once.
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
    // The same position counts only if the kind agrees. With a video and an audio input of which
    // the video got no track, the audio track has index 0, input 0 is video, and the loop below
    // finds input 1.
    if (index < inputs.size() && inputs[index]->video == video) return inputs[index].get();
    for (const auto& in : inputs)
        if (in->video == video) return in.get();
    // Null when no input is of the track's kind; the printers then leave out what they would take
    // from the input.
    return nullptr;
}

const char* KindOf(const TrackSummary& t) {
    return t.handler == FourCC("vide") ? "video" : t.handler == FourCC("soun") ? "audio" : "other";
}

// The track as the movie plays it (its track header: the edits applied, a start delay included), which
// for a track that starts with the movie is what ffprobe reports; the media's own length where the file
// has no track header to say so.
double Seconds(const TrackSummary& t) {
    // Each length is divided by its own timescale: 5000 presented units at 1000 per second are 5
    // s. A timescale of zero is never divided by, and if both are zero the track counts as 0 s.
    if (t.movieTimescale != 0) return static_cast<double>(t.presented) / t.movieTimescale;
    return t.timescale != 0 ? static_cast<double>(t.duration) / t.timescale : 0.0;
}

// The result is cut at 127 characters, which is enough for the few numbers formatted here but not
// for a path. The values pass through C varargs, so their types must match the format.
std::string Format(const char* format, auto... values) {
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

}  // namespace

std::string FpsText(std::int64_t frameDuration) {
    // Also keeps the JSON valid, where this text stands unquoted as a number.
    if (frameDuration <= 0) return "0";
    // 400000 gives "25.000", then "25." and "25"; 333667 gives "29.970" and then "29.97". The
    // point is always there to stop the stripping of zeros, so "30.000" cannot shrink to "3".
    std::string s = Format("%.3f", 1e7 / static_cast<double>(frameDuration));
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

std::vector<std::string> InputsWithoutTrack(const FileSummary& summary,
                                            const std::vector<std::unique_ptr<MuxInput>>& inputs) {
    std::vector<bool> matched(inputs.size(), false);
    for (std::size_t i = 0; i < summary.tracks.size(); ++i) {
        // Matches are marked by pointer, so several tracks paired with one input mark it once, and
        // a null match marks none.
        const MuxInput* in = SourceOf(summary.tracks[i], i, inputs);
        for (std::size_t k = 0; k < inputs.size(); ++k)
            if (inputs[k].get() == in) matched[k] = true;
    }
    std::vector<std::string> missing;
    for (std::size_t k = 0; k < inputs.size(); ++k)
        if (!matched[k]) missing.push_back(inputs[k]->path);
    return missing;
}

double PlayedSeconds(const FileSummary& summary) {
    double longest = 0;
    for (const TrackSummary& t : summary.tracks) longest = std::max(longest, Seconds(t));
    return longest;
}

void PrintSummary(std::FILE* out, const std::string& path, const std::string& type,
                  const FileSummary& summary, const std::vector<std::unique_ptr<MuxInput>>& inputs) {
    std::fprintf(out, "%s: %s file (brand %s), %s bytes, movie header %s\n", path.c_str(), type.c_str(),
                 FourccText(summary.majorBrand).c_str(), Grouped(summary.fileSize).c_str(),
                 summary.headerFirst ? "at the front" : "at the end");
    // Cells of each track row; numbers (the last three columns) are aligned right.
    constexpr std::size_t kColumns = 7;
    // The rows are collected before anything is printed, since a column's width is known only
    // after its last cell.
    std::vector<std::array<std::string, kColumns>> rows;
    for (std::size_t i = 0; i < summary.tracks.size(); ++i) {
        const TrackSummary& t = summary.tracks[i];
        std::string detail;
        if (const MuxInput* in = SourceOf(t, i, inputs)) {
            const EsTrackInfo& info = in->stream.info;
            detail =
                std::string(EsFormatName(info.format)) + " " +
                (in->video ? Format("%ux%u ", info.width, info.height) + FpsText(info.frameDuration) + " fps"
                           : Format("%u Hz %u ch", info.sampleRate, info.channels));
        }
        rows.push_back({"track " + std::to_string(i + 1), KindOf(t), FourccText(t.sampleEntry), detail,
                        Format("%.3f s", Seconds(t)), Grouped(t.samples) + " samples",
                        Grouped(t.bytes) + " bytes"});
    }
    std::array<std::size_t, kColumns> width{};
    for (const auto& row : rows)
        for (std::size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], row[c].size());
    for (const auto& row : rows) {
        static constexpr const char* kBefore[kColumns] = {"  ", "  ", " ", "  ", "  ", " ", " "};
        std::string line;
        for (std::size_t c = 0; c < kColumns; ++c) {
            // The width is the maximum over these same cells, so the subtraction cannot wrap below
            // zero.
            const std::string pad(width[c] - row[c].size(), ' ');
            line += kBefore[c] + (c >= 4 ? pad + row[c] : row[c] + pad);
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
    if (summary.tracks.size() < inputs.size())
        std::fprintf(out, "  (%zu of %zu inputs have no track in the file)\n",
                     inputs.size() - summary.tracks.size(), inputs.size());
}

void PrintSummaryJson(std::FILE* out, const std::string& path, const std::string& type,
                      const FileSummary& summary, const std::vector<std::unique_ptr<MuxInput>>& inputs,
                      std::int64_t continueCut) {
    // The document is written in pieces: the object and its track array opened here are closed
    // after the loop. String values have no quotes in the format, so JsonText has to supply them.
    std::fprintf(out,
                 "{\"file\":%s,\"type\":%s,\"brand\":%s,\"bytes\":%" PRIu64
                 ",\"layout\":{\"movie_header\":%s,\"moov_offset\":%" PRIu64 ",\"mdat_offset\":%" PRIu64
                 "},\"tracks\":[",
                 JsonText(path).c_str(), JsonText(type).c_str(),
                 JsonText(FourccText(summary.majorBrand)).c_str(), summary.fileSize,
                 summary.headerFirst ? "\"front\"" : "\"end\"", summary.moovOffset, summary.mdatOffset);
    for (std::size_t i = 0; i < summary.tracks.size(); ++i) {
        const TrackSummary& t = summary.tracks[i];
        std::fprintf(
            out,
            "%s\n{\"track\":%zu,\"kind\":\"%s\",\"sample_entry\":%s,\"timescale\":%u,\"duration\":%" PRIu64
            ",\"seconds\":%.3f,\"samples\":%u,\"bytes\":%" PRIu64,
            i ? "," : "", i + 1, KindOf(t), JsonText(FourccText(t.sampleEntry)).c_str(), t.timescale,
            t.duration, Seconds(t), t.samples, t.bytes);
        // These keys appear only for a track with a matching input, so a reader of the JSON must
        // treat them as optional.
        if (const MuxInput* in = SourceOf(t, i, inputs)) {
            const EsTrackInfo& info = in->stream.info;
            std::fprintf(out, ",\"input\":%s,\"codec\":%s", JsonText(in->path).c_str(),
                         JsonText(EsFormatName(info.format)).c_str());
            if (in->video) {
                std::fprintf(out, ",\"width\":%u,\"height\":%u,\"fps\":%s", info.width, info.height,
                             FpsText(info.frameDuration).c_str());
            } else {
                std::fprintf(out, ",\"sample_rate\":%u,\"channels\":%u", info.sampleRate, info.channels);
            }
        }
        std::fputc('}', out);
    }
    // The sizes are unsigned, so they are compared before subtracting; more tracks than inputs
    // gives 0.
    std::fprintf(out, "],\"inputs_without_track\":%zu",
                 inputs.size() > summary.tracks.size() ? inputs.size() - summary.tracks.size() : 0);
    // Seven decimals keep each 100 ns unit: 15000001 is written as 1.5000001. A cut at 0 is still
    // written; only a negative value omits the key.
    if (continueCut >= 0) std::fprintf(out, ",\"continue_cut\":%.7f", static_cast<double>(continueCut) / 1e7);
    std::fputs("}\n", out);
}
