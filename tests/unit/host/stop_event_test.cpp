// The event a run waits on for a stop request: unset before a request, set by one (the handler only
// writes to an eventfd; the host's own thread sets the event), unset again when the request only ended
// the inputs read from pipes, and set by the next request, the status staying the first request's. The
// handlers belong to the process, so each case runs in a child of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "host/stop_request.h"

namespace {

struct StopCase {
    int first;
    int second;
    int status;  // the run's exit status after both
};

bool Set(HANDLE event) {
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// The first step that went wrong, 0 when none. The waits have no time limit: an event that is never set
// hangs the child, which the test's own time limit ends.
int Sequence(const StopCase& c) {
    InstallStopHandlers("out.mp4");
    if (Set(StopEvent()) || StopRequested()) return 1;
    std::raise(c.first);
    if (WaitForSingleObject(StopEvent(), INFINITE) != WAIT_OBJECT_0 || !StopRequested()) return 2;
    if (StoppedStatus() != c.status) return 3;
    TakeStopAsEndOfInputs();
    if (Set(StopEvent()) || StopRequested() || !InputsEndRequested()) return 4;
    std::raise(c.second);
    if (WaitForSingleObject(StopEvent(), INFINITE) != WAIT_OBJECT_0 || !StopRequested()) return 5;
    if (StoppedStatus() != c.status) return 6;
    return 0;
}

class StopEventTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopEventTest, FollowsTheRequestsAndTheEndOfPipedInputs) {
    const StopCase c = GetParam();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(Sequence(c));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "step " << WEXITSTATUS(status) << " went wrong";
}

INSTANTIATE_TEST_SUITE_P(Requests, StopEventTest,
                         ::testing::Values(StopCase{SIGINT, SIGTERM, 130}, StopCase{SIGTERM, SIGINT, 143},
                                           StopCase{SIGHUP, SIGHUP, 129}));

}  // namespace
