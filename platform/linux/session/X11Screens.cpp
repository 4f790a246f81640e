#include "platform/linux/session/X11Screens.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <optional>

#include "platform/linux/session/X11Properties.h"

namespace folvane::platform_linux {

namespace {

// The work area of the current desktop, as the window manager publishes it; none when it does not.
std::optional<X11Rect> WorkArea(Display* d) {
    X11Properties root(d);
    auto areas = root.cardinals(root.root(), "_NET_WORKAREA");
    auto current = root.cardinals(root.root(), "_NET_CURRENT_DESKTOP");
    std::size_t index = current.empty() ? 0 : std::size_t(current[0]);
    if (areas.size() < 4 * (index + 1)) return std::nullopt;
    const unsigned long* a = &areas[4 * index];
    return X11Rect{long(a[0]), long(a[1]), long(a[2]), long(a[3])};
}

// Whether the server lists monitors (XRandR 1.5), so that asking for them is no protocol error.
bool ListsMonitors(Display* d) {
    int events = 0, errors = 0, major = 0, minor = 0;
    return XRRQueryExtension(d, &events, &errors) && XRRQueryVersion(d, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 5));
}

Rect ToDesktop(const X11Rect& r, const X11Rect& primary) {
    double bottom = double(primary.y) + double(primary.height);
    return makeRect(double(r.x - primary.x), bottom - double(r.y + r.height), double(r.width), double(r.height));
}

}  // namespace

std::vector<X11Monitor> X11Monitors(Display* d) {
    std::vector<X11Monitor> out;
    if (!d) return out;
    int n = 0;
    XRRMonitorInfo* monitors = ListsMonitors(d) ? XRRGetMonitors(d, DefaultRootWindow(d), True, &n) : nullptr;
    if (monitors) {
        int primary = 0;
        for (int i = 0; i < n; ++i)
            if (monitors[i].primary) primary = i;
        auto add = [&](const XRRMonitorInfo& m) {
            out.push_back({(unsigned long)m.name, {m.x, m.y, m.width, m.height}, {m.x, m.y, m.width, m.height}});
        };
        if (n > 0) add(monitors[primary]);
        for (int i = 0; i < n; ++i)
            if (i != primary) add(monitors[i]);
        XRRFreeMonitors(monitors);
    }
    if (out.empty()) {
        const X11Rect whole{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
        out.push_back({0, whole, whole});
    }
    if (std::optional<X11Rect> work = WorkArea(d)) {
        for (X11Monitor& m : out) {
            const X11Rect& r = m.frame;
            long x0 = std::max(r.x, work->x), y0 = std::max(r.y, work->y);
            long x1 = std::min(r.x + r.width, work->x + work->width),
                 y1 = std::min(r.y + r.height, work->y + work->height);
            if (x1 > x0 && y1 > y0) m.visible = {x0, y0, x1 - x0, y1 - y0};
        }
    }
    return out;
}

std::vector<Screen> X11Screens(X11Session& session) {
    std::vector<Screen> out;
    std::vector<X11Monitor> monitors = X11Monitors(session.display());
    if (monitors.empty()) return out;
    int id = 0;
    for (const X11Monitor& m : monitors)
        out.push_back(
            Screen{++id, ToDesktop(m.frame, monitors.front().frame), ToDesktop(m.visible, monitors.front().frame)});
    return out;
}

Point X11PointerLocation(X11Session& session) {
    Display* d = session.display();
    if (!d) return {};
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, session.root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) return {};
    std::vector<X11Monitor> monitors = X11Monitors(d);
    X11Rect primary = monitors.empty() ? X11Rect{} : monitors.front().frame;
    return Point{double(rootX - primary.x), double(primary.y + primary.height) - double(rootY)};
}

}  // namespace folvane::platform_linux
