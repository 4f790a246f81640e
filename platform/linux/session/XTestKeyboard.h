// Synthetic keystrokes on X11 through XTest, in plain Xlib (no toolkit, so the capture processes
// use it too). Command is Ctrl, the copy shortcut's modifier on Linux. The keys go where the
// keyboard focus is, as typed keys do. Modifier keys the user still holds (the Alt of the hot key
// that led here) are released for the keystroke and pressed again after it, as xdotool's
// --clearmodifiers does, so the application sees exactly the modifiers asked for.
#pragma once

#include "platform/Platform.h"
#include "platform/linux/session/X11Session.h"

namespace folvane::platform_linux {

class XTestKeyboard final : public Keyboard {
public:
    explicit XTestKeyboard(X11Session& session) : session_(session) {}
    void postKeyPress(const std::string& key, unsigned modifiers) override;

private:
    X11Session& session_;
};

}  // namespace folvane::platform_linux
