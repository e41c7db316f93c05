// Assembles complete MP4 files in memory from small real streams (file head, media data, movie header),
// writes them to a temporary file and lets ffprobe and ffmpeg, independent readers, check them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "iso/file_head.h"
#include "iso/file_profile.h"
#include "iso/movie_box.h"
#include "iso_test_support.h"

namespace {

// A file that cannot be opened yields an empty vector, which the caller notices through its checks
// on the number of units and frames.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns what the command prints on standard output; the exit status is not passed on, so callers
// judge by the text and redirect standard error themselves. A failed popen looks like a command
// without output.
std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

bool HaveTool(const char* tool) {
    // The shell prints a path or name when it can find the tool and nothing otherwise.
    return !RunCommand(std::string("command -v ") + tool + " 2>/dev/null").empty();
}

// Raw AAC frames of an ADTS stream.
std::vector<std::vector<std::uint8_t>> AdtsFrames(const std::vector<std::uint8_t>& s) {
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t pos = 0;
    // A header is 7 bytes at least and starts with twelve set bits. The loop stops at the first
    // position where this does not hold.
    while (pos + 7 <= s.size() && s[pos] == 0xFF && (s[pos + 1] & 0xF0) == 0xF0) {
        // The lowest bit of the second byte is set when there is no checksum; otherwise two
        // checksum bytes extend the header to 9.
        const std::size_t header = (s[pos + 1] & 1) ? 7 : 9;
        // The 13-bit length is spread over three bytes and includes the header. With zero low bits
        // in byte 3, 0x20 in byte 4 and 0x60 in byte 5 it is 256 + 3 = 259.
        const std::size_t length = ((s[pos + 3] & 3u) << 11) | (s[pos + 4] << 3) | (s[pos + 5] >> 5);
        // A length below the header size would give a reversed range, and one past the end means a
        // cut-off frame; both end the parsing with the frames found so far.
        if (length < header || pos + length > s.size()) break;
        frames.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(pos + header),
                            s.begin() + static_cast<std::ptrdiff_t>(pos + length));
        pos += length;
    }
    return frames;
}

struct AccessUnit {
    std::vector<std::uint8_t> bytes;  // 4-byte length prefixes
    bool idr = false;
};

// Access units of an Annex B stream with one slice per picture; SPS and PPS go to the configuration.
std::vector<AccessUnit> AnnexBUnits(const std::vector<std::uint8_t>& s, StreamState& t) {
    // Start and end offsets of the NAL units, without their start codes.
    std::vector<std::pair<std::size_t, std::size_t>> nals;
    std::size_t i = 0, start = std::string::npos;
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (start != std::string::npos) {
                // A four-byte start code begins with an extra zero that falls into the previous
                // unit's range. It is trimmed here, which loses nothing because a NAL unit does
                // not end in a zero byte.
                std::size_t end = i;
                while (end > start && s[end - 1] == 0) --end;
                nals.emplace_back(start, end);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // The last unit has no start code behind it and runs to the end of the stream.
    if (start != std::string::npos) nals.emplace_back(start, s.size());
    std::vector<AccessUnit> units;
    std::vector<std::uint8_t> pending;
    for (auto [b, e] : nals) {
        const std::uint32_t type = s[b] & 0x1F;
        // Types 7 and 8 are the sequence and picture parameter sets. Both go to slot 0, so a
        // repeated set replaces the earlier one.
        ParamSetEntry* entry = type == 7 ? &t.avc.sps[0] : type == 8 ? &t.avc.pps[0] : nullptr;
        if (entry) {
            entry->nalLength = static_cast<std::uint32_t>(e - b);
            std::memcpy(entry->bytes, s.data() + b, e - b);
            if (type == 7) {
                t.avc.avcProfile = s[b + 1];
                // Only the upper half of the constraint byte is kept, shifted down, so 0xC0 is
                // stored as 0x0C. The avcC writer shifts it back up for a plain MP4 file.
                t.avc.avcConstraints = s[b + 2] >> 4;
                t.avc.avcLevel = s[b + 3];
            }
            continue;
        }
        std::vector<std::uint8_t>& out = pending;
        const std::uint32_t n = static_cast<std::uint32_t>(e - b);
        // The start code is replaced by a big-endian length: 300 bytes become 00 00 01 2C.
        out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(b),
                   s.begin() + static_cast<std::ptrdiff_t>(e));
        // A slice completes the picture. Other units, such as supplemental information, wait in
        // the pending buffer and are stored in front of the next slice; those after the last slice
        // are dropped.
        if (type == 1 || type == 5) {
            units.push_back({std::move(pending), type == 5});
            // A moved-from vector has no guaranteed content, so it is cleared before it is reused.
            pending.clear();
        }
    }
    return units;
}

