/*
 * Turns the command line into a filled MuxOptions, or into an exit status when the run should not
 * start. Plain values are bound to fields of the caller's struct and written during the parse.
 * Values with their own syntax (languages, dates, tags, bit rates, spatial records) go to local
 * strings first and are converted afterwards, so their errors can name the option. Checks that
 * span several options run after the parse, and notes for the user are collected in the struct
 * instead of being printed. The help text and its formatter live here too, since they must agree
 * with the options registered.
 */
#include "host/mux_options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <map>

#include "es/video_timing.h"
#include "host/flavour_rules.h"
#include "host/help_format.h"
#include "host/wide_text.h"

#ifndef QVM4MUX_VERSION
#error "QVM4MUX_VERSION comes from the build"
#endif

namespace {

// The keys must stay the same six names as the IsMember list of --type. The lookup after the parse
// uses at(), which throws for a name missing here, and it stands outside the try block.
const std::map<std::string, DWORD> kFileTypes = {
    {"3gpp", M4MuxFileType3gpp}, {"psp", M4MuxFileTypePsp},     {"mp4", M4MuxFileTypeMp4},
    {"ipod", M4MuxFileTypeIpod}, {"xavcs", M4MuxFileTypeXavcS}, {"360", M4MuxFileType360},
};

// Returns 2, the usage-error status that the help's footer promises, so a caller can print the
// message and leave in one return statement.
int UsageError(const std::string& what) {
    std::fprintf(stderr, "qvm4mux: %s (see qvm4mux --help)\n", what.c_str());
    return 2;
}

// The help's sections, in the order they are listed.
constexpr const char* kGeneral = "General";
constexpr const char* kOutput = "Output";
constexpr const char* kInput = "Input";
constexpr const char* kMetadata = "Metadata";
constexpr const char* kSpatial = "360 video and spatial audio";
constexpr const char* kRecording = "Recording and continuation";
constexpr const char* kSwitches = "Filter switches";

// A raw string: line breaks and quotes appear as typed, and a closing parenthesis directly
// followed by a double quote would end it early. The exit statuses and type names in it are plain
// text, to be kept in step with the code by hand.
constexpr const char* kFooter =
    R"(Inputs are recognised by their content: H.264 or HEVC (Annex B byte streams),
MPEG-4 Visual; AAC (ADTS), AC-3, MPEG-1/2 audio layers I-III, AMR-NB (.amr storage format),
PCM in WAV or AIFF; or a container file (MP4, QuickTime, Matroska, MPEG-TS/M2TS, MPEG-PS, AVI,
FLV, Ogg, ASF) whose main video and first audio are taken. One video and one audio input at the
most.

Without --type the output's extension chooses the type: .3gp and .3g2 give 3gpp, .mp4, .m4v and
.m4a give mp4.

Examples:
  qvm4mux -o movie.mp4 video.264 audio.aac
  qvm4mux -o movie.mp4 --audio 2 camera.mts
  qvm4mux -o clip.3gp video.m4v speech.amr
  qvm4mux --type psp --description "Holiday" -o psp.mp4 video.264 audio.aac
  qvm4mux --tag title=Crossing --rotation 90 -o phone.mp4 video.265 audio.ac3
  qvm4mux --realtime --side-file rec.side -o live.mp4 camera.264 mic.aac
  qvm4mux --recover rec.side -o live.mp4 camera_rest.264 mic_rest.aac
  qvm4mux --realtime --robust -o live.mp4 camera.264 mic.aac
  qvm4mux recover live.mp4
  qvm4mux recover live.mp4 --side-file rec.side
  qvm4mux dump --json movie.mp4

qvm4mux dump [--full] [--json] FILE prints the box tree of FILE (qvm4mux dump --help).
qvm4mux recover [--side-file SIDE] [--json] FILE finishes in place a recording made with --robust,
or from its side file one made with --side-file, that was cut off (qvm4mux recover --help).
qvm4mux probe FILE lists the streams of a container and which of them are taken.

An OUTPUT that exists is replaced; a run at a terminal asks first (-y replaces it, -n refuses
it). OUTPUT is a regular file: its header is written after the media, so standard output, a pipe,
a terminal or a device is refused.

Ctrl-C, SIGTERM and SIGHUP stop the run: the file written so far is finished and kept. While inputs
are read from pipes, they end the pipes instead, and what was sent is muxed. A second one before the
file is finished ends the program at once, leaving the file unfinished. SIGPIPE is ignored: a reader
of --progress or of the summary that goes away does not end the run.

Environment:
  QVM_SYSTEM_TIME   The clock the file's times come from: seconds since 1970-01-01 UTC, or
                    YYYY-MM-DDThh:mm:ss UTC; for files that are the same byte for byte
  QVM_REGISTRY      Linux: the .reg file that holds the filter's settings
  TMPDIR            Where copies of inputs read from pipes are kept during the run (Windows:
                    TMP or TEMP)

Exit status: 0 the file was written and read back, 1 an input, the output or the run failed (also
when the file holds no track of an input, or a second stop request left it unfinished), 2 usage
error, 128 + the signal's number when a stop request ended the run and the file written so far was
finished: 130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP.
)";

