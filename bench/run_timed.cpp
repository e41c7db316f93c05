// Runs a command and writes its wall time, user and system CPU time (seconds, to the microsecond), peak
// resident size (KiB, the largest of the command and the children it waited for) and its voluntary context
// switches (every thread's waits that blocked: the wake-ups it had) to a file. GNU time
// reports CPU in hundredths, too coarse for runs of a tenth of a second.
//
//   run_timed OUT COMMAND [ARGUMENTS...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: run_timed OUT COMMAND [ARGUMENTS...]\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("run_timed: fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror("run_timed: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("run_timed: wait");
        return 2;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror("run_timed: output");
        return 2;
    }
    std::fprintf(out, "%.6f %.6f %.6f %ld %ld\n", wall, seconds(usage.ru_utime), seconds(usage.ru_stime),
                 usage.ru_maxrss, usage.ru_nvcsw);
    std::fclose(out);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
