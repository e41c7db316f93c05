// qvm4mux: multiplexes elementary streams into an MP4-family file with the Quorvelan MPEG-4 Muxer filter,
// driving it through DirectShow as an application would.
#include <cstdio>
#include <string>
#include <vector>

#include "host/box_dump.h"
#include "host/container_inputs.h"
#include "host/continue_options.h"
#include "host/continue_report.h"
#include "host/file_summary.h"
#include "host/flavour_rules.h"
#include "host/header_reserve.h"
#include "host/mux_graph.h"
#include "host/mux_inputs.h"
#include "host/mux_options.h"
#include "host/output_safety.h"
#include "host/progress.h"
#include "host/recover_command.h"
#include "host/stop_request.h"
#include "host/summary_print.h"
#include "host/wide_text.h"

#ifndef _WIN32
#include "platform/base/class_factory.h"
#endif

namespace {

// Returns the exit status so that a caller can report and leave in one statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "qvm4mux: %s\n", message.c_str());
    return 1;
}

// What a failed run left, as the file read back shows: a finished file, a partial one, or nothing.
std::string KeptText(const std::string& output, const MuxRunResult& result) {
    // The text is a suffix for an error message, so it is empty when there is nothing to add and
    // otherwise starts with its own space.
    if (!result.fileKept || result.complete) return {};
    FileSummary kept;
    std::string error;
    // A run can fail and still leave a file that reads back as finished. The reader's own error is
    // dropped, because the message already carries the run's.
    if (ReadFileSummary(output, &kept, &error)) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f s", PlayedSeconds(kept));
        return " (" + output + " is kept, finished: it plays " + seconds + ")";
    }
    std::uint64_t length = 0;
    return FileLength(output, &length) && length > 0 ? " (the partial file " + output + " is kept)" : "";
}

