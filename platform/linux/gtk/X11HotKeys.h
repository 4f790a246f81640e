// Global hot keys as X11 passive key grabs on the root window, for the key with exactly the given
// modifiers, also while NumLock or CapsLock is on. A grab that another client already holds is
// refused by the X server (BadAccess) and the registration fails. A hot key reaches the handler
// on the main thread when its key is released: while it is held the X server keeps the keyboard
// grabbed for us, and the application in front has lost its focus (a toolkit treats the grab as
// the focus moving away), so its selection could be read neither through accessibility nor
// with a copy keystroke. The key's auto-repeat while it is held is no second press.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace folvane::platform_linux {

class X11HotKeys {
public:
    explicit X11HotKeys(std::function<void(int identifier)> pressed);
    ~X11HotKeys();
    X11HotKeys(const X11HotKeys&) = delete;
    X11HotKeys& operator=(const X11HotKeys&) = delete;

    // key: a letter ("b"); modifiers: the program's Modifier bits. False when refused.
    bool registerKey(int identifier, const std::string& key, unsigned modifiers);

private:
    struct Grab {
        int identifier;
        int keycode;
        unsigned mask;      // X modifier mask
        bool down = false;  // pressed, not yet released
    };
    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer self);
    void ungrab(const Grab& grab);

    // Shared with presses still queued, which do nothing once the hot keys are gone.
    std::shared_ptr<std::function<void(int)>> pressed_;
    std::vector<Grab> grabs_;
    bool filtering_ = false;
};

}  // namespace folvane::platform_linux
