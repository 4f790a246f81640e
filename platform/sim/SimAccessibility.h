// The simulated accessibility interface: the other applications' windows, focused elements and
// selections, as a test scripted them (SimApp).
#pragma once

#include <vector>

#include "platform/Platform.h"

namespace folvane::sim {

class SimDesktop;

class SimAccessibility final : public Accessibility {
public:
    explicit SimAccessibility(SimDesktop& desktop) : desktop_(desktop) {}
    bool isProcessTrusted(bool prompt) override {
        promptOptions.push_back(prompt);
        if (prompt && !trusted) ++prompts;
        return trusted;
    }
    AXRef systemWideElement() override;
    AXRef applicationElement(int pid) override;

    bool trusted = true;
    int prompts = 0;
    std::vector<bool> promptOptions;  // the prompt option of every trust check, in order

private:
    SimDesktop& desktop_;
};

}  // namespace folvane::sim
