// A directory in the temporary area for the files of one test, removed with its contents when the test
// is done, so that runs do not pile outputs up in /tmp. Its name carries the process id and a count, as
// ctest runs the cases of one program side by side in separate processes.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

class ScratchDir {
  public:
    explicit ScratchDir(std::string_view prefix) {
        static std::atomic<unsigned> count{0};
        path_ = std::filesystem::temp_directory_path() /
                (std::string(prefix) + "_" + std::to_string(getpid()) + "_" + std::to_string(count++));
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The path of a file named `name` in the directory.
    std::string File(std::string_view name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};
