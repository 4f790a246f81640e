#include "platform/sim/SimBackgroundQueue.h"

#include <cstddef>
#include <mutex>
#include <utility>

#include "platform/sim/SimDesktop.h"

namespace folvane::sim {

void SimBackgroundQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (holding_) {
            held_.push_back(std::move(task));
            return;
        }
    }
    threads_.async(std::move(task));
}

void SimBackgroundQueue::hold(bool holding) {
    std::lock_guard lock(mutex_);
    holding_ = holding;
}

std::size_t SimBackgroundQueue::runHeld() {
    std::size_t ran = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (held_.empty()) return ran;
            task = std::move(held_.front());
            held_.pop_front();
        }
        task();
        ++ran;
    }
}

std::size_t SimBackgroundQueue::heldCount() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

}  // namespace folvane::sim
