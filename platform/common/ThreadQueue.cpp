#include "platform/common/ThreadQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace folvane {

// Shared with the workers, so a task still running when the queue is destroyed (a login shell
// that takes its time) finishes safely.
struct ThreadQueue::State {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable drained;  // no task is queued or running
    std::deque<Task> tasks;
    unsigned threads = 0;
    unsigned idle = 0;
    unsigned running = 0;
    unsigned limit = 1;
    bool stopping = false;

    static void work(std::shared_ptr<State> s) {
        std::unique_lock lock(s->mutex);
        for (;;) {
            ++s->idle;
            s->ready.wait(lock, [&] { return s->stopping || !s->tasks.empty(); });
            --s->idle;
            if (s->tasks.empty()) {
                --s->threads;
                return;
            }
            Task task = std::move(s->tasks.front());
            s->tasks.pop_front();
            ++s->running;
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            if (--s->running == 0 && s->tasks.empty()) s->drained.notify_all();
        }
    }
};

ThreadQueue::ThreadQueue(unsigned threads) : state_(std::make_shared<State>()) {
    state_->limit = threads ? threads : 1;
}

ThreadQueue::~ThreadQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->ready.notify_all();
}

void ThreadQueue::waitUntilIdle() {
    std::unique_lock lock(state_->mutex);
    state_->drained.wait(lock, [&] { return state_->running == 0 && state_->tasks.empty(); });
}

void ThreadQueue::async(Task task) {
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    // A task may block for long (waiting on a child process): while no worker is idle, start
    // another, so queued tasks never wait behind a blocked one.
    if (state_->idle < state_->tasks.size()) {
        ++state_->threads;
        std::thread(State::work, state_).detach();
    } else {
        state_->ready.notify_one();
    }
}

}  // namespace folvane
