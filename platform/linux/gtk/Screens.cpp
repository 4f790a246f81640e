#include "platform/linux/gtk/Screens.h"

#include <gdk/gdkx.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/common/WindowFrames.h"
#include "platform/linux/session/X11Screens.h"
#include "platform/linux/session/XErrorTrap.h"

#include <algorithm>
#include <cmath>

namespace folvane::platform_linux {

namespace {

GdkMonitor* primaryMonitor(GdkDisplay* display) {
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    return primary;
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

// A monitor: its screen's identity, its geometry and work area in GDK's root coordinates.
struct Monitor {
    int id = 0;
    GdkRectangle geometry{0, 0, 0, 0}, work{0, 0, 0, 0};
};

Monitor monitorOf(GdkMonitor* monitor) {
    Monitor m;
    m.id = monitorId(monitor);
    gdk_monitor_get_geometry(monitor, &m.geometry);
    gdk_monitor_get_workarea(monitor, &m.work);
    return m;
}

// X reports device pixels; GDK's geometry is in application pixels.
int scaleFactor() {
    int scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    return scale < 1 ? 1 : scale;
}

// The monitors as the X server last told them, kept until it tells of a change. Placing, showing
// and learning a window's frame all convert coordinates, and a round trip each time would wait
// behind whatever the server and the window manager are busy with (a window being mapped). The
// list is read again after any event that can change it: a RandR event, a new size of the root
// window (a monitor set or deleted), a new work area or current desktop. Those already handed to
// the toolkit have passed the filter; those still waiting on the connection are looked through
// (without taking them) before the kept list is used.
class X11MonitorCache {
public:
    static X11MonitorCache& of(GdkDisplay* display) {
        static X11MonitorCache cache;
        if (cache.display_ != display) cache.watch(display);
        return cache;
    }

    template <class Read>
    const std::vector<Monitor>& monitors(Read read) {
        if (valid_) {
            XEvent unused;
            XCheckIfEvent(GDK_DISPLAY_XDISPLAY(display_), &unused, &X11MonitorCache::notesChange,
                          reinterpret_cast<XPointer>(this));
        }
        if (!valid_) {
            list_ = read();
            valid_ = true;
        }
        return list_;
    }

private:
    void watch(GdkDisplay* display) {
        display_ = display;
        valid_ = false;
        Display* x = GDK_DISPLAY_XDISPLAY(display);
        int errors = 0;
        if (!XRRQueryExtension(x, &randrEvents_, &errors)) randrEvents_ = -1;
        workArea_ = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WORKAREA");
        currentDesktop_ = gdk_x11_get_xatom_by_name_for_display(display, "_NET_CURRENT_DESKTOP");
        GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
        gdk_window_set_events(
            root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK | GDK_STRUCTURE_MASK));
        // The toolkit's own selection, and the outputs' changes besides.
        if (randrEvents_ >= 0)
            XRRSelectInput(x, GDK_WINDOW_XID(root),
                           RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask |
                               RROutputPropertyNotifyMask);
        gdk_window_add_filter(nullptr, &X11MonitorCache::filter, this);
    }

    bool changes(const XEvent& e) const {
        if (randrEvents_ >= 0 && (e.type == randrEvents_ + RRScreenChangeNotify || e.type == randrEvents_ + RRNotify))
            return true;
        const ::Window root = DefaultRootWindow(e.xany.display);
        if (e.type == ConfigureNotify) return e.xconfigure.window == root;
        if (e.type == PropertyNotify)
            return e.xproperty.window == root && (e.xproperty.atom == workArea_ || e.xproperty.atom == currentDesktop_);
        return false;
    }

    static Bool notesChange(Display*, XEvent* e, XPointer data) {
        auto* self = reinterpret_cast<X11MonitorCache*>(data);
        if (self->changes(*e)) self->valid_ = false;
        return False;  // looked at, never taken
    }

    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
        auto* self = static_cast<X11MonitorCache*>(data);
        if (self->changes(*static_cast<XEvent*>(xevent))) self->valid_ = false;
        return GDK_FILTER_CONTINUE;
    }

    GdkDisplay* display_ = nullptr;
    bool valid_ = false;
    std::vector<Monitor> list_;
    int randrEvents_ = -1;
    Atom workArea_ = None, currentDesktop_ = None;
};

// The monitors, primary first. On X11 they are the server's (XRandR), the list the window manager,
// other applications' window frames and the capture processes go by: GDK leaves out a monitor that
// has no output of its own, as the user defines one to split a wide display (`xrandr
// --setmonitor`).
std::vector<Monitor> monitors() {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    if (GDK_IS_X11_DISPLAY(display)) {
        return X11MonitorCache::of(display).monitors([display] {
            std::vector<Monitor> read;
            const int scale = scaleFactor();
            auto scaled = [scale](const X11Rect& r) {
                return GdkRectangle{int(r.x / scale), int(r.y / scale), int(r.width / scale), int(r.height / scale)};
            };
            XErrorTrap trap(GDK_DISPLAY_XDISPLAY(display));
            for (const X11Monitor& m : X11Monitors(GDK_DISPLAY_XDISPLAY(display)))
                read.push_back({int(m.name), scaled(m.frame), scaled(m.visible)});
            return read;
        });
    }
    GdkMonitor* primary = primaryMonitor(display);
    if (!primary) return out;
    out.push_back(monitorOf(primary));
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        if (m && m != primary) out.push_back(monitorOf(m));
    }
    return out;
}

// The primary monitor's geometry: the frame of reference of desktop coordinates.
GdkRectangle primaryGeometry() {
    auto all = monitors();
    return all.empty() ? GdkRectangle{0, 0, 0, 0} : all.front().geometry;
}

Screen screenOf(const Monitor& m, const GdkRectangle& primary) {
    return Screen{m.id, RootToDesktop(m.geometry, primary), RootToDesktop(m.work, primary)};
}

}  // namespace

std::vector<Screen> ListScreens() {
    std::vector<Screen> out;
    auto all = monitors();
    for (const Monitor& m : all) out.push_back(screenOf(m, all.front().geometry));
    return out;
}

std::optional<Screen> ScreenOfMonitor(GdkMonitor* monitor) {
    if (!monitor) return std::nullopt;
    const Monitor m = monitorOf(monitor);
    if (GDK_IS_X11_DISPLAY(gdk_monitor_get_display(monitor)))
        return ScreenHolding(RootToDesktop(m.geometry));  // the server's screen, by its identity
    return screenOf(m, primaryGeometry());
}

std::optional<Screen> ScreenHolding(const Rect& frame) { return ScreenWithMostOf(frame, ListScreens()); }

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
    auto all = monitors();
    if (all.empty()) return std::nullopt;
    return Point{double(all.front().geometry.x), double(all.front().geometry.y)};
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
    const int scale = scaleFactor();
    return RootPointToDesktop(double(rootX) / scale, double(rootY) / scale);
}

}  // namespace folvane::platform_linux
