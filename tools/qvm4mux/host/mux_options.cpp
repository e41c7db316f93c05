#include "host/mux_options.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <map>

#include "host/wide_text.h"

#ifndef QVM4MUX_VERSION
#error "QVM4MUX_VERSION comes from the build"
#endif

namespace {

const std::map<std::string, DWORD> kFileTypes = {
    {"3gpp", M4MuxFileType3gpp}, {"psp", M4MuxFileTypePsp},     {"mp4", M4MuxFileTypeMp4},
    {"ipod", M4MuxFileTypeIpod}, {"xavcs", M4MuxFileTypeXavcS}, {"360", M4MuxFileType360},
};

int UsageError(const std::string& what) {
    std::fprintf(stderr, "qvm4mux: %s (see qvm4mux --help)\n", what.c_str());
    return 2;
}

}  // namespace

int ParseMuxOptions(int argc, const char* const* argv, MuxOptions* o) {
    CLI::App app{
        "Multiplexes one video and/or one audio elementary stream into an MP4-family file through "
        "the Quorvelan MPEG-4 Muxer filter.",
        "qvm4mux"};
    // Options are GNU style on every system: a leading "/" is a path (as Wine passes Unix paths), never
    // an option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("qvm4mux ") + QVM4MUX_VERSION);
    app.get_formatter()->column_width(34);

    app.add_option("-o,--output", o->output, "The file to write")->required();
    app.add_option("inputs", o->inputs, "One or two elementary streams (one video, one audio)")
        ->required()
        ->expected(1, 2);
    app.add_option("--type", o->type, "File type: 3gpp, psp, mp4, ipod, xavcs, 360")
        ->check(CLI::IsMember({"3gpp", "psp", "mp4", "ipod", "xavcs", "360"}))
        ->capture_default_str();
    app.add_option("--fps", o->fps, "Frame rate of video whose stream carries no timing")
        ->check(CLI::Range(0.001, 1000.0));
    app.add_flag("--reserve-header", o->reserveHeader, "Reserve room for the movie header before the media");
    double expected = 0;
    auto* expectedOpt =
        app.add_option("--expected-duration", expected, "Seconds of media the reserved header must describe")
            ->check(CLI::Range(0.0000001, 1e9));
    DWORD rotation = 0;
    auto* rotationOpt =
        app.add_option("--rotation", rotation, "Display rotation of the video: 0, 90, 180, 270")
            ->check(CLI::IsMember({0, 90, 180, 270}));
    std::vector<std::string> tags;
    app.add_option("--tag", tags, "KEY=VALUE, KEY one of title, artist, album, year, genre, comment, track")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    std::string description;
    auto* descriptionOpt = app.add_option("--description", description, "Description (PSP files)");
    std::string date;
    auto* dateOpt = app.add_option("--date", date, "Modification time \"YYYY/MM/DD hh:mm:ss\" (PSP files)");
    std::string videoRate, audioRate;
    auto* videoRateOpt =
        app.add_option("--video-bitrate", videoRate, "AVG[,MAX] announced video bit rates, bit/s");
    auto* audioRateOpt =
        app.add_option("--audio-bitrate", audioRate, "AVG[,MAX] announced audio bit rates, bit/s");
    DWORD interleave = 2;
    auto* interleaveOpt = app.add_option("--interleave", interleave,
                                         "Interleave mode for the header estimate: 0, 1 (control), 2 (full)")
                              ->check(CLI::IsMember({0, 1, 2}));
    app.add_flag("--run-gate", o->runGate, "Hold samples from Pause until the graph runs");
    app.add_flag("--realtime", o->realtime, "Deliver samples at the pace of their time stamps");
    app.add_flag("--uuid-box", o->uuidBox, "Write the vendor uuid box after the file-type box");
    app.add_flag("--camera-udta", o->cameraUdta, "Add the camera user-data box");
    app.add_flag("--mp42-brand", o->mp42Brand, "Major brand mp42 instead of MSNV");
    app.add_option("--mpeg-audio-entry", o->mpegAudioEntry,
                   "MP3/MP2 sample entry: standard (mp4a, plays everywhere) or legacy (m1l2/m2l2)")
        ->check(CLI::IsMember({"standard", "legacy"}))
        ->capture_default_str();
    app.add_option("--payload", o->payload, "File whose bytes go into the video track's uuid box");
    app.add_flag("--no-frame-parser", o->noFrameParser, "Take every incoming sample whole");
    std::string spherical;
    auto* sphericalOpt = app.add_option(
        "--spherical", spherical,
        "projection=equirect|cubemap|mesh,stereo=mono|left-right|top-bottom|custom,yaw=DEG,pitch=DEG,roll=DEG"
        "[,mesh=FILE]");
    std::string spatial;
    auto* spatialOpt = app.add_option("--spatial-audio", spatial,
                                      "order=N,channels=N[,ordering=N,normalization=N,map=0:1:2:3]");
    app.add_flag("-q,--quiet", o->quiet, "No progress and no summary");
    AddContinueOptions(app, &o->resume);
    app.footer("qvm4mux dump FILE prints the box tree of FILE as the muxer's box reader reads it.");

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

    o->fileTypeFlag = kFileTypes.at(o->type);
    if (std::string e = CheckContinueOptions(*o); !e.empty()) return UsageError(e);
    if (expectedOpt->count() > 0) o->expectedDuration = static_cast<LONGLONG>(std::llround(expected * 1e7));
    if (rotationOpt->count() > 0) o->rotation = rotation;
    if (interleaveOpt->count() > 0) o->interleave = interleave;
    if (!tags.empty()) {
        M4MuxTagsRecord record{};
        for (const std::string& t : tags)
            if (std::string e = ApplyTag(t, &record); !e.empty()) return UsageError("--tag " + t + ": " + e);
        o->tags = record;
    }
    if (descriptionOpt->count() > 0) {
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
        if (std::string e = ParseSpherical(spherical, &record, &o->meshFile); !e.empty())
            return UsageError("--spherical: " + e);
        o->spherical = record;
    }
    if (spatialOpt->count() > 0) {
        M4MuxSpatialAudioRecord record{};
        if (std::string e = ParseSpatialAudio(spatial, &record); !e.empty())
            return UsageError("--spatial-audio: " + e);
        o->spatialAudio = record;
    }
    return -1;
}
