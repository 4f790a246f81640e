// The simulated main queue: tasks and timers on virtual time, run only when a test says so.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <cstddef>

#include "platform/Platform.h"

namespace folvane::sim {

class SimDesktop;

class SimMainQueue final : public MainQueue {
public:
    explicit SimMainQueue(SimDesktop& desktop);
    void async(Task task) override;
    void after(double seconds, Task task) override;
    bool isMainThread() const override;

    // Runs every task that is ready now (and those they queue), then the timers due now.
    void runUntilIdle();
    // Moves virtual time forward by the given seconds, running timers and world events in order.
    void advance(double seconds);
    // Runs the queue until the predicate holds, waiting in real time (up to the limit) for tasks
    // posted by real threads. Virtual time does not move.
    bool waitFor(const std::function<bool()>& predicate, double realSeconds = 10);
    // Virtual seconds since the desktop was made.
    double elapsed() const;
    std::size_t pendingTimers() const;

private:
    friend class SimClock;
    friend class SimDesktop;
    struct Timer {
        double due;
        std::uint64_t seq;
        Task task;
        bool world;  // world events also run while the main thread sleeps
    };
    void schedule(double due, Task task, bool world);
    bool runReadyTasks();
    bool runTimerDueBy(double limit, bool worldOnly);

    SimDesktop& desktop_;
    std::thread::id mainThread_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Task> ready_;
    std::vector<Timer> timers_;
    std::uint64_t seq_ = 0;
    double now_ = 0;
};

}  // namespace folvane::sim
