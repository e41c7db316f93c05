#include "host/stop_request.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#include <csignal>
#endif

namespace {

std::atomic<int> requests{0};

#ifdef _WIN32
// How long a closing console waits for the file to be finished; the system ends the process soon after.
constexpr DWORD kCloseWaitMs = 4500;
HANDLE handled = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (requests.fetch_add(1) > 0) ExitProcess(kStoppedStatus);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // Returning lets the system end the process: wait for the run to finish the file first.
        if (handled != nullptr) WaitForSingleObject(handled, kCloseWaitMs);
    }
    return TRUE;
}
#else
void OnSignal(int) {
    if (requests.fetch_add(1) > 0) _exit(kStoppedStatus);
}
#endif

}  // namespace

void InstallStopHandlers() {
#ifdef _WIN32
    handled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    // No SA_RESTART: a read blocked on a pipe or a FIFO's open returns, so that the request is seen.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

bool StopRequested() {
    return requests.load() > 0;
}

void StopHandled() {
#ifdef _WIN32
    if (handled != nullptr) SetEvent(handled);
#endif
}
