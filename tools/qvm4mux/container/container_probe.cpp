// qvm4mux probe FILE: the streams of a container, a line each, with what the muxer makes of them.
#include <string>

#include "container/container_demux.h"
#include "container/container_picks.h"
#include "es/container_detect.h"
#include "host/container_inputs.h"

namespace {

int Fail(std::FILE* err, const std::string& what) {
    std::fprintf(err, "qvm4mux: %s\n", what.c_str());
    return 1;
}

}  // namespace

int RunProbe(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    // The count is tested first, so argv[1] is read only when it is there. Help that was asked for
    // goes to `out` with 0; a wrong count sends the same text to `err` with 2.
    if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fprintf(argc == 2 ? out : err,
                     "Usage: qvm4mux probe FILE\n"
                     "Lists the streams of a container file, the number --video or --audio takes for each,\n"
                     "and which streams qvm4mux takes without them.\n");
        return argc == 2 ? 0 : 2;
    }
    const std::string path = argv[1];
    std::string why;
    std::unique_ptr<InputFile> file = InputFile::Open(
        path,
        [&](const std::string& what) { std::fprintf(err, "qvm4mux: %s: %s\n", path.c_str(), what.c_str()); },
        &why);
    if (!file) return Fail(err, path + ": " + why);
    ByteWindow window(*file);
    std::size_t held = 0;
    const std::uint8_t* first = window.Span(0, &held, kDetectBytes);
    // No bytes can mean a failed read or an empty file, and Failed() tells the two apart.
    if (held == 0) return Fail(err, path + ": " + (file->Failed() ? file->Error() : "empty file"));
    // The span can be shorter or longer than kDetectBytes, so the copy stops at the smaller of the
    // two counts.
    const std::vector<std::uint8_t> head(first, first + std::min(held, kDetectBytes));
    const char* container = ContainerName(head);
    if (container == nullptr) {
        // A file that is no container is still a valid answer: a recognised elementary stream is
        // reported with 0, and only an unknown format fails.
        const EsFormat format = DetectEsFormat(head, path);
        if (format == EsFormat::Unknown) return Fail(err, path + ": unknown format");
        std::fprintf(out, "%s: an elementary stream, %s\n", path.c_str(), EsFormatName(format));
        return 0;
    }
    const std::uint64_t size = file->IsStream() ? window.Size() : file->SizeKnownAhead();
    std::unique_ptr<ContainerDemux> demux = ContainerDemux::Open(*file, size, &why);
    if (!demux) return Fail(err, path + ": " + container + ": " + why);
    ContainerPicks picks;
    // With no stream named, the checks that can return false are not reached, so the result needs
    // no test.
    PickContainerStreams(demux->Streams(), demux->BestVideo(), std::nullopt, std::nullopt, &picks, &why);
    std::fprintf(out, "%s: %s (%s), %zu streams\n", path.c_str(), container, demux->FormatName().c_str(),
                 demux->Streams().size());
    for (const ContainerStream& s : demux->Streams()) {
        const bool taken = s.index == picks.video || s.index == picks.audio;
        // A refusal comes first. A video or audio stream with a known format can also be "left
        // out" here, yet --video or --audio with its number would take it.
        const std::string what = s.format == EsFormat::Unknown ? "left out: " + s.refusal
                                 : taken ? std::string(EsFormatName(s.format)) + ", taken"
                                         : std::string(EsFormatName(s.format)) + ", left out";
        std::fprintf(out, "  stream %d  %-5s  %-10s %-14s %s\n", s.index, ContainerKindName(s.kind),
                     s.codec.c_str(), s.kind == ContainerKind::Other ? "" : s.detail.c_str(), what.c_str());
    }
    return 0;
}
