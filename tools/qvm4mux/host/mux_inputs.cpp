#include "host/mux_inputs.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "es/container_detect.h"
#include "host/container_inputs.h"
#include "host/es_source.h"
#include "host/flavour_rules.h"
#include "host/input_file.h"
#include "host/read_ahead.h"
#include "host/replay_source.h"
#include "host/source_media_type.h"
#include "host/stop_request.h"

namespace {

constexpr const char* kKnownFormats =
    "H.264, HEVC, MPEG-4 Visual, AAC (ADTS), AC-3, MPEG audio, AMR-NB, WAV or AIFF";

constexpr const char* kNoReadAhead = "not enough memory or threads to read it";

// The smallest mesh the filter takes.
constexpr std::size_t kSmallestMesh = 9;

// Divides by 1048576, so 1572864 bytes give "1.5 MiB". Even the largest 64-bit count has 14 digits
// before the point and fits the buffer.
std::string Mib(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    return text;
}

bool LoadOne(const MuxOptions& options, MuxInput* in, std::vector<std::unique_ptr<MuxInput>>* made,
             std::vector<std::string>* warnings, std::string* error) {
    const std::string& path = in->path;
    InputFile& file = *in->file;
    // A file is read ahead, at its blocks' offsets, while it is scanned. A stream is not: a scan that ends
    // early must not wait for its writer's next bytes.
    std::unique_ptr<ReadAhead> ahead;
    if (!file.IsStream()) {
        ahead = ReadAhead::Start(file);
        if (!ahead) {
            *error = path + ": " + kNoReadAhead;
            return false;
        }
    }
    ByteWindow window(ahead ? static_cast<ByteSource&>(*ahead) : file);
    std::size_t held = 0;
    const std::uint8_t* first = window.Span(0, &held, kDetectBytes);
    if (held == 0) {
        if (ahead) ahead->Finish();
        *error = path + ": " + (file.Failed() ? file.Error() : "empty file");
        return false;
    }
    const std::vector<std::uint8_t> head(first, first + std::min(held, kDetectBytes));
    if (const char* container = ContainerName(head); container != nullptr) {
        // The container is read at offsets: a stream's copy is completed first.
        const std::uint64_t size = file.IsStream() ? window.Size() : file.SizeKnownAhead();
        if (ahead) ahead->Finish();
        if (file.Failed()) {
            *error = path + ": " + file.Error();
            return false;
        }
        return LoadContainer(options, container, *in, size, made, warnings, error);
    }
    in->stream.info.format = DetectEsFormat(head, path);
    if (in->stream.info.format == EsFormat::Unknown) {
        *error = path + ": unknown format (not " + kKnownFormats + ")";
        return false;
    }
    EsOptions es;
    es.fps = options.fps;
    StreamMeter meter(kLargestFrame);
    const EsResult result = ReadEsFrames(window, in->stream, es, meter);
    if (ahead) ahead->Finish();
    if (!result.warning.empty()) warnings->push_back(path + ": " + result.warning);
    if (file.Failed()) {
        *error = path + ": " + file.Error();
        return false;
    }
    if (!result.ok) {
        *error =
            path + ": " +
            (result.error.empty() ? "cannot be read as " + std::string(EsFormatName(in->stream.info.format))
                                  : result.error);
        return false;
    }
    in->summary = meter.Summary();
    if (!in->stream.timing.exact) {
        // The first scan stamped some pictures before the stream's frame rate was known: measure again.
        ReplaySource again(file, in->stream.size);
        const std::unique_ptr<ReadAhead> replayAhead = ReadAhead::Start(again);
        if (!replayAhead) {
            *error = path + ": " + kNoReadAhead;
            return false;
        }
        ByteWindow replay(*replayAhead);
        StreamMeter remeter(kLargestFrame);
        if (!ReplayEsFrames(replay, in->stream, remeter)) {
            *error = path + ": " + (replayAhead->Failed() ? "read failed" : "changed while it was read");
            return false;
        }
        in->summary = remeter.Summary();
    }
    return CompleteInput(options, in, error);
}

// Reads the whole file and drops the bytes; what counts is that it can be read and is long enough.
// With a smallest size of 9, a file of 5 bytes is reported as "shorter than 9 bytes", and one of 0
// bytes as empty.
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

bool CompleteInput(const MuxOptions& options, MuxInput* in, std::string* error) {
    const std::string& path = in->path;
    const StreamSummary& summary = in->summary;
    if (summary.frames == 0) {
        *error = path + ": empty " + EsFormatName(in->stream.info.format) + " stream (no frames)";
        return false;
    }
    if (summary.oversized != 0) {
        *error = path + ": frame " + std::to_string(summary.oversized) + " (byte " +
                 std::to_string(summary.oversizedOffset) + ") holds " + Mib(summary.oversizedSize) +
                 "; a frame may hold at most " + Mib(kLargestFrame);
        return false;
    }
    if (std::string refusal = FlavourRefusal(options.fileTypeFlag, in->stream.info.format);
        !refusal.empty()) {
        *error = path + ": " + refusal;
        return false;
    }
    // The spatial-audio record is written beside AAC; a player lays out the decoded channels by it.
    if (options.spatialAudio && in->stream.info.format == EsFormat::Aac &&
        options.spatialAudio->channelCount != in->stream.info.channels) {
        const std::uint32_t has = in->stream.info.channels;
        *error = path +
                 ": --spatial-audio has channels=" + std::to_string(options.spatialAudio->channelCount) +
                 ", but the stream has " + std::to_string(has) + (has == 1 ? " channel" : " channels");
        return false;
    }
    in->video = IsVideoFormat(in->stream.info.format);
    if (!SourceMediaType(in->stream.info, summary.rates, &in->type)) {
        *error = path + ": no media type for " + EsFormatName(in->stream.info.format);
        return false;
    }
    AdjustTypeForContinue(options.resume, &in->type);
    return true;
}

bool LoadInputs(const MuxOptions& options, Progress& progress,
                const std::function<void(const std::string&)>& notice,
                std::vector<std::unique_ptr<MuxInput>>* inputs, std::vector<std::string>* warnings,
                std::string* error) {
    inputs->clear();
    if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1) {
        *error = "standard input (-) can be only one of the inputs";
        return false;
    }
    std::vector<std::unique_ptr<MuxInput>> opened;
    std::uint64_t total = 0;
    bool sized = true;
    for (const std::string& path : options.inputs) {
        auto in = std::make_unique<MuxInput>();
        in->path = path == "-" ? "standard input" : path;
        std::string why;
        in->file = InputFile::Open(
            path, [&notice, name = in->path](const std::string& what) { notice(name + ": " + what); }, &why);
        if (!in->file) {
            *error = in->path + ": " + why;
            return false;
        }
        total += in->file->SizeKnownAhead();
        sized = sized && in->file->SizeKnownAhead() > 0;
        opened.push_back(std::move(in));
    }
    // The inputs are read side by side: two pipes filled by one writer in turn are both drained.
    struct Outcome {
        bool ok = false;
        std::vector<std::string> warnings;
        std::string error;
        std::vector<std::unique_ptr<MuxInput>> made;  // a container's streams, which stand for its input
    };
    std::vector<Outcome> outcomes(opened.size());
    // The wait ends the moment the last reader does, or a request comes, or a progress report is due.
    const std::unique_ptr<void, decltype(&CloseHandle)> finished(CreateEventW(nullptr, TRUE, FALSE, nullptr),
                                                                 &CloseHandle);
    if (!finished) {
        *error = "cannot create an event";
        return false;
    }
    std::atomic<std::size_t> running = opened.size();
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < opened.size(); ++i) {
        readers.emplace_back([&, i] {
            outcomes[i].ok = LoadOne(options, opened[i].get(), &outcomes[i].made, &outcomes[i].warnings,
                                     &outcomes[i].error);
            if (--running == 0) SetEvent(finished.get());
        });
    }
    const auto report = [&] {
        std::uint64_t done = 0;
        for (const auto& in : opened) done += in->file->BytesRead();
        progress.Reading(done, sized ? total : 0);
    };
    // A request while pipes are read ends them: what their producers sent is muxed (a Ctrl-C at the
    // terminal ends the producers as well). With nothing sent, or only files to read, the run ends.
    const auto sentFromPipes = [&] {
        std::uint64_t sent = 0;
        for (const auto& in : opened)
            if (in->file->IsStream()) sent += in->file->BytesRead();
        return sent > 0;
    };
    const auto stopReading = [] {
        // Nothing is written yet and the copies of streams have no names: nothing to clean up.
        std::fprintf(stderr, "qvm4mux: stopped while reading the inputs; nothing was written\n");
        std::fflush(stderr);
        std::_Exit(StoppedStatus());
    };
    while (running != 0) {
        // Once a request has ended the pipes, only the readers' end is waited for.
        const bool stop = StopRequested();
        if (stop && !sentFromPipes()) stopReading();
        report();
        const HANDLE wakes[] = {finished.get(), StopEvent()};
        const auto due = progress.UntilDue();
        WaitForMultipleObjects(stop ? 1 : 2, wakes, FALSE, due ? static_cast<DWORD>(due->count()) : INFINITE);
    }
    for (std::thread& t : readers) t.join();
    report();
    if (InputsEndRequested()) {
        if (!sentFromPipes()) stopReading();
        TakeStopAsEndOfInputs();
    }
    for (std::size_t i = 0; i < opened.size(); ++i) {
        for (const std::string& w : outcomes[i].warnings) warnings->push_back(w);
        if (!outcomes[i].ok) {
            *error = outcomes[i].error;
            return false;
        }
    }
    std::vector<std::unique_ptr<MuxInput>> taken;
    for (std::size_t i = 0; i < opened.size(); ++i) {
        if (outcomes[i].made.empty()) taken.push_back(std::move(opened[i]));
        for (auto& in : outcomes[i].made) taken.push_back(std::move(in));
    }
    // A stream a container gives by default yields to another input of its kind: a container's video
    // beside a separate audio file keeps that audio.
    const auto beside = [&](const MuxInput& in) {
        return std::any_of(taken.begin(), taken.end(), [&](const auto& other) {
            return other && other.get() != &in && other->video == in.video && !other->chosen;
        });
    };
    for (auto& in : taken) {
        if (in->chosen && beside(*in)) {
            warnings->push_back(in->path + ": left out, as another input gives the " +
                                (in->video ? "video" : "audio"));
            in.reset();
        }
    }
    for (auto& in : taken) {
        if (!in) continue;
        for (const auto& earlier : *inputs) {
            if (earlier->video == in->video) {
                *error = in->path + ": a second " + (in->video ? "video" : "audio") + " input (" +
                         earlier->path + " is " + (in->video ? "video" : "audio") + " already)";
                return false;
            }
        }
        inputs->push_back(std::move(in));
    }
    // The record describes the channels of an AAC stream and the muxer writes it only beside one.
    if (options.spatialAudio) {
        const auto audio =
            std::find_if(inputs->begin(), inputs->end(), [](const auto& in) { return !in->video; });
        if (audio == inputs->end()) {
            *error = "--spatial-audio describes an AAC stream, and there is no audio input";
            return false;
        }
        if ((*audio)->stream.info.format != EsFormat::Aac) {
            *error = (*audio)->path + ": --spatial-audio describes an AAC stream, not " +
                     EsFormatName((*audio)->stream.info.format);
            return false;
        }
    }
    return true;
}

// An empty name means the option was not given. The checks stop at the first file that fails, so
// *error describes one problem.
bool CheckSideFiles(const MuxOptions& options, std::string* error) {
    if (!options.payload.empty() && !CheckReadable("--payload", options.payload, 1, error)) return false;
    if (!options.meshFile.empty() &&
        !CheckReadable("--spherical mesh", options.meshFile, kSmallestMesh, error))
        return false;
    return true;
}
