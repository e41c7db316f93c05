// One job at a time on a thread of its own: the file writer hands it a full buffer to write while the
// muxer goes on filling the next, so the system's copy of the bytes into the file's pages (and the pages'
// allocation) runs beside the muxing instead of inside it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class WriteBehind {
  public:
    WriteBehind() = default;
    ~WriteBehind() { Stop(); }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Runs `job` on the thread (started at the first job) once the job before it has run. False, having
    // run nothing, when the thread cannot be started; the caller then does the job itself.
    bool Start(std::function<void()> job);
    // Returns once the last job started has run; what it wrote is then the caller's to see.
    void Settle();
    // Settles and ends the thread.
    void Stop();

  private:
    void Run();

    std::mutex lock_;
    std::condition_variable changed_;
    std::function<void()> job_;  // the job waiting to run or running; empty once it has run
    bool stopping_ = false;
    std::thread thread_;
};
