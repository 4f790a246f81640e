// The global background queue: a small pool of worker threads.
#pragma once

#include <memory>

#include "platform/Platform.h"

namespace folvane {

class ThreadQueue final : public BackgroundQueue {
public:
    explicit ThreadQueue(unsigned threads = 4);
    ~ThreadQueue() override;
    void async(Task task) override;
    // Blocks until no task is queued or running (tasks queued meanwhile are waited for too).
    void waitUntilIdle();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace folvane
