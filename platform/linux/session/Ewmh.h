// Which application is in front, from what the window manager publishes (EWMH), in plain Xlib (no
// toolkit, so the capture processes use it too): the window in _NET_ACTIVE_WINDOW, its process
// (_NET_WM_PID), and its identifier: _GTK_APPLICATION_ID, else the desktop file that launched the
// process (ProcessInfo.h), else the class of WM_CLASS. Windows of this process answer our own
// identifier.
#pragma once

#include <optional>
#include <string>

#include "platform/Platform.h"
#include "platform/linux/session/X11Session.h"

namespace folvane::platform_linux {

// The active window, 0 when there is none.
XWindow ActiveWindow(X11Session& session);
// The process of a window (_NET_WM_PID), 0 when it names none.
int WindowProcess(X11Session& session, XWindow window);
// The identifier of the application that owns the window ("" when nothing names one).
std::string ApplicationIdentifier(X11Session& session, XWindow window, int pid);
// The process of the active window, none when no window is active or it names none.
std::optional<int> FrontmostProcess(X11Session& session);
// The owner of the active window; none when no window is active or it names no process.
std::optional<RunningApplication> FrontmostApplication(X11Session& session, const std::string& ownIdentifier);

}  // namespace folvane::platform_linux
