#include "platform/linux/Screens.h"

#include <gdk/gdkx.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>

namespace folvane::platform_linux {

namespace {

GdkMonitor* primaryMonitor(GdkDisplay* display) {
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    return primary;
}

// The primary monitor's geometry: the frame of reference of desktop coordinates.
GdkRectangle primaryGeometry() {
    GdkRectangle r{0, 0, 0, 0};
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return r;
    if (GdkMonitor* m = primaryMonitor(display)) gdk_monitor_get_geometry(m, &r);
    return r;
}

// A number that stays with a monitor object for as long as it exists.
int monitorId(GdkMonitor* monitor) {
    static int next = 1;
    static const GQuark key = g_quark_from_static_string("folvane-screen-id");
    gpointer id = g_object_get_qdata(G_OBJECT(monitor), key);
    if (!id) {
        id = GINT_TO_POINTER(next++);
        g_object_set_qdata(G_OBJECT(monitor), key, id);
    }
    return GPOINTER_TO_INT(id);
}

Screen screenOf(GdkMonitor* monitor) {
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    return Screen{monitorId(monitor), RootToDesktop(geometry), RootToDesktop(work)};
}

double overlap(const Rect& a, const Rect& b) {
    double w = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    double h = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

std::vector<Screen> ListScreens() {
    std::vector<Screen> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    GdkMonitor* primary = primaryMonitor(display);
    if (!primary) return out;
    out.push_back(screenOf(primary));
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        if (m && m != primary) out.push_back(screenOf(m));
    }
    return out;
}

std::optional<Screen> ScreenOfMonitor(GdkMonitor* monitor) {
    if (!monitor) return std::nullopt;
    return screenOf(monitor);
}

std::optional<Screen> ScreenHolding(const Rect& frame) {
    std::optional<Screen> best;
    double bestArea = 0;
    for (const Screen& s : ListScreens()) {
        double a = overlap(frame, s.frame);
        if (a > bestArea) {
            bestArea = a;
            best = s;
        }
    }
    return best;
}

Rect RootToDesktop(const GdkRectangle& r) { return RootToDesktop(r, primaryGeometry()); }

GdkRectangle DesktopToRoot(const Rect& d) { return DesktopToRoot(d, primaryGeometry()); }

Rect RootToDesktop(const GdkRectangle& r, const GdkRectangle& p) {
    double bottom = double(p.y) + p.height;
    return makeRect(double(r.x) - p.x, bottom - (double(r.y) + r.height), r.width, r.height);
}

GdkRectangle DesktopToRoot(const Rect& d, const GdkRectangle& p) {
    double bottom = double(p.y) + p.height;
    GdkRectangle r;
    r.x = int(std::lround(d.origin.x + p.x));
    r.y = int(std::lround(bottom - d.maxY()));
    r.width = int(std::lround(d.size.width));
    r.height = int(std::lround(d.size.height));
    return r;
}

std::optional<Point> PrimaryRootCorner() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = display ? primaryMonitor(display) : nullptr;
    if (!primary) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_geometry(primary, &r);
    return Point{double(r.x), double(r.y)};
}

Point RootPointToDesktop(double x, double y) {
    GdkRectangle p = primaryGeometry();
    return Point{x - p.x, double(p.y) + p.height - y};
}

Point PointerLocation() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return {};
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    if (!XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) return {};
    // X reports device pixels; GDK's geometry is in application pixels.
    int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    if (scale < 1) scale = 1;
    return RootPointToDesktop(double(rootX) / scale, double(rootY) / scale);
}

}  // namespace folvane::platform_linux
