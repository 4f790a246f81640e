#include "platform/linux/gtk/LinuxAccessibility.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <X11/Xlib.h>

#include "platform/linux/session/Ewmh.h"
#include "platform/linux/gtk/Screens.h"
#include "platform/linux/gtk/GdkSession.h"
#include "platform/linux/session/X11Windows.h"

namespace folvane::platform_linux {

bool DisplayIsX11() {
    // The display GTK opened, when it runs; else the one DISPLAY names (a process without GTK).
    if (GdkDisplay* display = gdk_display_get_default()) return GDK_IS_X11_DISPLAY(display);
    Display* x = XOpenDisplay(nullptr);
    if (!x) return false;
    XCloseDisplay(x);
    return true;
}

// X11 and Wayland alike: a Wayland compositor does not stand between AT-SPI's clients.
bool LinuxAccessibility::isProcessTrusted(bool) {
    return CurrentSession() != SessionType::NoDisplay && AccessibilityBusAnswers(&session_);
}

// The frontmost application is EWMH's on X11; on Wayland none is named, and AT-SPI's active
// window decides.
AXRef LinuxAccessibility::systemWideElement() {
    return AtspiSystemWideElement([this] { return OnWayland() ? std::nullopt : FrontmostProcess(session_); },
                                  PrimaryRootCorner, &session_);
}

// Other clients' windows are EWMH's; a Wayland compositor shows no client another's windows (an
// X server beside it would show only the X11 clients', and the wrong answer is worse than none).

AXRef LinuxAccessibility::applicationElement(int pid) { return OnWayland() ? nullptr : X11ApplicationElement(pid); }

}  // namespace folvane::platform_linux
