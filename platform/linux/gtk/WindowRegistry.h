// What the application and the desktop of the GTK backend share: the GtkApplication, our live
// windows in the order they were made, the activation policy and which window had the focus last.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/Platform.h"

namespace folvane::platform_linux {

class LinuxWindow;

class WindowRegistry {
public:
    WindowRegistry() = default;
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    // Set by the application before any window is made; windows belong to it.
    GtkApplication* application = nullptr;

    void add(LinuxWindow* window);
    void remove(LinuxWindow* window);
    const std::vector<LinuxWindow*>& windows() const { return windows_; }

    ActivationPolicy policy() const { return policy_; }
    void setPolicy(ActivationPolicy policy);

    // Called by a window when it gained the focus, was shown, hidden or retitled.
    void focused(LinuxWindow* window);
    void changed();
    // The window with the keyboard focus now, none when another application has it.
    LinuxWindow* keyWindow() const;
    // The window that had the focus last (still alive), else none.
    LinuxWindow* lastKeyWindow() const { return lastKey_; }
    // The screen holding the key window, else the primary.
    std::optional<Screen> mainScreen() const;

    // Called whenever the set of visible windows changes (the Window menu listens).
    std::function<void()> onChange;

private:
    std::vector<LinuxWindow*> windows_;
    LinuxWindow* lastKey_ = nullptr;
    ActivationPolicy policy_ = ActivationPolicy::Regular;
};

}  // namespace folvane::platform_linux
