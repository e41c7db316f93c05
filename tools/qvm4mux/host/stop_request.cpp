#include "host/stop_request.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>
#endif

namespace {

// The signal of the first request, 0 before one.
std::atomic<int> firstSignal{0};
// The signal of a request that ended the inputs read from pipes.
std::atomic<int> inputsEndedBy{0};
std::atomic<bool> finished{false};
// Made before any request can come: a handler may only write what is already there.
char unfinished[1024];
std::size_t unfinishedSize = 0;
// The event follows firstSignal: setting it and clearing both (TakeStopAsEndOfInputs) are not interleaved.
std::mutex eventLock;

void SetStopEventIfRequested() {
    const std::lock_guard<std::mutex> hold(eventLock);
    if (firstSignal.load() != 0) SetEvent(StopEvent());
}

void PrepareMessage(const std::string& output) {
    const std::string text =
        "\nqvm4mux: stopped again before " + output + " was finished; the file is not playable\n";
    unfinishedSize = std::min(text.size(), sizeof unfinished);
    std::memcpy(unfinished, text.data(), unfinishedSize);
}

#ifdef _WIN32
// How long a closing console waits for the file to be finished; the system ends the process soon after.
constexpr DWORD kCloseWaitMs = 4500;
HANDLE handled = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    // The system calls this on a thread of its own, where the event may be set at once.
    if (int none = 0; firstSignal.compare_exchange_strong(none, SIGINT)) {
        SetStopEventIfRequested();
    } else {
        if (finished.load()) ExitProcess(StoppedStatus());
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), unfinished, static_cast<DWORD>(unfinishedSize), &written,
                  nullptr);
        ExitProcess(kUnfinishedStatus);
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Returning lets the system end the process: wait for the run to finish the file first.
        if (handled != nullptr) WaitForSingleObject(handled, kCloseWaitMs);
    }
    return TRUE;
}
#else
int wakeFd = -1;

void OnSignal(int signal) {
    if (int none = 0; firstSignal.compare_exchange_strong(none, signal)) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t woken = write(wakeFd, &one, sizeof one);
        return;
    }
    if (finished.load()) _exit(StoppedStatus());
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, unfinished, unfinishedSize);
    _exit(kUnfinishedStatus);
}
#endif

}  // namespace

void InstallStopHandlers(const std::string& output) {
    PrepareMessage(output);
    StopEvent();
#ifdef _WIN32
    handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    // The thread that sets the event for the handler; it waits for the process's whole life.
    wakeFd = eventfd(0, EFD_CLOEXEC);
    std::thread([] {
        std::uint64_t count = 0;
        while (read(wakeFd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) || errno == EINTR)
            SetStopEventIfRequested();
    }).detach();
    // No SA_RESTART: a read blocked on a pipe or a FIFO's open returns, so that the request is seen.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    // A write to a pipe whose reader went away fails with EPIPE instead, which the writer handles.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool StopRequested() {
    return firstSignal.load() != 0;
}

int StoppedStatus() {
    const int ended = inputsEndedBy.load();
    const int signal = ended != 0 ? ended : firstSignal.load();
    return 128 + (signal != 0 ? signal : SIGINT);
}

bool InputsEndRequested() {
    return firstSignal.load() != 0 || inputsEndedBy.load() != 0;
}

HANDLE StopEvent() {
    static const HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return made;
}

void TakeStopAsEndOfInputs() {
    const std::lock_guard<std::mutex> hold(eventLock);
    if (inputsEndedBy.load() == 0) inputsEndedBy.store(firstSignal.exchange(0));
    if (firstSignal.load() == 0) ResetEvent(StopEvent());
}

void StopHandled() {
    finished.store(true);
#ifdef _WIN32
    if (handled != nullptr) SetEvent(handled);
#endif
}
