// qvm4mux: multiplexes elementary streams into an MP4-family file with the Quorvelan MPEG-4 Muxer filter,
// driving it through DirectShow as an application would.
#include <cstdio>
#include <string>
#include <vector>

#include "host/box_dump.h"
#include "host/continue_report.h"
#include "host/file_summary.h"
#include "host/mux_graph.h"
#include "host/mux_inputs.h"
#include "host/mux_options.h"
#include "host/summary_print.h"
#include "host/wide_text.h"

#ifndef _WIN32
#include "platform/base/class_factory.h"
#endif

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "qvm4mux: %s\n", message.c_str());
    return 1;
}

int Run(int argc, const char* const* argv) {
    if (argc == 3 && std::string(argv[1]) == "dump") return DumpBoxes(argv[2], stdout, stderr);
    MuxOptions options;
    const int parsed = ParseMuxOptions(argc, argv, &options);
    if (parsed >= 0) return parsed;

    std::vector<std::unique_ptr<MuxInput>> inputs;
    std::vector<std::string> warnings;
    std::string error;
    const bool loaded = LoadInputs(options, &inputs, &warnings, &error);
    if (!options.quiet)
        for (const std::string& w : warnings) std::fprintf(stderr, "qvm4mux: warning: %s\n", w.c_str());
    if (!loaded) return Fail(error);
    if (!CheckSideFiles(options, &error)) return Fail(error);
    if (const std::string problem = ContinueTargetProblem(options); !problem.empty()) return Fail(problem);

#ifndef _WIN32
    // Natively the filter is linked in: its classes become creatable as a registered server's would be.
    if (FAILED(RegisterModuleClassesInProcess())) return Fail("cannot register the muxer's classes");
#endif
    const MuxRunResult result = RunMuxGraph(options, inputs);
    if (!result.ok) {
        return Fail(result.error + (result.fileKept && !result.complete
                                        ? " (the partial file " + options.output + " is kept)"
                                        : ""));
    }
    if (options.quiet) return 0;
    FileSummary summary;
    if (!ReadFileSummary(options.output, &summary, &error)) return Fail(options.output + ": " + error);
    PrintSummary(stdout, options.output, options.type, summary, inputs);
    return 0;
}

}  // namespace

#ifdef _WIN32
// Wide arguments, so that paths outside the ANSI code page reach the program intact.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> text;
    for (int i = 0; i < argc; ++i) text.push_back(Utf8FromWide(argv[i]));
    std::vector<const char*> args;
    for (const std::string& t : text) args.push_back(t.c_str());
    return Run(argc, args.data());
}
#else
int main(int argc, char** argv) {
    return Run(argc, argv);
}
#endif
