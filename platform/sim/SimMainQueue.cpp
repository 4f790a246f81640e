#include "platform/sim/SimMainQueue.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/sim/SimDesktop.h"

namespace folvane::sim {

SimMainQueue::SimMainQueue(SimDesktop& desktop) : desktop_(desktop), mainThread_(std::this_thread::get_id()) {}

void SimMainQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
    }
    posted_.notify_all();
}

void SimMainQueue::after(double seconds, Task task) {
    std::lock_guard lock(mutex_);
    timers_.push_back({now_ + std::max(0.0, seconds), seq_++, std::move(task), false});
}

void SimMainQueue::schedule(double due, Task task, bool world) {
    std::lock_guard lock(mutex_);
    timers_.push_back({due, seq_++, std::move(task), world});
}

bool SimMainQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

double SimMainQueue::elapsed() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t SimMainQueue::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

bool SimMainQueue::runReadyTasks() {
    bool ran = false;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (ready_.empty()) return ran;
            task = std::move(ready_.front());
            ready_.pop_front();
        }
        task();
        ran = true;
    }
}

bool SimMainQueue::runTimerDueBy(double limit, bool worldOnly) {
    Task task;
    {
        std::lock_guard lock(mutex_);
        auto best = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->due > limit || (worldOnly && !it->world)) continue;
            if (best == timers_.end() || it->due < best->due || (it->due == best->due && it->seq < best->seq))
                best = it;
        }
        if (best == timers_.end()) return false;
        now_ = std::max(now_, best->due);
        task = std::move(best->task);
        timers_.erase(best);
    }
    task();
    return true;
}

void SimMainQueue::runUntilIdle() {
    for (;;) {
        if (runReadyTasks()) continue;
        double now;
        {
            std::lock_guard lock(mutex_);
            now = now_;
        }
        if (runTimerDueBy(now, false)) continue;
        return;
    }
}

void SimMainQueue::advance(double seconds) {
    double target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + seconds;
    }
    for (;;) {
        runUntilIdle();
        if (!runTimerDueBy(target, false)) break;
    }
    {
        std::lock_guard lock(mutex_);
        now_ = std::max(now_, target);
    }
    runUntilIdle();
}

bool SimMainQueue::waitFor(const std::function<bool()>& predicate, double realSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    for (;;) {
        runUntilIdle();
        if (predicate()) return true;
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, deadline, [this] { return !ready_.empty(); })) {
            lock.unlock();
            runUntilIdle();
            return predicate();
        }
    }
}

}  // namespace folvane::sim
