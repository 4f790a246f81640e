// The monitors and the pointer in plain Xlib (XRandR, XQueryPointer), in desktop coordinates
// (origin at the bottom-left of the primary monitor, y up), for a process without GDK (the
// capture processes). The resident application's screens on X11 are the same list in the same
// order (Screens): the primary monitor first, then the others in the server's order.
#pragma once

#include <vector>

#include "platform/Platform.h"
#include "platform/linux/session/X11Session.h"

namespace folvane::platform_linux {

// A rectangle in root coordinates (origin at the top-left of the X screen, y down), device pixels.
struct X11Rect {
    long x = 0, y = 0, width = 0, height = 0;
};
// One monitor as the X server lists it: every monitor XRandR lists, those the user defined
// (`xrandr --setmonitor`) included.
struct X11Monitor {
    unsigned long name = 0;  // the monitor's name atom; 0 for the whole screen
    X11Rect frame;
    X11Rect visible;  // the frame within the window manager's work area
};
// The monitors, primary first, then the others in the server's order; the whole screen when the
// server lists none.
std::vector<X11Monitor> X11Monitors(XDisplay* display);

std::vector<Screen> X11Screens(X11Session& session);
Point X11PointerLocation(X11Session& session);

}  // namespace folvane::platform_linux
