// Whole-file MD5 of qvm4mux's output (and side file) for every file type and fixture stream, against the committed table
// file_hashes.txt: any change to a stored byte shows here. The calendar clock is pinned (QVM_SYSTEM_TIME),
// so the header times are the same on every run. After an intended change of stored bytes, regenerate the
// table with
//   QVM_UPDATE_HASHES=1 ctest --test-dir build/native -R FileHashes
// and commit it with the change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/scratch_dir.h"

namespace {

constexpr const char* kTable = QVM_SOURCE_DIR "/tests/conformance/file_hashes.txt";
constexpr const char* kPinnedTime = "2024-02-29T12:34:56Z";

const char* const kTypes[] = {"3gpp", "psp", "mp4", "ipod", "xavcs", "360"};

const char* const kFixtures[] = {
    "h264_high_bframes.264", "hevc_main_bframes.265", "mpeg4_visual.m4v",  "aac_lc_48k.aac",
    "ac3_48k_stereo.ac3",    "amr_nb.amr",            "pcm_s16le_48k.wav", "pcm_s16be_48k.aiff",
    "mp2_48k.mp2",           "mp3_44k.mp3",
};

// Options whose stored bytes differ from the plain run, each on the H.264 + AAC pair in an MP4 file.
const char* const kVariants[] = {
    "--reserve-header --expected-duration 4",
    "--reserve-header --expected-duration 0.5",
    "--uuid-box --camera-udta --mp42-brand",
    "--rotation 90 --tag title=Hashes",
    "--side-file {side}",
    "--no-frame-parser",
};

struct HashRun {
    std::string name;  // the table's key: type, inputs and options
    std::string args;
};

bool XavcsTakes(const std::string& fixture) {
    return fixture.rfind("h264", 0) == 0 || fixture.rfind("aac", 0) == 0;
}

std::vector<HashRun> Runs() {
    const std::string streams = std::string(QVM_FIXTURES) + "/streams/";
    std::vector<HashRun> runs;
    for (const std::string type : kTypes) {
        for (const std::string fixture : kFixtures) {
            if (type == "xavcs" && !XavcsTakes(fixture)) continue;
            runs.push_back({type + " " + fixture, "--type " + type + " " + streams + fixture});
        }
        const std::string pair = streams + "h264_high_bframes.264 " + streams + "aac_lc_48k.aac";
        runs.push_back({type + " h264_high_bframes.264+aac_lc_48k.aac", "--type " + type + " " + pair});
        if (type == "mp4")
            for (const std::string variant : kVariants)
                runs.push_back({type + " h264_high_bframes.264+aac_lc_48k.aac " + variant,
                                "--type " + type + " " + pair + " " + variant});
    }
    return runs;
}

std::map<std::string, std::string> ReadTable() {
    std::map<std::string, std::string> table;
    std::ifstream in(kTable);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto space = line.find("  ");
        if (space == std::string::npos) continue;
        table[line.substr(space + 2)] = line.substr(0, space);
    }
    return table;
}

void WriteTable(const std::map<std::string, std::string>& hashes) {
    std::ofstream out(kTable, std::ios::trunc);
    out << "# MD5 of qvm4mux's whole output per run (type, inputs, options), header times pinned.\n"
           "# Regenerate: QVM_UPDATE_HASHES=1 ctest --test-dir build/native -R FileHashes\n";
    for (const auto& [name, hash] : hashes) out << hash << "  " << name << '\n';
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST(FileHashes, EveryTypeAndStreamMatchesTheTable) {
    const ScratchDir dir("qvm4mux_hashes");
    const std::string out = dir.File("out.mp4");
    const std::string side = dir.File("out.side");

    std::map<std::string, std::string> hashes;
    for (const HashRun& run : Runs()) {
        std::filesystem::remove(out);
        std::filesystem::remove(side);
        int status = -1;
        const std::string log = RunCommand(std::string("QVM_SYSTEM_TIME=") + kPinnedTime + " " + QVM4MUX_EXE +
                                               " --quiet -o " + out + " " + Replace(run.args, "{side}", side) +
                                               " 2>&1",
                                           &status);
        ASSERT_EQ(status, 0) << run.name << ": " << log;
        // A recording's side file is stored too: its bytes follow the file's in the hash.
        const bool withSide = run.args.find("{side}") != std::string::npos;
        std::istringstream md5(RunCommand("cat " + out + (withSide ? " " + side : std::string()) + " | md5sum"));
        md5 >> hashes[run.name];
        ASSERT_EQ(hashes[run.name].size(), 32u) << run.name;
    }

    if (const char* update = std::getenv("QVM_UPDATE_HASHES"); update != nullptr && *update == '1') {
        WriteTable(hashes);
        GTEST_SKIP() << "wrote " << kTable;
    }
    const std::map<std::string, std::string> table = ReadTable();
    std::string differences;
    for (const auto& [name, hash] : hashes) {
        const auto it = table.find(name);
        if (it == table.end())
            differences += "  not in the table: " + name + "\n";
        else if (it->second != hash)
            differences += "  " + name + ": " + hash + ", table " + it->second + "\n";
    }
    for (const auto& [name, hash] : table)
        if (hashes.count(name) == 0) differences += "  in the table but not run: " + name + "\n";
    EXPECT_TRUE(differences.empty())
        << "stored bytes differ from " << kTable << ":\n"
        << differences
        << "If the change is intended, regenerate the table with\n"
           "  QVM_UPDATE_HASHES=1 ctest --test-dir build/native -R FileHashes\n"
           "and commit it with the change, naming the boxes that change and why.";
}

}  // namespace
