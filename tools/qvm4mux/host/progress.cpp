#include "host/progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define QVM_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define QVM_ISATTY(fd) isatty(fd)
#endif

Progress::Progress(bool wanted)
    : enabled_(wanted && QVM_ISATTY(2) != 0), start_(std::chrono::steady_clock::now()) {}

void Progress::Update(std::uint64_t bytes, std::int64_t mediaTime) {
    if (!enabled_) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (elapsed < 1.0) return;
    const double media = mediaTime > 0 ? mediaTime / 1e7 : 0.0;
    const int minutes = static_cast<int>(media / 60);
    std::fprintf(stderr, "\r%9.1f MB  %3d:%04.1f media  %6.1f MB/s  %5.1fx  ", bytes / 1e6, minutes,
                 media - minutes * 60.0, bytes / 1e6 / elapsed, media / elapsed);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Finish() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r%70s\r", "");
    std::fflush(stderr);
    drawn_ = false;
}
