#include "host/stop_request.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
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
    if (int none = 0; !firstSignal.compare_exchange_strong(none, SIGINT)) {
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
void OnSignal(int signal) {
    if (int none = 0; firstSignal.compare_exchange_strong(none, signal)) return;
    if (finished.load()) _exit(StoppedStatus());
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, unfinished, unfinishedSize);
    _exit(kUnfinishedStatus);
}
#endif

}  // namespace

void InstallStopHandlers(const std::string& output) {
    PrepareMessage(output);
#ifdef _WIN32
    handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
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

void TakeStopAsEndOfInputs() {
    if (inputsEndedBy.load() == 0) inputsEndedBy.store(firstSignal.exchange(0));
}

void StopHandled() {
    finished.store(true);
#ifdef _WIN32
    if (handled != nullptr) SetEvent(handled);
#endif
}
