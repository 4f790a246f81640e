#include "platform/linux/session/Session.h"  // before the X11 headers, whose macros it must not meet
#include "platform/linux/session/X11Session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>

#include "platform/linux/session/XErrorTrap.h"

namespace folvane::platform_linux {

namespace {

std::atomic<Display*> ours{nullptr};

}  // namespace

X11Session::~X11Session() {
    if (display_ && !abandoned_) {
        if (ours.load() == display_) ours = nullptr;
        XErrorTrap::Forget(display_);
        XCloseDisplay(display_);
    }
}

XDisplay* X11Session::display() {
    if (!tried_) {
        tried_ = true;
        // In a Wayland session an X server beside the compositor shows only X11 clients: nothing
        // X11 is asked there.
        display_ = SessionFromEnvironment() == SessionType::Wayland ? nullptr : XOpenDisplay(nullptr);
        if (display_) {
            properties_ = X11Properties(display_);
            ours = display_;
            XErrorTrap::TrapAlways(display_);
        }
    }
    return display_;
}

bool X11Session::ErrorSince(unsigned long serial) { return XErrorTrap::ErrorSince(ours.load(), serial); }

X11Properties& X11Session::properties() {
    display();
    return properties_;
}

XWindow X11Session::root() { return properties().root(); }

XAtom X11Session::atom(const char* name) { return properties().atom(name); }

std::string X11Session::atomName(XAtom a) {
    Display* d = display();
    if (!d || a == None) return "";
    char* name = XGetAtomName(d, a);
    std::string out = name ? name : "";
    if (name) XFree(name);
    return out;
}

}  // namespace folvane::platform_linux
