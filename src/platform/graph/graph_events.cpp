/*
 * Turns completion reports from sinks into application events and lets threads wait for them. Arm
 * records which sinks are outstanding, Notify strikes them off or passes an event on, and
 * QueueLocked stores it, latches a terminal code and wakes waiters. GetEvent consumes the queue,
 * while WaitForCompletion reads only the latch, so neither disturbs the other. One mutex guards
 * all of this state.
 */
#include "platform/graph/graph_events.h"

#include <chrono>

namespace {

bool IsTerminal(LONG code) {
    return code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT;
}

}  // namespace

// Manual-reset and initially unsignalled: the handle stays set until GetEvent takes the last
// event.
GraphEvents::GraphEvents() : signal_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

GraphEvents::~GraphEvents() {
    if (signal_ != nullptr) CloseHandle(signal_);
}

void GraphEvents::Arm(const std::vector<IBaseFilter*>& sinks) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = std::set<IBaseFilter*>(sinks.begin(), sinks.end());
    armedWithSinks_ = !pending_.empty();
    terminal_ = 0;
}

void GraphEvents::Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
    armedWithSinks_ = false;
}

// The caller must hold mutex_. Only the first terminal code is latched, so an abort followed by a
// completion still reads as the abort until the next Arm.
void GraphEvents::QueueLocked(LONG code, LONG_PTR param1, LONG_PTR param2) {
    queue_.push_back({code, param1, param2});
    if (IsTerminal(code) && terminal_ == 0) terminal_ = code;
    if (signal_ != nullptr) SetEvent(signal_);
    changed_.notify_all();
}

void GraphEvents::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (code != EC_COMPLETE || !defaultCompletion_) {
        QueueLocked(code, param1, param2);
        return;
    }
    // A graph without sinks passes completions through; otherwise only a sink's first report counts.
    if (!armedWithSinks_) {
        QueueLocked(EC_COMPLETE, param1, 0);
        return;
    }
    // The pointer is only compared, not dereferenced. With two sinks armed, the first report
    // leaves one pending and queues nothing; the second empties the set and queues one event.
    if (pending_.erase(reinterpret_cast<IBaseFilter*>(param2)) == 0) return;
    if (pending_.empty()) {
        armedWithSinks_ = false;
        QueueLocked(EC_COMPLETE, S_OK, 0);
    }
}

HRESULT GraphEvents::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) {
    if (code == nullptr || param1 == nullptr || param2 == nullptr) return E_POINTER;
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return !queue_.empty(); };
    // INFINITE is -1 as a LONG, so it must be tested before other negative values are clamped to a
    // zero wait.
    if (static_cast<DWORD>(timeoutMs) == INFINITE) {
        changed_.wait(lock, ready);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), ready)) {
        *code = 0;
        *param1 = *param2 = 0;
        return E_ABORT;
    }
    const Event event = queue_.front();
    queue_.pop_front();
    if (queue_.empty() && signal_ != nullptr) ResetEvent(signal_);
    *code = event.code;
    *param1 = event.param1;
    *param2 = event.param2;
    return S_OK;
}

HRESULT GraphEvents::WaitForCompletion(LONG timeoutMs, LONG* code) {
    if (code == nullptr) return E_POINTER;
    std::unique_lock<std::mutex> lock(mutex_);
    auto done = [this] { return terminal_ != 0; };
    if (static_cast<DWORD>(timeoutMs) == INFINITE) {
        changed_.wait(lock, done);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs), done)) {
        *code = 0;
        return E_ABORT;
    }
    *code = terminal_;
    return S_OK;
}

void GraphEvents::SetDefaultCompletion(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    defaultCompletion_ = on;
}
