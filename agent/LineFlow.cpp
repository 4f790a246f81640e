#include <chrono>
#include <utility>

#include "agent/Agent.h"
#include "agent/MainGate.h"

namespace folvane {

LineFlow::LineFlow(std::shared_ptr<MainGate> main, Deliver deliver, Collect collect)
    : main_(std::move(main)), deliver_(std::move(deliver)), collect_(std::move(collect)) {}

void LineFlow::push(std::vector<std::string>& lines) {
    for (std::string& line : lines) {
        waitingBytes_ += line.size();
        waiting_.push_back(std::move(line));
    }
}

void LineFlow::schedule() {
    if (pumpQueued_ || inFlight_ >= kMaxInFlight) return;
    pumpQueued_ = true;
    main_->async([self = shared_from_this()] { self->pump(); });
}

bool LineFlow::add(std::vector<std::string> lines) {
    std::unique_lock lock(mutex_);
    push(lines);
    schedule();
    while (waitingBytes_ > kMaxWaitingBytes) {
        if (!main_->isOpen()) return false;
        roomy_.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
}

void LineFlow::finish(std::vector<std::string> lines, std::function<void()> done) {
    std::lock_guard lock(mutex_);
    push(lines);
    done_ = std::move(done);
    finished_ = true;
    // The end needs a pump even while batches are in flight: the last one taken pumps again.
    if (!pumpQueued_) {
        pumpQueued_ = true;
        main_->async([self = shared_from_this()] { self->pump(); });
    }
}

std::size_t LineFlow::takeBatch(std::vector<std::string>& batch) {
    if (waitingBytes_ <= kMaxBatchBytes) {
        batch.swap(waiting_);
        return std::exchange(waitingBytes_, 0);
    }
    // The oldest lines up to the cap, and always at least one, however long.
    std::size_t count = 0, bytes = 0;
    while (count < waiting_.size() && (count == 0 || bytes + waiting_[count].size() <= kMaxBatchBytes))
        bytes += waiting_[count++].size();
    batch.assign(std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.begin() + long(count)));
    waiting_.erase(waiting_.begin(), waiting_.begin() + long(count));
    waitingBytes_ -= bytes;
    return bytes;
}

void LineFlow::pump() {
    std::vector<std::string> batch;
    std::size_t bytes = 0;
    std::function<void()> done;
    {
        std::lock_guard lock(mutex_);
        pumpQueued_ = false;
        if (inFlight_ < kMaxInFlight && !waiting_.empty()) {
            bytes = takeBatch(batch);
            ++inFlight_;
        }
        if (finished_ && waiting_.empty()) done.swap(done_);
        // What stayed behind the cap goes as soon as a batch may be in flight.
        else if (!waiting_.empty()) schedule();
    }
    roomy_.notify_all();
    if (!batch.empty()) {
        deliver_(std::move(batch), [self = shared_from_this()] { self->taken(); });
        uncollected_ += bytes;
        if (uncollected_ >= kCollectEveryBytes) collect();
    }
    if (done) {
        done();
        if (uncollected_ > 0) collect();
    }
}

void LineFlow::collect() {
    uncollected_ = 0;
    if (collect_) collect_();
}

void LineFlow::taken() {
    {
        std::lock_guard lock(mutex_);
        --inFlight_;
        if (waiting_.empty() && !(finished_ && done_)) return;
    }
    pump();
}

}  // namespace folvane
