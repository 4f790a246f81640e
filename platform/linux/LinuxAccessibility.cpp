#include "platform/linux/LinuxAccessibility.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <X11/Xlib.h>

#include "platform/linux/Ewmh.h"
#include "platform/linux/X11Windows.h"

namespace folvane::platform_linux {

bool DisplayIsX11() {
    // The display GTK opened, when it runs; else the one DISPLAY names (a process without GTK).
    if (GdkDisplay* display = gdk_display_get_default()) return GDK_IS_X11_DISPLAY(display);
    Display* x = XOpenDisplay(nullptr);
    if (!x) return false;
    XCloseDisplay(x);
    return true;
}

bool LinuxAccessibility::isProcessTrusted(bool) { return DisplayIsX11() && AccessibilityBusAnswers(); }

AXRef LinuxAccessibility::systemWideElement() {
    return AtspiSystemWideElement([this] { return FrontmostProcess(session_); });
}

AXRef LinuxAccessibility::applicationElement(int pid) { return X11ApplicationElement(pid); }

}  // namespace folvane::platform_linux
