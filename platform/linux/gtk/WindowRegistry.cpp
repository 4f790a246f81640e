#include "platform/linux/gtk/WindowRegistry.h"

#include <algorithm>

#include "platform/linux/gtk/LinuxWindow.h"
#include "platform/linux/gtk/Screens.h"

namespace folvane::platform_linux {

void WindowRegistry::add(LinuxWindow* window) {
    windows_.push_back(window);
    window->applyActivationPolicy(policy_);
    changed();
}

void WindowRegistry::remove(LinuxWindow* window) {
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
    if (lastKey_ == window) lastKey_ = nullptr;
    changed();
}

void WindowRegistry::setPolicy(ActivationPolicy policy) {
    if (policy == policy_) return;
    policy_ = policy;
    for (LinuxWindow* w : windows_) w->applyActivationPolicy(policy);
}

void WindowRegistry::focused(LinuxWindow* window) { lastKey_ = window; }

void WindowRegistry::changed() {
    if (onChange) onChange();
}

LinuxWindow* WindowRegistry::keyWindow() const {
    for (LinuxWindow* w : windows_)
        if (w->isKey()) return w;
    return nullptr;
}

std::optional<Screen> WindowRegistry::mainScreen() const {
    if (LinuxWindow* key = keyWindow())
        if (auto s = key->screen()) return s;
    auto screens = ListScreens();
    if (screens.empty()) return std::nullopt;
    return screens.front();
}

}  // namespace folvane::platform_linux
