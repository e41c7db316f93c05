// The tracks' languages and the headers' creation time set on qvm4mux's command line, read back by
// ffprobe, MediaInfo and exiftool: each track carries its own code, and the movie, track and media headers
// are created at the given time or, by default, at the start of the run, modified when the file was
// finished.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/scratch_dir.h"

namespace {

// The single quotes make the path one shell word, so callers paste the result into a command as it
// is.
std::string Stream(const std::string& name) {
    return "'" + std::string(QVM_FIXTURES) + "/streams/" + name + "'";
}

// The values of `key` in "key=value" lines, in order.
std::vector<std::string> Values(const std::string& text, const std::string& key) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    std::string line;
    // The '=' is part of the match, so a longer key that merely starts with `key` is passed over.
    // A line that ends after the '=' still adds an empty string, which the "und" case below relies
    // on.
    while (std::getline(lines, line))
        if (line.rfind(key + "=", 0) == 0) found.push_back(line.substr(key.size() + 1));
    return found;
}

// One row of the language test: what goes on the command line and what the readers must report for
// each track.
struct LanguageCase {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    const char* option;  // --language's value, empty for none
    const char* video;   // ffprobe's and MediaInfo's three-letter code
    const char* audio;
};

// A track that the option leaves out is expected as "eng", and a single code without a track name
// applies to both tracks. The last row gives "ger" and "fre" but expects "deu" and "fra".
const LanguageCase kLanguages[] = {
    {"Default", "", "eng", "eng"},
    {"Named", "video=fra,audio=jpn", "fra", "jpn"},
    {"ByPosition", "spa,ita", "spa", "ita"},
    {"OneForEveryTrack", "swe", "swe", "swe"},
    {"AudioOnlyNamed", "audio=und", "eng", "und"},
    {"BibliographicFormStoredAsTerminology", "video=ger,audio=fre", "deu", "fra"},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name for a parameter
// instead of its raw bytes.
void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

class TrackLanguages : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(TrackLanguages, ReadersSeeEachTracksCode) {
    const LanguageCase& c = GetParam();
    for (const char* type : {"mp4", "3gpp", "psp"}) {
        const ScratchDir dir("languages");
        const std::string out = dir.File("out.mp4");
        // An empty value drops the option altogether, so the "Default" row tests a run without
        // --language, not one with an empty argument.
        const std::string option = *c.option ? std::string(" --language ") + c.option : "";
        int status = 0;
        const std::string log = RunCommand(std::string(QVM4MUX_EXE) + " -q --type " + type + option + " -o '" + out +
                                               "' " + Stream("h264_high_bframes.264") + " " +
                                               Stream("aac_lc_48k.aac") + " 2>&1",
                                           &status);
        ASSERT_EQ(status, 0) << log;
        const std::string probe =
            RunCommand("ffprobe -v error -show_entries stream=codec_type:stream_tags=language -of default=nw=1 '" +
                       out + "'");
        // Comparing whole vectors checks order and count too: the H.264 input comes first on the
        // command line, so its code must come first, and a track without a language tag fails.
        EXPECT_EQ(Values(probe, "TAG:language"), (std::vector<std::string>{c.video, c.audio})) << type << probe;
        // Each call labels its line "video=" or "audio=" so that Values can split the joined
        // output. The doubled backslash reaches mediainfo as \n, which ends each line.
        const std::string info = RunCommand(
            "mediainfo --Inform='Video;video=%Language/String3%\\n' '" + out + "'; mediainfo --Inform='Audio;audio=" +
            "%Language/String3%\\n' '" + out + "'");
        // MediaInfo names no language for "und".
        const std::string audio = std::string(c.audio) == "und" ? "" : c.audio;
        // For "und" the audio expectation is one empty string, not an empty list: the "audio="
        // line must still be there, with nothing after it.
        EXPECT_EQ(Values(info, "video"), std::vector<std::string>{c.video}) << type << info;
        EXPECT_EQ(Values(info, "audio"), std::vector<std::string>{audio}) << type << info;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, TrackLanguages, ::testing::ValuesIn(kLanguages),
                         [](const auto& info) { return std::string(info.param.name); });

// These runs need no parameter, so this is a plain TEST; the instantiation prefix keeps its suite
// apart from "Languages/TrackLanguages".
TEST(TrackLanguages, CodesThatAreNoCodesAreRefusedBeforeTheRun) {
    // Each value is malformed in its own way: too short, upper case, three codes, one track named
    // twice, a digit inside, a name without a code, and an empty second position.
    for (const char* bad : {"en", "ENG", "eng,fra,deu", "video=eng,video=fra", "e1g", "video=", "eng,"}) {
        const ScratchDir dir("languages");
        int status = 0;
        const std::string log = RunCommand(std::string(QVM4MUX_EXE) + " --language '" + bad + "' -o '" +
                                               dir.File("out.mp4") + "' " + Stream("aac_lc_48k.aac") + " 2>&1",
                                           &status);
        // `status` is a wait status, not the exit code itself, so it has to be unpacked before it
        // is compared with 2.
        EXPECT_EQ(WEXITSTATUS(status), 2) << bad << log;
        // The message must name the option, so a run refused for some other reason does not pass.
        EXPECT_NE(log.find("--language"), std::string::npos) << bad << log;
    }
}

// exiftool's dates of the movie header and of every track and media header: "Group:Tag=value" lines.
std::string Exif(const std::string& file) {
    // -a keeps repeated tags, without which the second track's dates would be lost. -s prints tag
    // names without spaces, and the -d format puts a 'T' between date and time, so each value is a
    // single word for ExifValues.
    return RunCommand("exiftool -q -s -a -G1 -d '%Y-%m-%dT%H:%M:%S' -CreateDate -ModifyDate -TrackCreateDate "
                      "-TrackModifyDate -MediaCreateDate -MediaModifyDate '" +
                      file + "'");
}

// The values exiftool gives `tag` over all groups.
std::vector<std::string> ExifValues(const std::string& exif, const std::string& tag) {
    std::vector<std::string> found;
    std::istringstream lines(exif);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string group, name, colon, value;
        // A line such as "[Track1] TrackCreateDate : 2024-05-06T07:08:09" splits at white space
        // into exactly these four fields.
        fields >> group >> name >> colon >> value;
        // The whole name is compared, so "CreateDate" does not also collect "TrackCreateDate" or
        // "MediaCreateDate".
        if (name == tag) found.push_back(value);
    }
    return found;
}

TEST(CreationTime, GivenTimeIsEveryHeadersCreationTime) {
    struct Case {
        // Pasted into the command unquoted, so a value with a space brings its own shell quotes.
        const char* option;
        const char* iso;
    };
    // Both rows expect the digits they were given, with no time zone shift, although the second
    // has no 'Z'.
    const Case cases[] = {
        {"2024-05-06T07:08:09Z", "2024-05-06T07:08:09"},
        {"'2016/02/29 23:59:58'", "2016-02-29T23:59:58"},
    };
    for (const Case& c : cases) {
        const ScratchDir dir("creation");
        const std::string out = dir.File("out.mp4");
        int status = 0;
        // The pinned clock is later than both creation times, so a header that took the wrong one
        // of the two times shows up.
        const std::string log = RunCommand("QVM_SYSTEM_TIME=2027-01-02T03:04:05Z " + std::string(QVM4MUX_EXE) +
                                               " -q --creation-time " + c.option + " -o '" + out + "' " +
                                               Stream("h264_high_bframes.264") + " " + Stream("aac_lc_48k.aac") +
                                               " 2>&1",
                                           &status);
        ASSERT_EQ(status, 0) << log;
        const std::string probe = RunCommand(
            "ffprobe -v error -show_entries format_tags=creation_time:stream_tags=creation_time -of default=nw=1 '" +
            out + "'");
        const std::string expected = std::string(c.iso) + ".000000Z";
        // Three values: one for the file and one for each of the two streams.
        EXPECT_EQ(Values(probe, "TAG:creation_time"), std::vector<std::string>(3, expected)) << probe;
        const std::string exif = Exif(out);
        // There is one movie header, but a track header and a media header for each of the two
        // tracks, hence one value here and two in the next checks.
        EXPECT_EQ(ExifValues(exif, "CreateDate"), std::vector<std::string>{c.iso}) << exif;
        EXPECT_EQ(ExifValues(exif, "TrackCreateDate"), std::vector<std::string>(2, c.iso)) << exif;
        EXPECT_EQ(ExifValues(exif, "MediaCreateDate"), std::vector<std::string>(2, c.iso)) << exif;
        for (const char* modified : {"ModifyDate", "TrackModifyDate", "MediaModifyDate"}) {
            for (const std::string& v : ExifValues(exif, modified))
                EXPECT_EQ(v, "2027-01-02T03:04:05") << modified << ": the time the file was finished";
        }
    }
    // Month 13 is no date: the run must end with exit code 2 and name the option.
    const ScratchDir dir("creation");
    int status = 0;
    const std::string log = RunCommand(std::string(QVM4MUX_EXE) + " --creation-time 2024-13-01T00:00:00 -o '" +
                                           dir.File("out.mp4") + "' " + Stream("aac_lc_48k.aac") + " 2>&1",
                                       &status);
    EXPECT_EQ(WEXITSTATUS(status), 2) << log;
    EXPECT_NE(log.find("--creation-time"), std::string::npos) << log;
}

// Without --creation-time the headers are created when the run starts: a two-second recording at the
// pace of its time stamps is finished (modified) at least a second after it was created.
TEST(CreationTime, DefaultIsTheStartOfTheRun) {
    const ScratchDir dir("creation");
    const std::string out = dir.File("out.mp4");
    int status = 0;
    // The clock is not pinned here, since the test needs real time to pass between start and
    // finish.
    const std::string log = RunCommand(std::string(QVM4MUX_EXE) + " -q --realtime -o '" + out + "' " +
                                           Stream("h264_high_bframes.264") + " 2>&1",
                                       &status);
    ASSERT_EQ(status, 0) << log;
    const std::string dump = RunCommand(std::string(QVM4MUX_EXE) + " dump '" + out + "'");
    const std::size_t at = dump.find("[mvhd]");
    ASSERT_NE(at, std::string::npos) << dump;
    // Cut down to the [mvhd] line, so that `field` cannot pick up the times of a later header.
    const std::string mvhd = dump.substr(at, dump.find('\n', at) - at);
    const auto field = [&](const std::string& key) {
        // A missing key gives 0, which the check on `created` below turns into a failure.
        const std::size_t p = mvhd.find(key + "=");
        return p == std::string::npos ? 0ull : std::strtoull(mvhd.c_str() + p + key.size() + 1, nullptr, 10);
    };
    const unsigned long long created = field("creation_time");
    const unsigned long long modified = field("modification_time");
    ASSERT_GT(created, 0u) << mvhd;
    // The lower bound fails if both times were taken at the same moment; the upper one leaves a
    // slow machine a minute but catches times that are not on the same scale.
    EXPECT_GE(modified, created + 1) << mvhd;
    EXPECT_LE(modified, created + 60) << mvhd;
    const std::string exif = Exif(out);
    const std::vector<std::string> create = ExifValues(exif, "CreateDate");
    // Checked first because the comparisons below would also pass on two empty lists. With a
    // single video input there is one track, so each list holds one value.
    ASSERT_EQ(create.size(), 1u) << exif;
    EXPECT_EQ(ExifValues(exif, "TrackCreateDate"), create) << exif;
    EXPECT_EQ(ExifValues(exif, "MediaCreateDate"), create) << exif;
    EXPECT_NE(ExifValues(exif, "ModifyDate"), create) << exif;
}

}  // namespace
