// The simulated clock: virtual time that moves only when a test or a sleep moves it.
#pragma once

#include <chrono>

#include "platform/Platform.h"

namespace folvane::sim {

class SimDesktop;

class SimClock final : public Clock {
public:
    explicit SimClock(SimDesktop& desktop);
    std::chrono::system_clock::time_point now() const override;
    void sleep(double seconds) override;
    // The wall-clock time at virtual time 0.
    void setStart(std::chrono::system_clock::time_point start) { start_ = start; }
    double sleptSeconds() const { return slept_; }

private:
    SimDesktop& desktop_;
    std::chrono::system_clock::time_point start_;
    double slept_ = 0;
};

}  // namespace folvane::sim
