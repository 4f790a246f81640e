// The way back to the main queue for the agent's background work (the login-shell lookup, a
// turn's output and exit): closed when the application object goes, so that a thread finishing
// later never posts into a queue that no longer exists.
#pragma once

#include <memory>
#include <mutex>

#include "platform/Platform.h"

namespace folvane {

class MainGate {
public:
    explicit MainGate(MainQueue& queue) : queue_(&queue) {}
    // Posts the task unless the gate was closed. Callable from any thread.
    void async(Task task) {
        std::lock_guard lock(mutex_);
        if (queue_) queue_->async(std::move(task));
    }
    void close() {
        std::lock_guard lock(mutex_);
        queue_ = nullptr;
    }
    bool isOpen() {
        std::lock_guard lock(mutex_);
        return queue_ != nullptr;
    }

private:
    std::mutex mutex_;
    MainQueue* queue_;
};

// Owned by the application object; closes its gate when destroyed.
struct MainGateHolder {
    std::shared_ptr<MainGate> gate;
    MainGateHolder() = default;
    MainGateHolder(const MainGateHolder&) = delete;
    MainGateHolder& operator=(const MainGateHolder&) = delete;
    ~MainGateHolder() {
        if (gate) gate->close();
    }
};

}  // namespace folvane
