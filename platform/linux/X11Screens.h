// The monitors and the pointer in plain Xlib (XRandR, XQueryPointer), in desktop coordinates
// (origin at the bottom-left of the primary monitor, y up), for a process without GDK (the
// capture processes). The same list and order as the resident application's GDK screens: the
// primary monitor first, then the others in the server's order.
#pragma once

#include <vector>

#include "platform/Platform.h"
#include "platform/linux/X11Session.h"

namespace folvane::platform_linux {

std::vector<Screen> X11Screens(X11Session& session);
Point X11PointerLocation(X11Session& session);

}  // namespace folvane::platform_linux
