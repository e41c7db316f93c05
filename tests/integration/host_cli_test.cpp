// The qvm4mux program as a user meets it: exit status 0 on success, 2 for a usage error, 1 for anything
// else, each failure one line naming the input and the problem, and no output file left by a run that
// failed before any media was written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/summary_print.h"
#include "iso/box_reader.h"
#include "support/qvm4mux_cli.h"

namespace {

namespace fs = std::filesystem;

// Most tests here build input files in the fixture's folder, run the program through a shell, and
// judge it by its exit status, its printed text and the file at out_. Tables of cases drive the
// larger tests, and their rows share out_, so a loop whose rows succeed either deletes the file
// between rows or relies on the next run replacing it. ffmpeg makes the container inputs, while
// ffprobe, ffmpeg and raw byte checks judge the results independently of the muxer. The
// HostSummary tests call the formatting functions directly without running the program. The
// HostDocs tests hold the manual page and the shell completion against the program's options and
// commands.
class HostCli : public Qvm4muxTest {};

// One row of the failure table. The message parts are searched for separately and in no fixed
// order, so a row pins the wording that matters and leaves the rest of the line free to change.
struct Failure {
    const char* name;
    std::string arguments;  // after "-o OUT"
    int status;
    std::vector<std::string> message;  // parts the one line must contain
};

// The rows run one after another against the same out_, and the loop never deletes it. A row that
// left a file behind would therefore also fail the existence check of the rows after it, so look
// at the first failing row.
TEST_F(HostCli, FailuresExitWithOneLineAndLeaveNoFile) {
    const std::string text = Write("notes.txt", "this is not a media stream, only words\n");
    const std::string empty = Write("empty.aac", "");
    // A WAV file whose data chunk is empty: a stream without a single frame.
    std::string wav(
        "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x80\xbb\0\0\0\xee\x02\0\x04\0\x10\0data\0\0\0\0", 44);
    // The explicit length of 44 matters: the header holds zero bytes, and without a length the
    // string would stop at the first of them, after five bytes. The RIFF size 0x24 is 36, which is
    // the 44 bytes less the 8 of the RIFF header itself.
    const std::string silent = Write("silent.wav", wav);
    // Frame headers of E-AC-3 (bsid 16), which shares AC-3's sync word.
    std::string enhanced;
    // Each frame is 8 header bytes and 1016 zeros, 1024 bytes in all, so sync words stand at 0,
    // 1024, 2048 and 3072. Several evenly spaced headers look like a real stream rather than a
    // chance match.
    for (int i = 0; i < 4; ++i)
        enhanced += std::string("\x0B\x77\x01\xFF\x3F\x86\xFF\xE0", 8) + std::string(1016, '\0');
    const std::string eac3 = Write("in.eac3", enhanced);
    // This path is never created. It serves both as a missing input and as a missing payload, and
    // the second use must also name the option that asked for the file.
    const std::string missing = (dir_ / "missing.264").string();
    const std::string h264 = Stream("h264_high_bframes.264"), hevc = Stream("hevc_main_bframes.265");
    const std::string aac = Stream("aac_lc_48k.aac"), ac3 = Stream("ac3_48k_stereo.ac3");
    const std::string mp3 = Stream("mp3_44k.mp3");
    // Rows with status 2 are wrong on the command line itself; rows with status 1 have a valid
    // command line but files that cannot be used. Values sit just past a limit where there is one:
    // 43 channels against the 42 the message must name, or 30 February, which has a valid form but
    // is no day. When two inputs clash, the line blames the later one and gives the earlier one in
    // brackets.
    const Failure cases[] = {
        {"unknown option", "--frobnicate " + h264, 2, {"qvm4mux: ", "frobnicate"}},
        {"no input", "", 2, {"qvm4mux: no input"}},
        {"three inputs", h264 + " " + aac + " " + ac3, 2, {"qvm4mux: "}},
        {"unknown type", "--type mkv " + h264, 2, {"qvm4mux: ", "mkv"}},
        {"odd rotation", "--rotation 45 " + h264, 2, {"qvm4mux: ", "45"}},
        {"unknown tag", "--tag mood=calm " + h264, 2, {"qvm4mux: --tag mood=calm: ", "unknown tag"}},
        {"bad date", "--date '2010/02/30 05:06:07' " + h264, 2, {"qvm4mux: --date: "}},
        {"bad bit rate", "--video-bitrate 5000,1000 " + h264, 2, {"qvm4mux: --video-bitrate: ", "below"}},
        {"mesh without file", "--spherical projection=mesh " + h264, 2, {"--spherical: ", "mesh=FILE"}},
        {"too many channels", "--spatial-audio order=5,channels=43 " + aac, 2, {"--spatial-audio: ", "42"}},
        {"missing input", missing, 1, {"qvm4mux: " + missing + ": cannot open: no such file"}},
        {"unknown format", text, 1, {"qvm4mux: " + text + ": unknown format"}},
        {"empty file", empty, 1, {"qvm4mux: " + empty + ": empty file"}},
        {"E-AC-3", eac3, 1, {"qvm4mux: " + eac3 + ": E-AC-3 (Dolby Digital Plus) is not supported"}},
        {"empty stream", silent, 1, {"qvm4mux: " + silent + ": "}},
        {"two videos", h264 + " " + hevc, 1, {"qvm4mux: " + hevc + ": a second video input (" + h264}},
        {"two audios", aac + " " + ac3, 1, {"qvm4mux: " + ac3 + ": a second audio input (" + aac}},
        {"refused codec",
         "--type xavcs " + mp3,
         1,
         {"qvm4mux: " + mp3 + ": MPEG audio is not accepted in xavcs"}},
        {"refused video",
         "--type xavcs " + hevc + " " + aac,
         1,
         {"qvm4mux: " + hevc + ": HEVC is not accepted"}},
        {"missing payload",
         "--payload " + missing + " " + h264,
         1,
         {"qvm4mux: " + missing + ": cannot open", "--payload"}},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Qvm4mux("-o " + out_ + " " + c.arguments);
        EXPECT_EQ(o.status, c.status) << o.output;
        // Exactly one newline means the message is there, ends its line, and is followed by
        // nothing else, such as a usage text or a second report of the same failure.
        EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << o.output;
        for (const std::string& part : c.message)
            EXPECT_NE(o.output.find(part), std::string::npos) << o.output;
        EXPECT_FALSE(fs::exists(out_));
    }
}

// Queues sized by a bit rate that no memory can hold: the run ends at once, saying why, instead of
// waiting for room that never comes.
TEST_F(HostCli, QueuesThatCannotBeAllocatedFailTheRunAtOnce) {
    // A steady clock is used because a change of the system time during the run would distort the
    // measured seconds.
    const auto begin = std::chrono::steady_clock::now();
    int raw = 0;
    // The ulimit value is in units of 1024 bytes, so the address space is held to a little under 3
    // GiB, and the large allocation fails the same way on a machine with plenty of memory. The
    // limit is set in the shell that RunCommand starts, so the test process keeps its own. A run
    // that hangs is ended by timeout after 60 seconds with status 124, which the check for status
    // 1 rejects.
    const std::string output = RunCommand(
        "ulimit -v 3000000 && timeout 60 " + std::string(QVM4MUX_EXE) + " --video-bitrate 4000000000 -o " +
            out_ + " " + Stream("h264_high_bframes.264") + " " + Stream("aac_lc_48k.aac") + " 2>&1",
        &raw);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The raw value is a wait status, not an exit code. WEXITSTATUS has a meaning only when the
    // process ended normally, so this must hold before the next line reads it.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1) << output;
    EXPECT_NE(output.find("qvm4mux: the graph did not run: not enough memory"), std::string::npos) << output;
    EXPECT_NE(output.find("--video-bitrate"), std::string::npos) << output;
    // The timeout only stops a hang; this tighter bound is what shows that the run gave up at once
    // instead of waiting for a while first.
    EXPECT_LT(seconds, 10.0) << output;
    EXPECT_FALSE(fs::exists(out_));
}

// Container files as ffmpeg writes them, from the bundled streams: each is read natively and gives the
// tracks of the streams the muxer stores; a container holding none of them, or one cut short, fails with
// one line that names the file, its kind and the reason, and leaves no output.
TEST_F(HostCli, ContainerFilesAreReadNatively) {
    // The raw streams carry no times that every muxer takes; an MP4 of them is the others' source.
    const std::string base = (dir_ / "base.mp4").string();
    // Starting from -1 makes the check below fail if no status is ever stored. The command sends
    // its error output into the log, so a failed conversion explains itself in the test report.
    int made = -1;
    const std::string log =
        RunCommand("ffmpeg -nostdin -v error -y -i " + Stream("h264_high_bframes.264") + " -i " +
                       Stream("aac_lc_48k.aac") + " -map 0 -map 1 -c copy " + base + " 2>&1",
                   &made);
    ASSERT_EQ(made, 0) << log;
    const std::string copy = "-i " + base + " -c copy";
    // Each row gives ffmpeg's arguments up to the output name, from whose extension ffmpeg picks
    // the format unless the row has -f. The MP4 row maps the video alone and so expects one track.
    // The Ogg row holds FLAC, which the muxer does not store, and stands for the refused
    // containers.
    const struct {
        const char* file;
        std::string ffmpeg;  // the arguments before the file
        const char* kind;
        int tracks;  // 0: refused, with `why` in its line
        const char* why;
    } cases[] = {
        {"in.ts", copy, "an MPEG transport stream", 2, nullptr},
        {"in.m2ts", copy + " -f mpegts -mpegts_m2ts_mode 1", "an MPEG transport stream (M2TS)", 2, nullptr},
        {"in.mkv", copy, "a Matroska or WebM file", 2, nullptr},
        {"in.mp4", "-i " + base + " -map 0:v -c copy", "an MP4 or QuickTime file", 1, nullptr},
        {"in.mov", copy, "an MP4 or QuickTime file", 2, nullptr},
        {"in.avi", copy, "an AVI file", 2, nullptr},
        {"in.mpg",
         "-i " + Stream("mpeg4_visual.m4v") + " -i " + Stream("mp2_48k.mp2") +
             " -map 0 -map 1 -c copy -f vob",
         "an MPEG program stream", 2, nullptr},
        {"in.flv", copy, "an FLV file", 2, nullptr},
        {"in.asf", copy, "an ASF (WMV or WMA) file", 2, nullptr},
        {"in.ogg", "-i " + Stream("pcm_s16le_48k.wav") + " -c:a flac", "an Ogg file", 0,
         "without a stream the muxer can store"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string in = (dir_ / c.file).string();
        made = -1;
        const std::string output =
            RunCommand("ffmpeg -nostdin -v error -y " + c.ffmpeg + " " + in + " 2>&1", &made);
        ASSERT_EQ(made, 0) << output;
        const Outcome o = Qvm4mux("-q -o " + out_ + " " + in);
        // A refused container must be recognised before it is refused: the expected line joins the
        // file, its kind and the reason, so a plain "unknown format" would not pass.
        if (c.tracks == 0) {
            EXPECT_EQ(o.status, 1) << o.output;
            EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << o.output;
            EXPECT_NE(o.output.find("qvm4mux: " + in + ": " + c.kind + " " + c.why), std::string::npos)
                << o.output;
            EXPECT_FALSE(fs::exists(out_));
            continue;
        }
        EXPECT_EQ(o.status, 0) << o.output;
        const std::string streams =
            RunCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + out_ + " 2>&1");
        // ffprobe prints one line for each stream, so the number of newlines is the number of
        // tracks. Its error output is joined in, so a complaint about the file adds a line and
        // breaks the count too.
        EXPECT_EQ(std::count(streams.begin(), streams.end(), '\n'), c.tracks) << streams;
        // The output has to go before the next row. Otherwise the Ogg row, which expects no file,
        // would find the one left by the ASF row before it.
        fs::remove(out_);
    }
}

// A container cut short fails with one line naming it and the reason; nothing is left behind.
TEST_F(HostCli, TruncatedContainersFailWithTheirReason) {
    const std::string base = (dir_ / "base.mp4").string();
    int made = -1;
    RunCommand("ffmpeg -nostdin -v error -y -i " + Stream("h264_high_bframes.264") + " -i " +
                   Stream("aac_lc_48k.aac") + " -map 0 -map 1 -c copy " + base,
               &made);
    ASSERT_EQ(made, 0);
    const std::string whole = (dir_ / "whole.mkv").string();
    const std::string log =
        RunCommand("ffmpeg -nostdin -v error -y -i " + base + " -c copy " + whole + " 2>&1", &made);
    ASSERT_EQ(made, 0) << log;
    // With faststart the index comes before the media. Cutting this file in half therefore leaves
    // a readable description of samples that are no longer there, which is a different failure
    // from losing the index.
    const std::string faststart = (dir_ / "whole.mp4").string();
    RunCommand("ffmpeg -nostdin -v error -y -i " + whole + " -c copy -movflags faststart " + faststart,
               &made);
    ASSERT_EQ(made, 0);
    // The last two rows cut the same MP4 at different depths. Half of it keeps the index at the
    // front but loses media; a thousandth is too little to describe a stream, so the reason
    // changes to having no streams.
    const struct {
        std::string from;
        double keep;  // the share of the file kept
        const char* why;
    } cases[] = {
        {whole, 0.5, "truncated or corrupt (File ended prematurely"},
        {faststart, 0.5, "truncated or corrupt"},
        {faststart, 0.001, "truncated or corrupt: it holds no streams"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " " + std::to_string(c.keep));
        const std::string cut = (dir_ / ("cut" + fs::path(c.from).extension().string())).string();
        // The product is rounded down to whole bytes. A file of 50,000 bytes with a share of 0.001
        // would keep 50.
        const auto size = static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(c.from)) * c.keep);
        // Two rows write cut.mp4, so overwriting must be allowed; without it copy_file would throw
        // on the second. The fresh copy also undoes the previous row's cut, so each share is taken
        // from the whole file.
        fs::copy_file(c.from, cut, fs::copy_options::overwrite_existing);
        fs::resize_file(cut, size);
        const Outcome o = Qvm4mux("-o " + out_ + " " + cut);
        EXPECT_EQ(o.status, 1) << o.output;
        EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << o.output;
        // Searching backwards from position 0 can match at the very start only, so this tests that
        // the output begins with the program's name and the file, not merely that it contains
        // them.
        EXPECT_EQ(o.output.rfind("qvm4mux: " + cut + ": ", 0), 0u) << o.output;
        EXPECT_NE(o.output.find(c.why), std::string::npos) << o.output;
        EXPECT_FALSE(fs::exists(out_));
    }
}