// The usage lines of the program and its dump command.
class Formatter : public HelpFormatter {
  public:
    // Written by hand because dump, recover and probe are not registered as subcommands on the
    // CLI::App below, so the library cannot list them. Both arguments are ignored.
    std::string make_usage(const CLI::App*, std::string) const override {
        return "Usage: qvm4mux [OPTIONS] -o OUTPUT INPUT [INPUT]\n"
               "       qvm4mux dump [--full] [--json] FILE\n"
               "       qvm4mux recover [--side-file SIDE [--type TYPE]] [--json] FILE\n"
               "       qvm4mux probe FILE\n";
    }
    // A flag's value when given bare ("--robust{2}") is said in its description, not in its name.
    std::string make_option_name(const CLI::Option* opt, bool positional) const override {
        // The library's name for a flag with a bare value still carries that value in braces. For
        // "--robust{2}" the brace is at 8 and its partner at 10, so 10 - 8 + 1 = 3 characters go
        // and "--robust" is left. Only the first pair of braces is removed.
        std::string name = CLI::Formatter::make_option_name(opt, positional);
        if (const auto brace = name.find('{'); brace != std::string::npos)
            name.erase(brace, name.find('}', brace) - brace + 1);
        return name;
    }
};

}  // namespace

// Returns -1 when the run should go on, 0 after help or version was printed, and 2 after a usage
// error was reported. On a return other than -1, *o may be partly filled, as the parse writes into
// it directly. Fields whose options are absent keep the values the caller passed in, apart from
// those derived after the parse.
int ParseMuxOptions(int argc, const char* const* argv, MuxOptions* o) {
    CLI::App app{
        "Multiplexes one video and/or one audio elementary stream into an MP4-family file through "
        "the Quorvelan MPEG-4 Muxer filter.",
        "qvm4mux"};
    // Options are GNU style on every system: a leading "/" is a path (as Wine passes Unix paths), never
    // an option.
    app.allow_windows_style_options(false);
    auto formatter = std::make_shared<Formatter>();
    formatter->column_width(34);
    app.formatter(formatter);
    app.set_help_flag("-h,--help", "Print this help and exit")->group(kGeneral);
    app.set_version_flag("-V,--version", std::string("qvm4mux ") + QVM4MUX_VERSION)->group(kGeneral);

    app.add_option("-o,--output", o->output, "The file to write")->type_name("OUTPUT")->group(kOutput);
    // The option pointer is kept because o->type alone cannot tell a default from the same value
    // typed by the user; count() can. The same pattern serves the other pointers kept below.
    auto* typeOpt =
        app.add_option("--type", o->type, "File type (default: from OUTPUT's extension, else mp4)")
            ->check(CLI::IsMember({"3gpp", "psp", "mp4", "ipod", "xavcs", "360"}))
            ->type_name("3gpp|psp|mp4|ipod|xavcs|360")
            ->group(kOutput);
    // Kept so that --overwrite can exclude it: giving both -n and -y is a parse error and ends
    // with status 2.
    auto* noOverwrite =
        app.add_flag("-n,--no-overwrite", o->noOverwrite, "Refuse an OUTPUT that exists")->group(kOutput);
    app.add_flag("-y,--overwrite", o->overwrite,
                 "Replace an OUTPUT that exists without asking (asked only at a terminal)")
        ->excludes(noOverwrite)
        ->group(kOutput);
    app.add_flag("-q,--quiet", o->quiet, "Print nothing but errors (every check still runs)")->group(kOutput);
    app.add_flag("--json", o->json, "Print the summary of the written file as JSON")->group(kOutput);
    app.add_option("--progress", o->progress, "Write key=value progress to FILE (- for standard output)")
        ->type_name("FILE")
        ->group(kOutput);
    app.add_flag("--sync", o->sync, "Sync the output to disk before exiting (always with --realtime, --side-file)")
        ->group(kOutput);
    // The default shown in the help is read from o->mpegAudioEntry at this point, so the field
    // must already hold its default when the option is registered.
    app.add_option("--mpeg-audio-entry", o->mpegAudioEntry,
                   "MP3/MP2 sample entry: standard (mp4a, plays everywhere) or legacy (m1l2/m2l2)")
        ->check(CLI::IsMember({"standard", "legacy"}))
        ->type_name("standard|legacy")
        ->capture_default_str()
        ->group(kOutput);
    app.add_flag("--reserve-header", o->reserveHeader, "Reserve room for the movie header before the media")
        ->group(kOutput);
    // The braces give the value of a bare --robust, here 2 seconds. Another value must be
    // attached, as in --robust=5; in "--robust 5" the 5 would be taken as an INPUT. The range
    // starts at 1, so a given flag always passes the test for more than 0 after the parse.
    app.add_flag("--robust{2}", o->robustSeconds,
                 "Keep the reserved header current while recording, at most every SECONDS (default 2): "
                 "the file plays to its last refresh whatever stops the run; implies --reserve-header")
        ->check(CLI::Range(1, 86400))
        ->type_name("[=SECONDS]")
        ->group(kOutput);
    // Held in seconds until the parse is over, then stored in 100 ns units. The lower bound,
    // 0.0000001 s, is exactly one such unit, so an accepted value cannot round to 0; the upper
    // bound becomes 1e16, well inside a LONGLONG.
    double expected = 0;
    auto* expectedOpt =
        app.add_option("--expected-duration", expected, "Seconds of media the reserved header must describe")
            ->check(CLI::Range(0.0000001, 1e9))
            ->type_name("SECONDS")
            ->group(kOutput);

    // Not marked as required and not limited to two, so that a missing or third input reaches the
    // checks after the parse and gets their clearer messages.
    app.add_option("INPUT", o->inputs, "One or two elementary streams (one video, one audio)")
        ->type_name("")
        ->group(kInput);
    app.add_option("--fps", o->fps, "Frame rate of the video; replaces the rate a stream states")
        ->check(CLI::Range(kLeastFps, kMostFps))
        ->type_name("RATE")
        ->group(kInput);
    app.add_option("--video", o->videoStream, "The stream of a container taken as video (qvm4mux probe)")
        ->check(CLI::NonNegativeNumber)
        ->type_name("N")
        ->group(kInput);
    app.add_option("--audio", o->audioStream, "The stream of a container taken as audio (qvm4mux probe)")
        ->check(CLI::NonNegativeNumber)
        ->type_name("N")
        ->group(kInput);

    DWORD rotation = 0;
    auto* rotationOpt =
        app.add_option("--rotation", rotation, "Display rotation of the video, degrees clockwise")
            ->check(CLI::IsMember({0, 90, 180, 270}))
            ->type_name("0|90|180|270")
            ->group(kMetadata);
    std::string languages;
    auto* languageOpt = app.add_option("--language", languages,
                                       "Track languages, ISO 639-2 codes (default eng); one code alone is "
                                       "every track's")
                            ->type_name("[video=]CODE,[audio=]CODE")
                            ->group(kMetadata);
    std::string creationTime;
    auto* creationTimeOpt =
        app.add_option("--creation-time", creationTime,
                       "Creation time of the headers, UTC \"YYYY/MM/DD hh:mm:ss\" or YYYY-MM-DDThh:mm:ss "
                       "(default: the start of the run)")
            ->type_name("DATE")
            ->group(kMetadata);
    std::vector<std::string> tags;
    // The option may be repeated, but each use takes one value. Without allow_extra_args(false) a
    // vector option would go on collecting arguments, and in "--tag title=A video.264" the input
    // would be read as a second tag.
    app.add_option("--tag", tags, "One tag; KEY: title, artist, album, year, genre, comment, track")
        ->allow_extra_args(false)
        ->type_name("KEY=VALUE")
        ->group(kMetadata);
    std::string description;
    auto* descriptionOpt = app.add_option("--description", description, "Description (psp files)")
                               ->type_name("DESCRIPTION")
                               ->group(kMetadata);
    std::string date;
    auto* dateOpt = app.add_option("--date", date, "Modification time \"YYYY/MM/DD hh:mm:ss\" (psp files)")
                        ->type_name("DATE")
                        ->group(kMetadata);
    std::string videoRate, audioRate;
    auto* videoRateOpt = app.add_option("--video-bitrate", videoRate, "Announced video bit rates, bit/s")
                             ->type_name("AVG[,MAX]")
                             ->group(kMetadata);
    auto* audioRateOpt = app.add_option("--audio-bitrate", audioRate, "Announced audio bit rates, bit/s")
                             ->type_name("AVG[,MAX]")
                             ->group(kMetadata);

    std::string spherical;
    auto* sphericalOpt =
        app.add_option("--spherical", spherical,
                       "Spherical video (360 files): projection=equirect|cubemap|mesh,"
                       "stereo=mono|left-right|top-bottom|custom,yaw=DEG,pitch=DEG,roll=DEG[,mesh=FILE]")
            ->type_name("KEY=VALUE,...")
            ->group(kSpatial);
    std::string spatial;
    auto* spatialOpt =
        app.add_option(
               "--spatial-audio", spatial,
               "Ambisonic audio: order=N,channels=N[,ordering=N,normalization=N,map=0:1:2:3]; order N is "
               "(N+1)^2 channels, as many as the AAC input has")
            ->type_name("KEY=VALUE,...")
            ->group(kSpatial);

    app.add_flag("--realtime", o->realtime, "Deliver samples at the pace of their time stamps")
        ->group(kRecording);
    AddContinueOptions(app, &o->resume);
    // Has to follow AddContinueOptions, which registers these names: get_option throws for a name
    // it does not know, and nothing here catches that.
    for (const char* name : {"--side-file", "--recover"}) app.get_option(name)->type_name("PATH");
    for (const char* name : {"--side-file", "--recover", "--append"}) app.get_option(name)->group(kRecording);

    app.add_flag("--uuid-box", o->uuidBox, "Write the vendor uuid box after the file-type box")
        ->group(kSwitches);
    app.add_flag("--camera-udta", o->cameraUdta, "Add the camera user-data box")->group(kSwitches);
    app.add_flag("--mp42-brand", o->mp42Brand, "Major brand mp42 instead of MSNV")->group(kSwitches);
    // Only the path is stored here. CheckSideFiles reads the file and refuses one that is missing
    // or empty.
    app.add_option("--payload", o->payload, "File whose bytes go into the video track's uuid box")
        ->type_name("FILE")
        ->group(kSwitches);
    app.add_flag("--no-frame-parser", o->noFrameParser, "Take every incoming sample whole")->group(kSwitches);
    app.add_flag("--run-gate", o->runGate, "Hold samples from Pause until the graph runs")->group(kSwitches);
    // This initial 2 never reaches *o: the value is copied only when --interleave was given, and
    // otherwise o->interleave is left as it was.
    DWORD interleave = 2;
    auto* interleaveOpt = app.add_option("--interleave", interleave,
                                         "Interleave mode for the header estimate: 0, 1 (control), 2 (full)")
                              ->check(CLI::IsMember({0, 1, 2}))
                              ->type_name("0|1|2")
                              ->group(kSwitches);
    app.footer(kFooter);

    // The order of the handlers matters: the help and version exceptions derive from ParseError,
    // so with that handler first, --help would be reported as a usage error with status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::printf("qvm4mux %s\n", QVM4MUX_VERSION);
        return 0;
    } catch (const CLI::ParseError& e) {
        return UsageError(e.what());
    }
    // Checked after the parse, so that an unknown option is reported before what is missing.
    if (o->output.empty()) return UsageError("no output: give -o OUTPUT");
    if (o->inputs.empty()) return UsageError("no input: give one video and/or one audio stream");
    // Only the number is checked here. Whether the two are of different kinds is known once they
    // are read, and LoadInputs refuses a second video or a second audio.
    if (o->inputs.size() > 2)
        return UsageError(std::to_string(o->inputs.size()) + " inputs: one video and one audio at the most");

    // Applied before the checks and warnings below, so that they see the header as reserved when
    // only --robust was given.
    if (o->robustSeconds > 0) o->reserveHeader = true;
    // Set before ChooseType, which receives nothing but o and could not otherwise know whether
    // --type was typed.
    o->typeGiven = typeOpt->count() > 0;
    if (std::string warning = ChooseType(o); !warning.empty()) o->warnings.push_back(warning);
    o->fileTypeFlag = kFileTypes.at(o->type);
    if (std::string e = CheckContinueOptions(*o); !e.empty()) return UsageError(e);
    // 2.5 seconds become 25000000 units. Rounding keeps a product that falls just below a whole
    // number from losing a unit, as a plain cast would cause.
    if (expectedOpt->count() > 0) o->expectedDuration = static_cast<LONGLONG>(std::llround(expected * 1e7));
    if (rotationOpt->count() > 0) o->rotation = rotation / 90;  // the filter takes quarter turns
    if (languageOpt->count() > 0) {
        if (std::string e = ParseLanguages(languages, &o->languages); !e.empty())
            return UsageError("--language: " + e);
    }
    if (creationTimeOpt->count() > 0) {
        if (std::string e = ParseCreationTime(creationTime, &o->creationTime); !e.empty())
            return UsageError("--creation-time: " + e);
    }
    if (interleaveOpt->count() > 0) o->interleave = interleave;
    if (!tags.empty()) {
        // All tags gather in one zeroed record, applied in command-line order. The first bad one
        // ends the run with its text in the message, before o->tags is set.
        M4MuxTagsRecord record{};
        for (const std::string& t : tags)
            if (std::string e = ApplyTag(t, &record); !e.empty()) return UsageError("--tag " + t + ": " + e);
        o->tags = record;
    }
    if (descriptionOpt->count() > 0) {
        // The limit counts UTF-16 units, not bytes or characters, so a character above U+FFFF
        // takes two. The longest text accepted is one unit short of kM4MuxTextUnits. The stored
        // description stays in its original encoding; the wide form serves only to measure it.
        if (WideFromUtf8(description).size() >= kM4MuxTextUnits)
            return UsageError("--description: longer than " + std::to_string(kM4MuxTextUnits - 1) +
                              " UTF-16 units");
        o->description = description;
    }
    if (dateOpt->count() > 0) {
        MuxDateTime dt{};
        if (std::string e = ParseDateTime(date, &dt); !e.empty()) return UsageError("--date: " + e);
        o->date = dt;
    }
    // One body handles both rates through pointers to the text and to the field it fills. The
    // braced list needs both tuples to have the same type, so the two bit-rate fields must share
    // theirs. An option not given leaves its field untouched.
    for (auto [opt, text, target, name] :
         {std::tuple{videoRateOpt, &videoRate, &o->videoBitrate, "--video-bitrate"},
          std::tuple{audioRateOpt, &audioRate, &o->audioBitrate, "--audio-bitrate"}}) {
        if (opt->count() == 0) continue;
        BitratePair pair;
        if (std::string e = ParseBitrate(*text, &pair); !e.empty())
            return UsageError(std::string(name) + ": " + e);
        *target = pair;
    }
    if (sphericalOpt->count() > 0) {
        M4MuxSphericalVideoRecord record{};
        // A mesh path goes straight into o->meshFile, apart from the record. CheckSideFiles later
        // takes a non-empty path as the sign that there is a mesh file to check.
        if (std::string e = ParseSpherical(spherical, &record, &o->meshFile); !e.empty())
            return UsageError("--spherical: " + e);
        o->spherical = record;
    }
    if (spatialOpt->count() > 0) {
        // Order 1, for example, means (1+1)^2 = 4 channels. The count can be compared with the
        // real stream only once the input has been read, which CompleteInput does for AAC.
        M4MuxSpatialAudioRecord record{};
        if (std::string e = ParseSpatialAudio(spatial, &record); !e.empty())
            return UsageError("--spatial-audio: " + e);
        o->spatialAudio = record;
    }
    // Comes last because the warnings are drawn from the whole of *o, which is complete only now.
    // They are added after any warning from ChooseType.
    for (std::string& warning : OptionWarnings(*o)) o->warnings.push_back(std::move(warning));
    return -1;
}
