/*
 * Runs jobs one by one on a single thread, with job_ as the whole handshake: Start fills it once
 * it is empty, Run empties it, and Settle and Stop wait for that.
 */
#include "host/write_behind.h"

#include <system_error>

bool WriteBehind::Start(std::function<void()> job) {
    Settle();
    std::unique_lock<std::mutex> hold(lock_);
    if (!thread_.joinable()) {
        stopping_ = false;
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    job_ = std::move(job);
    hold.unlock();
    changed_.notify_all();
    return true;
}

void WriteBehind::Settle() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return !job_; });
}

void WriteBehind::Stop() {
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return !job_; });
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void WriteBehind::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return stopping_ || job_; });
        if (!job_) return;  // stopping, nothing left to run
        hold.unlock();
        job_();
        hold.lock();
        // Cleared only after the job has run, since an empty job_ tells the waiting caller that
        // the work is done.
        job_ = nullptr;
        changed_.notify_all();
    }
}
