#include "platform/linux/LinuxAccessibility.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>

#include <X11/Xlib.h>

#include "platform/linux/GRef.h"
#include "platform/linux/Session.h"
#include "platform/linux/X11Windows.h"

namespace folvane::platform_linux {

namespace {
constexpr int kTimeoutMs = 3000;
}

bool DisplayIsX11() {
    // The display GTK opened, when it runs; else the one DISPLAY names (a process without GTK).
    if (GdkDisplay* display = gdk_display_get_default()) return GDK_IS_X11_DISPLAY(display);
    Display* x = XOpenDisplay(nullptr);
    if (!x) return false;
    XCloseDisplay(x);
    return true;
}

bool AccessibilityBusAnswers() {
    GErrorHolder error;
    auto session = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!session) return false;
    GVariantRef reply = GVariantRef::adopt(g_dbus_connection_call_sync(
        session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, error.out()));
    if (!reply) return false;
    const gchar* address = nullptr;
    g_variant_get(reply.get(), "(&s)", &address);
    if (!address || !*address) return false;
    auto bus = GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!bus) return false;
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return true;
}

// X11 and Wayland alike: a Wayland compositor does not stand between AT-SPI's clients.
bool LinuxAccessibility::isProcessTrusted(bool) {
    return CurrentSession() != SessionType::NoDisplay && AccessibilityBusAnswers();
}

// Other clients' windows are EWMH's; a Wayland compositor shows no client another's windows (an
// X server beside it would show only the X11 clients', and the wrong answer is worse than none).
AXRef LinuxAccessibility::applicationElement(int pid) { return OnWayland() ? nullptr : X11ApplicationElement(pid); }

}  // namespace folvane::platform_linux
