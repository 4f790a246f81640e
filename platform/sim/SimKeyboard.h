// The simulated keyboard: synthetic key presses, recorded and handed to the frontmost application.
#pragma once

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace folvane::sim {

class SimDesktop;

class SimKeyboard final : public Keyboard {
public:
    explicit SimKeyboard(SimDesktop& desktop) : desktop_(desktop) {}
    void postKeyPress(const std::string& key, unsigned modifiers) override;
    struct Press {
        std::string key;
        unsigned modifiers;
    };
    std::vector<Press> presses;

private:
    SimDesktop& desktop_;
};

}  // namespace folvane::sim
