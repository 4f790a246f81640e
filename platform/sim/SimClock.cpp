#include "platform/sim/SimClock.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/sim/SimDesktop.h"

namespace folvane::sim {

SimClock::SimClock(SimDesktop& desktop) : desktop_(desktop) {
    // A fixed, readable start: 09:00:00 local time on 18 December 2026.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 18;
    t.tm_hour = 9;
    t.tm_isdst = -1;
    start_ = std::chrono::system_clock::from_time_t(std::mktime(&t));
}

std::chrono::system_clock::time_point SimClock::now() const {
    return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::duration<double>(desktop_.mainQueue.elapsed()));
}

void SimClock::sleep(double seconds) {
    slept_ += seconds;
    SimMainQueue& q = desktop_.mainQueue;
    double target = q.elapsed() + seconds;
    while (q.runTimerDueBy(target, true)) {}
    std::lock_guard lock(q.mutex_);
    q.now_ = std::max(q.now_, target);
}

}  // namespace folvane::sim