// Goes from the cheapest checks to the costliest: options and output refusals, then loading the
// inputs, then the checks that need them loaded, then the mux run. The result is judged by reading
// the written file back, not by the muxer's word alone.
int Run(int argc, const char* const* argv) {
    // A subcommand is recognised only as the first argument and gets the arguments from its own
    // name on, so that name takes the place of the program's.
    if (argc >= 2 && std::string(argv[1]) == "dump") return RunDump(argc - 1, argv + 1, stdout, stderr);
    if (argc >= 2 && std::string(argv[1]) == "recover") return RunRecover(argc - 1, argv + 1, stdout, stderr);
    if (argc >= 2 && std::string(argv[1]) == "probe") return RunProbe(argc - 1, argv + 1, stdout, stderr);
    MuxOptions options;
    // A negative result means go on; zero or more is the exit status to leave with.
    const int parsed = ParseMuxOptions(argc, argv, &options);
    if (parsed >= 0) return parsed;
    auto warn = [&](const std::string& w) {
        if (!options.quiet) std::fprintf(stderr, "qvm4mux: warning: %s\n", w.c_str());
    };
    // Printed only after the whole command line is parsed, so the quiet option holds wherever it
    // stood.
    for (const std::string& w : options.warnings) warn(w);
    // Both refusals come before the progress file is opened, since mode "wb" empties a file that
    // already exists.
    if (std::string refusal = OutputRefusal(options); !refusal.empty()) return Fail(refusal);
    if (std::string refusal = OverwriteRefusal(options); !refusal.empty()) return Fail(refusal);

    InstallStopHandlers(options.output);
    std::FILE* machine = nullptr;
    if (options.progress == "-") {
        machine = stdout;
    } else if (!options.progress.empty()) {
#ifdef _WIN32
        machine = _wfopen(WideFromUtf8(options.progress).c_str(), L"wb");
#else
        machine = std::fopen(options.progress.c_str(), "wb");
#endif
        if (machine == nullptr) return Fail(options.progress + ": cannot create (--progress)");
    }
    // Closes the progress file on every return below, but leaves stdout open. It is declared
    // before the Progress object that writes to the file, so it is destroyed after it and the file
    // outlives its user.
    struct Closer {
        std::FILE* f;
        ~Closer() {
            if (f != nullptr && f != stdout) std::fclose(f);
        }
    } closer{machine};
    Progress progress(!options.quiet, machine);

    std::vector<std::unique_ptr<MuxInput>> inputs;
    std::vector<std::string> warnings;
    std::string error;
    const bool loaded = LoadInputs(
        options, progress,
        [&](const std::string& notice) {
            if (!options.quiet) std::fprintf(stderr, "qvm4mux: %s\n", notice.c_str());
        },
        &inputs, &warnings, &error);
    // Shown before the outcome is looked at, so that warnings gathered by a failed load are not
    // lost.
    for (const std::string& w : warnings) warn(w);
    // The comma makes Finish run first, so the progress display has ended before the error is
    // printed; the value returned is Fail's.
    if (!loaded) return progress.Finish(), Fail(error);
    for (const std::string& w : StreamWarnings(options, inputs)) warn(w);
    if (!CheckSideFiles(options, &error)) return progress.Finish(), Fail(error);
    if (const std::string problem = ContinueTargetProblem(options); !problem.empty())
        return progress.Finish(), Fail(problem);
    if (const std::string refusal = ReserveRefusal(options, inputs); !refusal.empty())
        return progress.Finish(), Fail(refusal);
    if (const std::string notice = ReserveNotice(options, inputs); !notice.empty() && !options.quiet)
        std::fprintf(stderr, "qvm4mux: %s\n", notice.c_str());

#ifndef _WIN32
    // Natively the filter is linked in: its classes become creatable as a registered server's would be.
    if (FAILED(RegisterModuleClassesInProcess())) return Fail("cannot register the muxer's classes");
#endif
    const MuxRunResult result = RunMuxGraph(options, inputs, progress);
    progress.Finish(result.bytes, result.mediaTime);
    StopHandled();
    // A request that ended the inputs read from pipes stopped the run as well, though the muxer took
    // everything they sent.
    if (result.stopped || (result.ok && InputsEndRequested())) {
        // This branch is also reached with a successful result, when a stop request merely ended
        // the inputs, and then there is no error to print.
        if (!result.ok) std::fprintf(stderr, "qvm4mux: %s\n", result.error.c_str());
        if (result.fileKept || result.ok) {
            // What the file holds, read back: the muxer's media time runs ahead of a track it left out.
            FileSummary kept;
            if (!ReadFileSummary(options.output, &kept, &error)) {
                std::fprintf(stderr, "qvm4mux: stopped: %s was not finished: %s\n", options.output.c_str(),
                             error.c_str());
                // A status of its own, so a caller can tell a stop that left an unreadable file
                // from one whose file can be used.
                return kUnfinishedStatus;
            }
            if (kept.tracks.empty()) {
                std::fprintf(stderr, "qvm4mux: stopped: %s holds no track (%llu bytes)\n",
                             options.output.c_str(), static_cast<unsigned long long>(kept.fileSize));
            } else {
                std::fprintf(stderr, "qvm4mux: stopped: %s keeps the first %.3f s of media (%llu bytes)\n",
                             options.output.c_str(), PlayedSeconds(kept),
                             static_cast<unsigned long long>(kept.fileSize));
            }
        } else {
            std::fprintf(stderr, "qvm4mux: stopped before any media was written; %s was not kept\n",
                         options.output.c_str());
        }
        // A stopped run ends here, before the summary and the check for inputs without a track.
        return StoppedStatus();
    }
    if (!result.ok) {
        // A failed append leaves the finished file as it was.
        if (options.resume.append) return Fail(result.error + " (" + options.output + " is left as it was)");
        return Fail(result.error + KeptText(options.output, result));
    }
    // The written file is read back whether or not the summary is printed.
    FileSummary summary;
    // A file that cannot be read back fails the run even though the muxer reported success.
    if (!ReadFileSummary(options.output, &summary, &error)) return Fail(options.output + ": " + error);
    if (!options.quiet) {
        if (options.json) {
            PrintSummaryJson(stdout, options.output, options.type, summary, inputs, result.continueCut);
        } else {
            PrintSummary(stdout, options.output, options.type, summary, inputs);
        }
    }
    // The summary has been printed by now, but an input without a track still makes the exit
    // status 1, in quiet runs too.
    if (const std::vector<std::string> missing = InputsWithoutTrack(summary, inputs); !missing.empty()) {
        std::string names;
        for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
        // stdout may be buffered when it goes to a file or pipe; flushing it puts the summary
        // ahead of the message on stderr.
        std::fflush(stdout);
        return Fail(names + ": " + options.output + " holds no track of " +
                    (missing.size() == 1 ? "this input" : "these inputs"));
    }
    return 0;
}

}  // namespace

#ifdef _WIN32
// Wide arguments, so that paths outside the ANSI code page reach the program intact.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> text;
    for (int i = 0; i < argc; ++i) text.push_back(Utf8FromWide(argv[i]));
    std::vector<const char*> args;
    // Pointers are taken only once all the strings are in place: growing the vector moves them,
    // and a short string's characters may lie inside the string object itself.
    for (const std::string& t : text) args.push_back(t.c_str());
    // Unlike the system's argument array, this one has no null pointer at its end, so Run must go
    // by the count.
    return Run(argc, args.data());
}
#else
int main(int argc, char** argv) {
    return Run(argc, argv);
}
#endif
