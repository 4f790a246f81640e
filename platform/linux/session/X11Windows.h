// Other applications' windows through X11 and EWMH, in plain Xlib (no GDK), so that the capture
// process can use it as well as the resident application. An application's element answers its
// windows (the _NET_CLIENT_LIST entries whose _NET_WM_PID is the process, front to back by
// _NET_CLIENT_LIST_STACKING) and its focused window (_NET_ACTIVE_WINDOW when it is one of
// them). A window answers:
//   AXPosition, AXSize  the outer frame (with _NET_FRAME_EXTENTS), in accessibility coordinates:
//                       root coordinates against the primary monitor's top-left corner
//   AXTitle             _NET_WM_NAME (else WM_NAME)
//   AXSubrole           AXStandardWindow for a normal window, else AXDialog
//   AXDocument          the DocURL of the window's accessible document (AT-SPI), else a file
//                       address of a document named on the process's command line
//   AXFullScreen        _NET_WM_STATE_FULLSCREEN, set through a _NET_WM_STATE request
//   AXRaise             a _NET_ACTIVE_WINDOW request
// Frames are set with _NET_MOVERESIZE_WINDOW so that the outer frame lands where asked; a set
// waits a moment for the window manager to carry it out, so a read right after sees it.
#pragma once

#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/session/X11Session.h"

namespace folvane::platform_linux {

// The element of the application with this process id; none without an X11 display.
AXRef X11ApplicationElement(int pid);

// Before any other call: the windows are asked on this session's connection instead of one of
// their own (a capture process, which has one open already).
void UseX11Connection(X11Session& session);

// The process ids that have managed windows now, in _NET_CLIENT_LIST order (oldest first).
std::vector<int> X11ClientPids();
// The application identifier a process's windows give: _GTK_APPLICATION_ID, else the class of
// WM_CLASS; "" when its windows give none.
std::string X11WindowIdentifier(int pid);

}  // namespace folvane::platform_linux