// Reads the key=value lines of ffprobe into a map. A field that is not reported reads back as an
// empty string through operator[].
std::map<std::string, std::string> ProbeStream(const std::string& file, const char* selector) {
    const std::string out =
        RunCommand("ffprobe -v error -select_streams " + std::string(selector) +
                   " -show_entries stream=codec_name,width,height,sample_rate,channels,nb_frames,"
                   "start_time,duration -of default=nw=1 '" +
                   file + "' 2>&1");
    std::map<std::string, std::string> fields;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// MD5 of every decoded frame, without the stream header lines that name the container.
std::string FrameHashes(const std::string& input, const char* map) {
    const std::string out =
        RunCommand("ffmpeg -nostdin -v error -i '" + input + "' -map " + map + " -f framemd5 - 2>&1");
    std::string hashes;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Only the hash after the last comma is kept, so differing timestamps do not matter. A
        // line without a comma, such as an error message, is kept whole because npos + 1 is 0, and
        // makes the comparison fail.
        hashes += line.substr(line.rfind(',') + 1) + "\n";
    }
    return hashes;
}

TEST(Mp4File, H264AndAacReadBackByFfprobe) {
    if (!HaveTool("ffprobe") || !HaveTool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    const std::string dir = std::string(QVM_FIXTURES) + "/iso/";
    auto video = MakeTrack(StreamKind::kH264, 30000);
    auto audio = MakeTrack(StreamKind::kAac, 48000);
    // Besides splitting the stream, this fills the track's AVC configuration, which Moov needs
    // later.
    const auto units = AnnexBUnits(ReadFile(dir + "tiny_160x120_25fps.264"), *video);
    const auto frames = AdtsFrames(ReadFile(dir + "tiny_48k_stereo.aac"));
    ASSERT_EQ(units.size(), 10u);
    ASSERT_GT(frames.size(), 10u);

    FileHeadInfo head;
    head.fileType = kFileMp4;
    std::vector<std::uint8_t> file = BuildLeadingBoxes(head);
    const std::uint64_t frame = 400000;  // 25 fps
    for (std::size_t i = 0; i < units.size(); ++i) {
        // The media is appended right behind the leading boxes, so the buffer's size before the
        // insert is the sample's absolute file offset.
        AddSample(*video, static_cast<std::uint32_t>(units[i].bytes.size()), i * frame, frame, units[i].idr,
                  file.size());
        file.insert(file.end(), units[i].bytes.begin(), units[i].bytes.end());
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Each time is computed from the frame index, and the duration is the difference to the
        // next, so rounding does not add up: the first three frames last 213333, 213333 and 213334
        // units.
        const std::uint64_t pts = i * 10240000000ull / 48000;  // 1024 samples per frame
        const std::uint64_t next = (i + 1) * 10240000000ull / 48000;
        AddSample(*audio, static_cast<std::uint32_t>(frames[i].size()), pts, next - pts, 1, file.size());
        file.insert(file.end(), frames[i].begin(), frames[i].end());
    }
    video->width = 160;
    video->height = 120;
    video->trackId = 1;
    video->duration = units.size() * frame;
    audio->sampleRate = 48000;
    audio->channels = 2;
    audio->audioAvgBitrate = 96000;
    audio->audioMaxBitrate = 128000;
    audio->trackId = 2;
    audio->duration = frames.size() * 10240000000ull / 48000;
    // The engine's shared baseline: both tracks are shifted by the same 80 ms.
    video->compositionBaseline = audio->compositionBaseline = 2 * frame;

    // The media size is patched in while the buffer still ends with the last sample; after the
    // movie header is appended, file.size() would count that too.
    const FilePatch mdat = MediaDataSizePatch(LeadingSize(head), file.size());
    std::copy(mdat.bytes.begin(), mdat.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(mdat.offset));
    MovieInfo info;
    info.fileType = kFileMp4;
    info.connectedPins = 2;
    info.now = {2026, 12, 22, 12, 0, 0};
    const auto moov = Moov(info, {video.get(), audio.get()});
    CheckBoxTree(moov);
    file.insert(file.end(), moov.begin(), moov.end());
    CheckBoxTree(file);

    // The process ID keeps test runs at the same time from sharing a file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("qvm_iso_mp4_file_test_" + std::to_string(getpid()) + ".mp4"))
                                 .string();
    // The temporary stream closes at the end of the statement, so the data is on disk before
    // ffprobe opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // The order of the redirections matters: standard error goes to the pipe first, then standard
    // output is discarded, so only messages are left to compare.
    EXPECT_EQ(RunCommand("ffprobe -v error -show_format -show_streams '" + path + "' 2>&1 >/dev/null"), "");
    auto v = ProbeStream(path, "v:0");
    auto a = ProbeStream(path, "a:0");
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["width"], "160");
    EXPECT_EQ(v["height"], "120");
    EXPECT_EQ(v["nb_frames"], "10");
    EXPECT_NEAR(std::stod(v["duration"]), 0.4, 0.001);
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["sample_rate"], "48000");
    EXPECT_EQ(a["channels"], "2");
    EXPECT_EQ(a["nb_frames"], std::to_string(frames.size()));
    // Picture and sound keep the source's distance (both start together here).
    EXPECT_NEAR(std::stod(v["start_time"]), std::stod(a["start_time"]), 1024.0 / 48000);
    EXPECT_EQ(FrameHashes(path, "0:v:0"), FrameHashes(dir + "tiny_160x120_25fps.264", "0:v:0"));
    // Two empty results would also compare equal, so this makes sure that something was decoded.
    EXPECT_FALSE(FrameHashes(path, "0:v:0").empty());
    std::filesystem::remove(path);
}

}  // namespace
