// One connection of our own to the X server, without a toolkit (plain Xlib), for the pieces of the
// backend that the capture processes share with the resident application: the clipboard, the
// synthetic keystroke, the active window and its owner, the monitors and the pointer. Opened on
// first use; a process without an X display gets none and every piece answers nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/session/X11Properties.h"

union _XEvent;

namespace folvane::platform_linux {

using XTime = unsigned long;  // Time

class X11Session {
public:
    X11Session() = default;
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    // The connection, opened on first use; null when there is no X display.
    XDisplay* display();
    XWindow root();
    XAtom atom(const char* name);
    std::string atomName(XAtom atom);

    // The reader of window properties on the connection (X11Properties.h).
    X11Properties& properties();
    // A window property: 32-bit items (CARDINAL, WINDOW, ATOM) as numbers; none when absent.
    std::vector<unsigned long> cardinals(XWindow window, const char* property, XAtom type = 0 /* any */) {
        return properties().cardinals(window, property, type);
    }
    // A text property's bytes as stored (UTF8_STRING or STRING); none when absent.
    std::optional<std::string> text(XWindow window, const char* property) {
        return properties().text(window, property);
    }

    // Errors on this connection are noted here instead of ending the process (a window that went
    // away while we read it). Errors on other connections go to the handler that was there before.
    static bool ErrorSince(unsigned long serial);

    // After a fork, the process that is not the one serving on the connection leaves it alone:
    // nothing is sent on it and it is not closed.
    void abandon() { abandoned_ = true; }
    bool abandoned() const { return abandoned_; }

private:
    XDisplay* display_ = nullptr;
    bool tried_ = false;
    bool abandoned_ = false;
    X11Properties properties_;
};

}  // namespace folvane::platform_linux
