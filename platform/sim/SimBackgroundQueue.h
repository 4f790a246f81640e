// The simulated background queue: real worker threads, or held for a test to run step by step.
#pragma once

#include <deque>
#include <mutex>
#include <cstddef>

#include "platform/Platform.h"
#include "platform/common/ThreadQueue.h"

namespace folvane::sim {

// The background queue: real worker threads, unless a test holds it. While held, posted tasks
// wait until the test runs them (runHeld) on its own thread, in the order they were posted, where
// a sleep moves the virtual clock as one on the main thread does: background work runs exactly.
class SimBackgroundQueue final : public BackgroundQueue {
public:
    void async(Task task) override;
    // Blocks until no task runs on the worker threads (held tasks are not waited for).
    void waitUntilIdle() { threads_.waitUntilIdle(); }
    // From now on posted tasks wait for runHeld (true) or go to the worker threads (false).
    void hold(bool holding = true);
    // Runs the held tasks, and those they post meanwhile, in order; answers how many ran.
    std::size_t runHeld();
    std::size_t heldCount() const;

private:
    ThreadQueue threads_;
    mutable std::mutex mutex_;
    bool holding_ = false;
    std::deque<Task> held_;
};

}  // namespace folvane::sim
