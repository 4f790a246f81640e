#include "platform/linux/Session.h"  // before the X11 headers, whose macros it must not meet
#include "platform/linux/X11Session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace folvane::platform_linux {

namespace {

std::atomic<Display*> ours{nullptr};
XErrorHandler previousHandler = nullptr;
unsigned long lastErrorSerial = 0;
bool anyError = false;

int onError(Display* display, XErrorEvent* error) {
    if (display == ours.load()) {
        lastErrorSerial = error->serial;
        anyError = true;
        return 0;
    }
    return previousHandler ? previousHandler(display, error) : 0;
}

}  // namespace

X11Session::~X11Session() {
    if (display_ && !abandoned_) {
        if (ours.load() == display_) ours = nullptr;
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
            ours = display_;
            static std::once_flag installed;
            std::call_once(installed, [] { previousHandler = XSetErrorHandler(onError); });
        }
    }
    return display_;
}

bool X11Session::ErrorSince(unsigned long serial) { return anyError && lastErrorSerial >= serial; }

XWindow X11Session::root() {
    Display* d = display();
    return d ? DefaultRootWindow(d) : 0;
}

XAtom X11Session::atom(const char* name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    Display* d = display();
    Atom a = d ? XInternAtom(d, name, False) : None;
    atoms_[name] = a;
    return a;
}

std::string X11Session::atomName(XAtom a) {
    Display* d = display();
    if (!d || a == None) return "";
    char* name = XGetAtomName(d, a);
    std::string out = name ? name : "";
    if (name) XFree(name);
    return out;
}

std::vector<unsigned long> X11Session::cardinals(XWindow window, const char* property, XAtom type) {
    std::vector<unsigned long> out;
    Display* d = display();
    if (!d || !window) return out;
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, atom(property), 0, 4096, False, type, &actual, &format, &n, &after, &data) ==
            Success &&
        data && format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        out.assign(values, values + n);
    }
    if (data) XFree(data);
    return out;
}

std::optional<std::string> X11Session::text(XWindow window, const char* property) {
    Display* d = display();
    if (!d || !window) return std::nullopt;
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> out;
    if (XGetWindowProperty(d, window, atom(property), 0, 65536, False, AnyPropertyType, &actual, &format, &n, &after,
                           &data) == Success &&
        actual != None && format == 8)
        out = std::string(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return out;
}

}  // namespace folvane::platform_linux