// A container with more streams than are taken: probe lists each with its number and what becomes of
// it, the run takes the main video and the first audio it can store and names what it leaves out, and
// --video/--audio take the streams they name or refuse one that cannot be taken.
TEST_F(HostCli, ContainerStreamsAreListedAndPicked) {
    const std::string base = (dir_ / "base.mp4").string();
    const std::string srt = (dir_ / "subtitles.srt").string();
    std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:01,000\nHello\n";
    const std::string in = (dir_ / "several.mkv").string();
    int made = -1;
    RunCommand("ffmpeg -nostdin -v error -y -i " + Stream("h264_high_bframes.264") + " -i " +
                   Stream("aac_lc_48k.aac") + " -map 0 -map 1 -c copy " + base,
               &made);
    ASSERT_EQ(made, 0);
    // The order of the -map options sets the stream numbers the rest of the test relies on: 0 is
    // the video, 1 the AAC audio, 2 the AC-3 audio and 3 the subtitles. Changing the order here
    // means changing the numbers in the expectations.
    const std::string log =
        RunCommand("ffmpeg -nostdin -v error -y -i " + base + " -i " + Stream("ac3_48k_stereo.ac3") + " -i " +
                       srt + " -map 0:v -map 0:a -map 1:a -map 2 -c copy " + in + " 2>&1",
                   &made);
    ASSERT_EQ(made, 0) << log;

    const Outcome probe = Qvm4mux("probe " + in);
    EXPECT_EQ(probe.status, 0) << probe.output;
    for (const char* line : {"stream 0  video  h264", "H.264, taken", "stream 1  audio  aac", "AAC, taken",
                             "stream 2  audio  ac3", "AC-3, left out", "stream 3  other  subrip",
                             "left out: subtitles are not stored"})
        EXPECT_NE(probe.output.find(line), std::string::npos) << line << "\n" << probe.output;

    // The output is read when the lambda is called, so it reports on the latest run. The name is
    // cut at the first comma or newline that ffprobe adds; with neither present, find_first_of
    // gives npos and the whole text is kept.
    const auto audioCodec = [&] {
        const std::string name = RunCommand(
            "ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " + out_);
        return name.substr(0, name.find_first_of(",\n"));
    };
    // A row checks one message, so the run without options stands twice to cover both streams it
    // leaves out. A null codec marks a row that must be refused. The MP3 row uses the options
    // field to put a second input before the container.
    const struct {
        std::string options;
        int status;
        const char* said;   // part of what the run prints
        const char* audio;  // the output's audio codec, when it succeeds
    } cases[] = {
        {"", 0, "(stream 3, subrip): left out: subtitles are not stored", "aac"},
        {"", 0, "(stream 2, ac3): left out: one audio stream is taken (--audio 2 takes this one", "aac"},
        {"--audio 2", 0, "(stream 1, aac): left out", "ac3"},
        // Another input's audio goes before the container's own, which is not named.
        {Stream("mp3_44k.mp3"), 0, "(stream 1, aac): left out, as another input gives the audio", "mp3"},
        {"--audio 0", 1, "--audio 0: stream 0 is video, not audio", nullptr},
        {"--video 3", 1, "--video 3: stream 3 is other, not video", nullptr},
        {"--audio 7", 1, "--audio 7: no stream 7 (the file has 4", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // A refused row must find no file and a successful row must be judged by its own output,
        // so the previous row's file is removed first.
        fs::remove(out_);
        const Outcome o = Qvm4mux(c.options + " -o " + out_ + " " + in);
        EXPECT_EQ(o.status, c.status) << o.output;
        EXPECT_NE(o.output.find(c.said), std::string::npos) << o.output;
        if (c.audio != nullptr) {
            EXPECT_EQ(audioCodec(), c.audio);
        } else {
            EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << o.output;
            EXPECT_FALSE(fs::exists(out_));
        }
    }

    // Probing also takes a raw stream, which has no container and so no numbered list; it is
    // described as an elementary stream with its codec.
    const Outcome stream = Qvm4mux("probe " + Stream("aac_lc_48k.aac"));
    EXPECT_EQ(stream.status, 0);
    EXPECT_NE(stream.output.find(": an elementary stream, AAC"), std::string::npos) << stream.output;
}

// AIFF-C may store its samples low byte first ('sowt', as ffmpeg writes 16-bit little-endian AIFF): the
// file keeps the samples, as ffmpeg decodes them from both.
TEST_F(HostCli, LittleEndianAifcKeepsItsSamples) {
    const std::string aifc = (dir_ / "sowt.aiff").string();
    int made = -1;
    const std::string log = RunCommand("ffmpeg -nostdin -v error -y -i " + Stream("pcm_s16le_48k.wav") +
                                           " -c:a pcm_s16le -f aiff " + aifc + " 2>&1",
                                       &made);
    ASSERT_EQ(made, 0) << log;
    // This guards the test's own premise. grep prints the number of matching lines, "0" when there
    // is none, and in that case the file would not be the low-byte-first kind and the comparison
    // below would prove nothing about it.
    ASSERT_NE(RunCommand("grep -c sowt " + aifc), "0\n") << "ffmpeg wrote no 'sowt' AIFF-C file";
    const Outcome o = Qvm4mux("-o " + out_ + " " + aifc);
    ASSERT_EQ(o.status, 0) << o.output;
    // ffmpeg decodes the audio and hashes the resulting samples, not the file. Two files with
    // different containers and byte orders therefore give the same sum when their samples agree,
    // and swapped bytes would change it.
    auto md5 = [](const std::string& file) {
        return RunCommand("ffmpeg -v error -i " + file + " -f md5 - 2>&1");
    };
    EXPECT_EQ(md5(out_), md5(Stream("pcm_s16le_48k.wav")));
}

// The parent folder does not exist, so creating the file fails for any user, including root, whom
// a read-only folder would not stop.
TEST_F(HostCli, UnwritableOutputFailsNamingIt) {
    const std::string out = (dir_ / "no_such_dir" / "out.mp4").string();
    const Outcome o = Qvm4mux("-o " + out + " " + Stream("h264_high_bframes.264"));
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("qvm4mux: " + out + ": cannot create"), std::string::npos) << o.output;
}

