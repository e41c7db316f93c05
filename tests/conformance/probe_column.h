// The numbers a command prints one a line (ffprobe's csv columns) and the values of its key=value lines,
// for the conformance tests.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"

// Lines that do not start with a number are skipped.
inline std::vector<double> Column(const std::string& command) {
    std::vector<double> values;
    std::istringstream lines(RunCommand(command));
    std::string line;
    while (std::getline(lines, line)) {
        char* end = nullptr;
        const double v = std::strtod(line.c_str(), &end);
        if (end != line.c_str()) values.push_back(v);
    }
    return values;
}

// The value of the first "key=value" line (ffprobe's "default=nw=1" output), empty when there is none.
inline std::string Field(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}
