// Window properties read in plain Xlib (no toolkit), on a connection someone else opened: the
// reader of X11Session's connection and of X11Windows' one. Atoms are interned once per reader.
// Without a connection every read answers nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// Xlib's types, declared without Xlib's header, whose macros (None, Success, Bool, ...) would
// clash with the platform's names in every file that includes this one.
struct _XDisplay;

namespace folvane::platform_linux {

using XDisplay = ::_XDisplay;   // Display
using XWindow = unsigned long;  // Window
using XAtom = unsigned long;    // Atom

class X11Properties {
public:
    explicit X11Properties(XDisplay* display = nullptr) : display_(display) {}

    XDisplay* display() const { return display_; }
    XWindow root() const;
    XAtom atom(const char* name);

    // 32-bit items (CARDINAL, WINDOW, ATOM) as numbers, of this type (0: any); none when absent.
    std::vector<unsigned long> cardinals(XWindow window, const char* property, XAtom type = 0);
    // A text property's bytes as stored, of this type (0: any); none when absent.
    std::optional<std::string> text(XWindow window, const char* property, XAtom type = 0);

    // What the window manager publishes (EWMH): the active window (_NET_ACTIVE_WINDOW, 0 when
    // none), the managed windows (_NET_CLIENT_LIST, or _NET_CLIENT_LIST_STACKING: bottom to top),
    // and a window's process (_NET_WM_PID, 0 when it names none).
    XWindow activeWindow();
    std::vector<XWindow> clientWindows(bool stacking);
    int windowProcess(XWindow window);
    // The application identifier a window gives (_GTK_APPLICATION_ID); "" when none.
    std::string applicationId(XWindow window);
    // The class name of a window's WM_CLASS (its instance name, a NUL, its class name, a NUL);
    // "" when it has none.
    std::string windowClass(XWindow window);

private:
    XDisplay* display_ = nullptr;
    std::map<std::string, XAtom> atoms_;
};

}  // namespace folvane::platform_linux