// The listed options are the ones that must not vanish from the help; an option added to the
// program does not have to be added here for the test to pass.
TEST_F(HostCli, HelpAndVersionSucceed) {
    const Outcome help = Qvm4mux("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--type",
                               "--fps",
                               "--reserve-header",
                               "--expected-duration",
                               "--rotation",
                               "--tag",
                               "--description",
                               "--date",
                               "--video-bitrate",
                               "--audio-bitrate",
                               "--run-gate",
                               "--realtime",
                               "--uuid-box",
                               "--camera-udta",
                               "--mp42-brand",
                               "--payload",
                               "--no-frame-parser",
                               "--spherical",
                               "--spatial-audio",
                               "--quiet"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
    const Outcome version = Qvm4mux("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output.rfind("qvm4mux ", 0), 0u) << version.output;
}

// The main job: H.264 and AAC into an MP4 file, with the summary naming both tracks.
TEST_F(HostCli, MuxesVideoAndAudioAndSummarises) {
    const Outcome o =
        Qvm4mux("-o " + out_ + " " + Stream("h264_high_bframes.264") + " " + Stream("aac_lc_48k.aac"));
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find(out_ + ": mp4 file"), std::string::npos) << o.output;
    // The B-frame video plays 2 s (as ffprobe says), though its media runs one frame longer.
    EXPECT_NE(o.output.find("video avc1  H.264 160x120 25 fps  2.000 s 50 samples"), std::string::npos)
        << o.output;
    // The audio length follows from the sample count: 95 AAC frames of 1024 samples are 97,280
    // samples, which at 48,000 Hz is 2.0267 s, printed as 2.027.
    EXPECT_NE(o.output.find("audio mp4a  AAC 48000 Hz 1 ch     2.027 s 95 samples"), std::string::npos)
        << o.output;
    EXPECT_NE(o.output.find("movie header at the end"), std::string::npos) << o.output;
    // A lower bound that catches a file without its media. Each of the 95 AAC frames loses its
    // 7-byte ADTS header when stored in MP4, so 665 bytes come off the sum and the file must be
    // larger than 49,063 bytes.
    EXPECT_GT(fs::file_size(out_), 32634u + 17094u - 95u * 7u);
}

// The stated three seconds are longer than the stream's 2.027 s, so the recording stays within the
// duration it announced.
TEST_F(HostCli, ReservedHeaderGoesToTheFront) {
    const Outcome o =
        Qvm4mux("--reserve-header --expected-duration 3 -o " + out_ + " " + Stream("aac_lc_48k.aac"));
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("movie header at the front"), std::string::npos) << o.output;
}

