// A FIFO in a file's place, with a watchdog: should the code under test open it and wait for a
// writer (which would hold the main thread for good), the watchdog opens it for writing after a
// deadline, so that the wait ends and the test goes on to fail instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace folvane::testing {

class FifoWatchdog {
public:
    explicit FifoWatchdog(std::string path, std::chrono::seconds deadline = std::chrono::seconds(5))
        : path_(std::move(path)) {
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
        thread_ = std::thread([this, deadline] {
            std::unique_lock lock(mutex_);
            if (stopped_.wait_for(lock, deadline, [this] { return stop_; })) return;
            // Past the deadline: a reader that waits in open() is let go by a writer that comes
            // and goes at once (its read then ends the file).
            while (!stop_) {
                int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                    fired_ = true;
                }
                stopped_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; });
            }
        });
    }
    ~FifoWatchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    // Whether the FIFO was made.
    bool made() const { return made_; }
    // Whether someone was found waiting on the FIFO after the deadline.
    bool fired() const { return fired_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool made_ = false;
    std::atomic<bool> fired_{false};
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace folvane::testing
