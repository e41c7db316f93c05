// What the continuation tests read back from a file with ffmpeg and ffprobe: decoded frames, packets and
// whether it decodes without an error.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"

inline std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// The hash column of ffmpeg's framemd5 of the decoded video or audio, in presentation order; pictures
// as they are stored, not turned as the track's rotation says.
inline std::vector<std::string> DecodedHashes(const std::string& file, const char* map) {
    const std::string out = RunCommand("ffmpeg -v error -noautorotate -i " + Quote(file) + " -map " + map +
                                       " -f framemd5 - 2>/dev/null");
    std::vector<std::string> hashes;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
    return hashes;
}

struct Packet {
    double pts = 0;
    double duration = 0;
    bool key = false;
};

// The packets of one stream in decoding order.
inline std::vector<Packet> Packets(const std::string& file, const char* select) {
    const std::string out =
        RunCommand(std::string("ffprobe -v error -select_streams ") + select +
                   " -show_entries packet=pts_time,duration_time,flags -of csv=p=0 " + Quote(file));
    std::vector<Packet> packets;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        Packet p;
        char flags[8] = {};
        if (std::sscanf(line.c_str(), "%lf,%lf,%7s", &p.pts, &p.duration, flags) < 1) continue;
        p.key = flags[0] == 'K';
        packets.push_back(p);
    }
    return packets;
}

inline bool DecodesCleanly(const std::string& file) {
    int status = 0;
    const std::string errors =
        RunCommand("ffmpeg -v error -xerror -i " + Quote(file) + " -f null - 2>&1", &status);
    return status == 0 && errors.empty();
}