// What the command line does to OUTPUT and to the files the run reads, and what it says on the way.
struct CliCase {
    const char* name;
    std::string arguments;
    int status;
    std::vector<std::string> says;       // parts of what is printed
    std::vector<std::string> neverSays;  // parts that must not be printed
    std::string written;                 // the output the run must leave; empty: none at out.mp4
    // An empty list of expected parts checks nothing, so silence needs a flag of its own. The
    // default lets the rows that do print something leave it out.
    bool silent = false;                 // nothing printed at all
};

// Each row is a whole command line, including its own -o where it has one. Besides status and
// text, the loop checks after every row that the input copy and the existing output still hold
// their first bytes, so damage shows in the row that caused it.
TEST_F(HostCli, CommandLineTable) {
    const std::string h264 = Stream("h264_high_bframes.264"), aac = Stream("aac_lc_48k.aac");
    const std::string m4v = Stream("mpeg4_visual.m4v"), amr = Stream("amr_nb.amr");
    // Files a refused run must leave as they are: a copy of an input, a link to it, an existing output.
    const std::string input = Path("in.aac"), link = Path("link.aac");
    // A copy is used because some rows name this file as the output; if the refusal failed, the
    // bundled stream itself would be overwritten. The link leads to the same file under another
    // name, so comparing path texts would not find the clash.
    fs::copy_file(aac, input);
    fs::create_symlink(input, link);
    const std::string existing = Write("existing.mp4", "an earlier recording");
    const std::string threeGp = Path("clip.3gp"), m4a = Path("song.m4a"), mkv = Path("clip.mkv"),
                      raw = Path("clip.264"), ts = Path("clip.ts");
    const std::string out = " -o " + out_ + " ";
    const CliCase cases[] = {
        {"output is an input",
         "-o " + input + " " + input,
         1,
         {"qvm4mux: " + input + ": is an input;"},
         {},
         ""},
        {"output is an input by a link",
         "-o " + link + " " + h264 + " " + input,
         1,
         {"qvm4mux: " + link + ": is an input (" + input + ")"},
         {},
         ""},
        {"output is the payload",
         "--payload " + input + " -o " + input + " " + h264,
         1,
         {"is the --payload file"},
         {},
         ""},
        {"-n refuses an existing output",
         "-n -o " + existing + " " + h264,
         1,
         {"exists (-n refuses"},
         {},
         ""},
        {"--no-overwrite writes a new output", "--no-overwrite" + out + h264, 0, {"mp4 file"}, {}, out_},
        {"-q prints nothing", "-q" + out + h264, 0, {}, {}, out_, true},
        {"-q silences warnings too", "-q --description x" + out + h264, 0, {}, {}, out_, true},
        {"unknown option first", "--frobnicate", 2, {"qvm4mux: ", "--frobnicate"}, {"output", "input"}, ""},
        {"version without output", "-V", 0, {"qvm4mux "}, {"required"}, ""},
        {"no output", h264, 2, {"qvm4mux: no output: give -o OUTPUT"}, {}, ""},
        {"grouped help",
         "--help",
         0,
         {"Usage: qvm4mux [OPTIONS] -o OUTPUT INPUT [INPUT]\n", "Output:", "Metadata:",
          "360 video and spatial audio:", "Recording and continuation:", "Filter switches:", "AMR-NB",
          "Examples:", "Exit status:", "qvm4mux dump"},
         {"(1x)", "REQUIRED"},
         ""},
        {"dump help", "dump --help", 0, {"Usage: qvm4mux dump", "--full", "--json"}, {"cannot open"}, ""},
        {"type from .3gp",
         "-o " + threeGp + " " + m4v + " " + amr,
         0,
         {"3gpp file (brand 3gp5)"},
         {},
         threeGp},
        {"type from .m4a", "-o " + m4a + " " + aac, 0, {"mp4 file (brand M4A )"}, {"warning"}, m4a},
        {"type against the extension",
         "--type mp4 -o " + threeGp + " " + m4v,
         0,
         {"qvm4mux: warning: " + threeGp + ": the extension names a 3gpp file, but --type mp4 is written",
          "mp4 file (brand MSNV)"},
         {},
         threeGp},
        {"another container's extension",
         "-o " + mkv + " " + h264,
         0,
         {"qvm4mux: warning: " + mkv +
              ": the extension names a Matroska file, but an MP4-family file (--type mp4) "
              "is written",
          "mp4 file (brand MSNV)"},
         {},
         mkv},
        {"a stream's extension with a type",
         "--type 3gpp -o " + raw + " " + m4v,
         0,
         {"qvm4mux: warning: " + raw +
              ": the extension names an H.264 stream, but an MP4-family file (--type 3gpp) "
              "is written",
          "3gpp file (brand 3gp5)"},
         {},
         raw},
        {"continuing a file of another extension",
         "--append -o " + ts + " " + h264,
         1,
         {"qvm4mux: " + ts + ": no file to continue"},
         {"extension names"},
         ""},
        {"video in .m4a",
         "-o " + m4a + " " + h264,
         0,
         {"warning: " + m4a + ": an .m4a file is for audio"},
         {},
         m4a},
        {"description on mp4",
         "--description x" + out + h264,
         0,
         {"qvm4mux: warning: --description is written in psp files only, not in mp4 files"},
         {},
         out_},
        {"description on psp", "--type psp --description x" + out + h264, 0, {"psp file"}, {"warning"}, out_},
        {"fps on a stream with its own rate",
         "--fps 30" + out + h264,
         0,
         {"qvm4mux: warning: " + h264 + ": the stream states its own frame rate; --fps replaces it"},
         {},
         out_},
        {"fps without video", "--fps 30" + out + aac, 0, {"warning: --fps applies to video"}, {}, out_},
        {"tags between inputs",
         "--tag title=x " + h264 + " --tag artist=y " + aac + out,
         0,
         {"track 1  video", "track 2  audio"},
         {},
         out_},
        {"29.97 fps in the summary", "--fps 29.97" + out + h264, 0, {"160x120 29.97 fps"}, {}, out_},
        {"23.976 fps in the summary", "--fps 23.976" + out + h264, 0, {"160x120 23.976 fps"}, {}, out_},
    };
    // The input's expected bytes come from the bundled stream it was copied from, and both texts
    // are taken before the first run, so later damage cannot slip into what is expected.
    const std::string inputBytes = FileBytes(aac), existingBytes = FileBytes(existing);
    for (const CliCase& c : cases) {
        SCOPED_TRACE(c.name);
        // These three paths are each written by more than one row. Left in place, an earlier file
        // would let a row that wrote nothing pass the existence check. The .mkv and .264 outputs
        // are written by one row each and need no removal.
        for (const std::string& path : {out_, threeGp, m4a}) fs::remove(path);
        const Outcome o = Qvm4mux(c.arguments);
        EXPECT_EQ(o.status, c.status) << o.output;
        for (const std::string& part : c.says)
            EXPECT_NE(o.output.find(part), std::string::npos) << part << "\n" << o.output;
        for (const std::string& part : c.neverSays)
            EXPECT_EQ(o.output.find(part), std::string::npos) << part << "\n" << o.output;
        if (c.silent) {
            EXPECT_EQ(o.output, "");
        }
        // One voice: every line of a failure, and every warning, comes from "qvm4mux: ".
        std::istringstream lines(o.output);
        // A failed run has every line checked for the prefix. A successful run has just its
        // warnings checked, since its summary and help text are not messages and carry no prefix.
        for (std::string line; std::getline(lines, line);)
            if (c.status != 0 || line.find("warning") != std::string::npos) {
                EXPECT_EQ(line.rfind("qvm4mux: ", 0), 0u) << line;
            }
        EXPECT_EQ(FileBytes(input), inputBytes);
        EXPECT_EQ(FileBytes(existing), existingBytes);
        if (c.written.empty()) {
            // For rows that write nothing, the default output path is the one checked. Rows that
            // name another file as output rely on the byte comparisons above or on their message.
            EXPECT_FALSE(fs::exists(out_));
        } else {
            ASSERT_TRUE(fs::exists(c.written));
            // An MP4-family file starts with a box whose first four bytes are its size and whose
            // next four are its type, so the name stands at offset 4.
            EXPECT_EQ(FileBytes(c.written).substr(4, 4), "ftyp");
        }
    }
}

