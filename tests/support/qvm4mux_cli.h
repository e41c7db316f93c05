// Running the qvm4mux program from a test: its exit status and what it printed, and a scratch folder
// per test for outputs and crafted inputs.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/run_command.h"

inline std::string Stream(const std::string& name) {
    return std::string(QVM_FIXTURES) + "/streams/" + name;
}

struct Outcome {
    int status = 0;
    std::string output;  // standard output, and standard error unless redirected in the arguments
};

// `arguments` go through the shell after the program's path; standard error joins standard output
// unless `joinErrors` is false.
inline Outcome Qvm4mux(const std::string& arguments, bool joinErrors = true) {
    Outcome o;
    int raw = 0;
    o.output = RunCommand(std::string(QVM4MUX_EXE) + " " + arguments + (joinErrors ? " 2>&1" : ""), &raw);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

inline std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Qvm4muxTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("qvm4mux_cli_" + std::to_string(getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        out_ = (dir_ / "out.mp4").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
    std::string out_;
};
