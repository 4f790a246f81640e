#include "platform/linux/session/XErrorTrap.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace folvane::platform_linux {

namespace {

struct Noted {
    int traps = 0;
    bool always = false;
    bool any = false;
    unsigned long lastSerial = 0;
};

std::mutex guard;
std::map<Display*, Noted> trapped;
XErrorHandler forward = nullptr;

int onError(Display* display, XErrorEvent* error) {
    XErrorHandler next;
    {
        std::lock_guard lock(guard);
        if (auto it = trapped.find(display); it != trapped.end()) {
            it->second.any = true;
            it->second.lastSerial = error->serial;
            return 0;
        }
        next = forward;
    }
    return next ? next(display, error) : 0;
}

// Puts the handler in place again when another one took its place (the toolkit sets its own when
// it opens its connection); the one it replaces gets the errors of untrapped connections.
void install() {
    XErrorHandler previous = XSetErrorHandler(onError);
    std::lock_guard lock(guard);
    if (previous != onError) forward = previous;
}

}  // namespace

XErrorTrap::XErrorTrap(XDisplay* display) : display_(display), start_(0) {
    if (!display_) return;
    XSync(display_, False);
    install();
    std::lock_guard lock(guard);
    ++trapped[display_].traps;
    start_ = NextRequest(display_);
}

XErrorTrap::~XErrorTrap() {
    if (!display_) return;
    XSync(display_, False);
    std::lock_guard lock(guard);
    auto it = trapped.find(display_);
    if (it != trapped.end() && --it->second.traps == 0 && !it->second.always) trapped.erase(it);
}

bool XErrorTrap::failed() {
    if (!display_) return false;
    XSync(display_, False);
    return ErrorSince(display_, start_);
}

void XErrorTrap::TrapAlways(XDisplay* display) {
    if (!display) return;
    install();
    std::lock_guard lock(guard);
    trapped[display].always = true;
}

void XErrorTrap::Forget(XDisplay* display) {
    std::lock_guard lock(guard);
    trapped.erase(display);
}

bool XErrorTrap::ErrorSince(XDisplay* display, unsigned long serial) {
    std::lock_guard lock(guard);
    auto it = trapped.find(display);
    return it != trapped.end() && it->second.any && it->second.lastSerial >= serial;
}

}  // namespace folvane::platform_linux