// The read-back check runs with and without -q: an output deleted while it is written (once its first
// bytes are there; the run takes the stream's two seconds) fails the run.
TEST_F(HostCli, QuietRunStillChecksTheWrittenFile) {
    for (const char* quiet : {"-q ", ""}) {
        SCOPED_TRACE(quiet);
        fs::remove(out_);
        int raw = 0;
        // The run goes to the background while the shell looks for a non-empty file every 0.05 s,
        // up to 200 times, about 10 s. The file is then unlinked; the writer's open descriptor
        // stays usable, so writing can go on and the loss shows when the path is opened again.
        // Waiting on the saved process number makes its exit status that of the whole command.
        const std::string output =
            RunCommand("(" + std::string(QVM4MUX_EXE) + " " + quiet + "--realtime -o " + out_ + " " +
                           Stream("h264_high_bframes.264") + " 2>&1 & pid=$!; for i in $(seq 200); do [ -s " +
                           out_ + " ] && break; sleep 0.05; done; rm -f " + out_ + "; wait $pid)",
                       &raw);
        EXPECT_EQ(WEXITSTATUS(raw), 1) << output;
        EXPECT_NE(output.find("qvm4mux: " + out_ + ": cannot read the written file back"), std::string::npos)
            << output;
    }
}

// Degrees on the command line become the track header's matrix, which ffprobe reads as the rotation
// (counter-clockwise, so a quarter turn clockwise is -90).
TEST_F(HostCli, RotationWritesTheTrackMatrix) {
    // The matrix entries are 16.16 fixed-point numbers, so 0x10000 is 1.0 and its negative is
    // -1.0.
    constexpr std::int32_t one = 0x10000;
    const struct {
        int degrees;
        std::int32_t a, b, c, d;
        const char* ffprobe;
    } cases[] = {
        {0, one, 0, 0, one, ""},
        {90, 0, one, -one, 0, "-90"},
        {180, -one, 0, 0, -one, "-180"},
        {270, 0, -one, one, 0, "90"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        // No file is removed between the rows, so from the second row on the run has to replace an
        // existing output, which it does unless told not to.
        ASSERT_EQ(Qvm4mux("-q --rotation " + std::to_string(c.degrees) + " -o " + out_ + " " +
                          Stream("h264_high_bframes.264") + " " + Stream("aac_lc_48k.aac"))
                      .status,
                  0);
        const std::string bytes = FileBytes(out_);
        // The first track header in the file is the one examined. The position found is that of
        // the type's first letter, so the box content begins four bytes further on.
        const std::size_t tkhd = bytes.find("tkhd");
        ASSERT_NE(tkhd, std::string::npos);
        // Version 0: the matrix follows 36 bytes of times, identifiers, layer and volume.
        auto at = [&](std::size_t i) {
            // The 4 skips the type and the 40 covers the version and flags (4 bytes) and the 36
            // bytes after them. Entries are 4 bytes each and stored row by row as a, b, u, c, d,
            // which is why the checks below read 0, 1, 3 and 4 and pass over 2.
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + tkhd + 4 + 40 + 4 * i);
            // The bytes are stored high byte first. The top one is widened to unsigned before its
            // shift, because moving a set high bit into the sign of an int is not something to
            // rely on; the final cast brings back negative entries such as -1.0.
            return static_cast<std::int32_t>((std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
        };
        EXPECT_EQ(at(0), c.a);
        EXPECT_EQ(at(1), c.b);
        EXPECT_EQ(at(3), c.c);
        EXPECT_EQ(at(4), c.d);
        const std::string rotation = RunCommand(
            "ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 " +
            out_);
        // Without a rotation ffprobe has no such side data to print, so the upright case expects
        // empty text rather than "0".
        EXPECT_EQ(rotation.substr(0, rotation.find_first_of("\n,")), c.ffprobe) << rotation;
    }
}

TEST_F(HostCli, JsonSummaryDescribesTheFile) {
    const Outcome o = Qvm4mux("--json --reserve-header -o " + out_ + " " + Stream("h264_high_bframes.264") +
                                  " " + Stream("aac_lc_48k.aac"),
                              false);
    ASSERT_EQ(o.status, 0) << o.output;
    const std::string json = Write("summary.json", o.output);
    // Unpacking into v and a fails unless there are exactly two tracks, and the fields then
    // require the video to come first. Python's parser also rejects any text printed beside the
    // JSON.
    const std::string fields = RunCommand(
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); v,a=d['tracks']; "
        "print(d['type'], d['bytes'], d['layout']['movie_header'], v['codec'], v['sample_entry'], "
        "v['width'], "
        "v['fps'], v['samples'], v['seconds'], a['codec'], a['sample_rate'], a['samples'], a['seconds'])\" " +
        json);
    // The stated size must equal the real size on disk, so it has to be taken after the file is
    // finished. Number forms count too: Python prints 25 only for a JSON integer and 2.0 only for
    // a number written with a fraction.
    EXPECT_EQ(fields, "mp4 " + std::to_string(fs::file_size(out_)) +
                          " front H.264 avc1 160 25 50 2.0 AAC 48000 95 2.027\n");
}

// Durations are in units of 100 ns, so the rate is 10,000,000 divided by the duration: 333667
// gives 29.97 and 417083 gives 23.976. Whole rates print without decimals, and a zero duration
// must give "0" instead of a division by zero.
TEST(HostSummary, FrameRatesKeepTheirDecimals) {
    const struct {
        std::int64_t duration;
        const char* text;
    } cases[] = {{400000, "25"},    {333667, "29.97"}, {417083, "23.976"},
                 {166833, "59.94"}, {200000, "50"},    {0, "0"}};
    for (const auto& c : cases) EXPECT_EQ(FpsText(c.duration), c.text) << c.duration;
}

// Columns are as wide as their widest cell: the durations, counts and sizes of both rows end at the
// same place however large they grow.
TEST(HostSummary, ColumnsStayAlignedWhenNumbersGrow) {
    FileSummary summary;
    summary.majorBrand = 0x4D534E56;
    // The two rows are as unlike as possible: numbers of up to 15 digits in the first against
    // single digits in the second. Columns of a fixed width would overflow in one row and not in
    // the other.
    summary.tracks.push_back(
        {FourCC("vide"), FourCC("avc1"), 90000, 900000000000ULL, 4000000000u, 123456789012345ULL});
    summary.tracks.push_back({FourCC("soun"), FourCC("mp4a"), 48000, 48000, 1, 9});
    std::vector<std::unique_ptr<MuxInput>> inputs;
    // The inputs are made in the order of the tracks, video first. Both get the same picture and
    // sound values; the flag and the format decide which of them a row shows.
    for (bool video : {true, false}) {
        auto in = std::make_unique<MuxInput>();
        in->video = video;
        in->stream.info.format = video ? EsFormat::H264 : EsFormat::Aac;
        in->stream.info.width = 3840;
        in->stream.info.height = 2160;
        in->stream.info.frameDuration = 166833;
        in->stream.info.sampleRate = 48000;
        in->stream.info.channels = 2;
        inputs.push_back(std::move(in));
    }
    char* text = nullptr;
    std::size_t length = 0;
    // The stream writes into a buffer it allocates itself. The pointer and length are certain to
    // be current only after a flush or close, so the file is closed before they are read, and the
    // text is copied into a string before the buffer is freed here.
    std::FILE* out = open_memstream(&text, &length);
    PrintSummary(out, "big.mp4", "mp4", summary, inputs);
    std::fclose(out);
    std::istringstream lines(std::string(text, length));
    std::free(text);
    std::string head, video, audio;
    std::getline(lines, head);
    std::getline(lines, video);
    std::getline(lines, audio);
    EXPECT_NE(video.find("H.264 3840x2160 59.94 fps"), std::string::npos) << video;
    // Each unit follows its number, so equal positions mean the numbers end in the same column,
    // whatever their width.
    for (const char* end : {" s ", " samples ", " bytes"})
        EXPECT_EQ(video.find(end), audio.find(end)) << end << "\n" << video << "\n" << audio;
    EXPECT_EQ(video.size(), audio.size());
}

// The manual page is written from the help: every option the help lists is in it, and man formats it
// without a warning.
TEST(HostDocs, ManPageCarriesTheHelp) {
    const std::string help = Qvm4mux("--help").output;
    const std::string page = FileBytes(QVM4MUX_MAN);
    std::istringstream words(help);
    int options = 0;
    // Splitting at white space finds options wherever the help mentions them, so one named twice
    // is checked and counted twice.
    for (std::string word; words >> word;) {
        if (word.rfind("--", 0) != 0 || word.find_first_of("[]") != std::string::npos) continue;
        // Punctuation after the name is cut off, so "--type," becomes "--type"; a word without any
        // is kept whole.
        const std::string name = word.substr(0, word.find_first_of(",:"));
        std::string escaped;
        // The page's source writes each hyphen as a backslash and a hyphen, so the name needs the
        // same form before it can be found: --no-overwrite is looked up as \-\-no\-overwrite.
        for (const char ch : name) escaped += ch == '-' ? std::string("\\-") : std::string(1, ch);
        EXPECT_NE(page.find(escaped), std::string::npos) << name;
        ++options;
    }
    // If the help came back empty or in another layout, the loop would check nothing and pass.
    // This minimum makes that a failure.
    EXPECT_GT(options, 30);
    for (const char* section :
         {".SH SYNOPSIS", ".SS Output", ".SS Filter switches", ".SH EXAMPLES", ".SH EXIT STATUS", ".SH DUMP"})
        EXPECT_NE(page.find(section), std::string::npos) << section;
    int raw = 0;
    // The order of the redirections matters: errors go to the captured output first, then the
    // formatted page is thrown away, which leaves the warnings alone. The fixed width and locale
    // keep line-length and character warnings from depending on the machine.
    const std::string warnings = RunCommand(
        "LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l " + std::string(QVM4MUX_MAN) + " 2>&1 >/dev/null",
        &raw);
    EXPECT_EQ(warnings, "");
}

// The completion offers the program's options, the values of --type and the dump and probe commands.
TEST(HostDocs, BashCompletionOffersOptionsAndValues) {
    // The current index counts the program's name as word 0. In "--type 3" the word being
    // completed is therefore number 2, and the value 3 is completed to both types that begin with
    // it.
    const struct {
        std::string words;
        int current;
        const char* offered;
    } cases[] = {
        {"--ty", 1, "--type"},       {"--no-o", 1, "--no-overwrite"},
        {"--type 3", 2, "3gpp 360"}, {"--rotation 2", 2, "270"},
        {"du", 1, "dump"},           {"dump --j", 2, "--json"},
        {"pro", 1, "probe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        // The script does by hand what bash does on a Tab press: it fills the word array and the
        // index, calls the completion function and prints its replies joined by spaces. The words
        // are left unquoted so that the shell splits them into separate entries.
        const std::string script =
            "source " + std::string(QVM4MUX_COMPLETION) + "; COMP_WORDS=(" + QVM4MUX_EXE + " " + c.words +
            "); COMP_CWORD=" + std::to_string(c.current) + "; _qvm4mux; echo \"${COMPREPLY[*]}\"";
        // The single quotes keep the outer shell from expanding COMPREPLY before the inner bash
        // has set it, so the script must not contain a single quote itself. The comparison is
        // exact, so an unwanted extra offer fails as well as a missing one.
        EXPECT_EQ(RunCommand("bash -c '" + script + "'"), std::string(c.offered) + "\n");
    }
}

}  // namespace
