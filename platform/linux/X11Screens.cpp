#include "platform/linux/X11Screens.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace folvane::platform_linux {

namespace {

struct RootRect {
    long x = 0, y = 0, width = 0, height = 0;
};

std::vector<RootRect> Monitors(X11Session& session) {
    std::vector<RootRect> out;
    Display* d = session.display();
    if (!d) return out;
    int events = 0, errors = 0, n = 0;
    if (XRRQueryExtension(d, &events, &errors)) {
        if (XRRMonitorInfo* monitors = XRRGetMonitors(d, session.root(), True, &n)) {
            int primary = 0;
            for (int i = 0; i < n; ++i)
                if (monitors[i].primary) primary = i;
            auto add = [&](const XRRMonitorInfo& m) { out.push_back({m.x, m.y, m.width, m.height}); };
            if (n > 0) add(monitors[primary]);
            for (int i = 0; i < n; ++i)
                if (i != primary) add(monitors[i]);
            XRRFreeMonitors(monitors);
        }
    }
    if (out.empty()) out.push_back({0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))});
    return out;
}

// The work area of the current desktop, as the window manager publishes it; none when it does not.
std::optional<RootRect> WorkArea(X11Session& session) {
    auto areas = session.cardinals(session.root(), "_NET_WORKAREA");
    auto current = session.cardinals(session.root(), "_NET_CURRENT_DESKTOP");
    std::size_t index = current.empty() ? 0 : std::size_t(current[0]);
    if (areas.size() < 4 * (index + 1)) return std::nullopt;
    const unsigned long* a = &areas[4 * index];
    return RootRect{long(a[0]), long(a[1]), long(a[2]), long(a[3])};
}

Rect ToDesktop(const RootRect& r, const RootRect& primary) {
    double bottom = double(primary.y) + double(primary.height);
    return makeRect(double(r.x - primary.x), bottom - double(r.y + r.height), double(r.width), double(r.height));
}

}  // namespace

std::vector<Screen> X11Screens(X11Session& session) {
    std::vector<Screen> out;
    std::vector<RootRect> monitors = Monitors(session);
    if (monitors.empty()) return out;
    std::optional<RootRect> work = WorkArea(session);
    int id = 0;
    for (const RootRect& m : monitors) {
        RootRect visible = m;
        if (work) {
            long x0 = std::max(m.x, work->x), y0 = std::max(m.y, work->y);
            long x1 = std::min(m.x + m.width, work->x + work->width), y1 = std::min(m.y + m.height, work->y + work->height);
            if (x1 > x0 && y1 > y0) visible = {x0, y0, x1 - x0, y1 - y0};
        }
        out.push_back(Screen{++id, ToDesktop(m, monitors.front()), ToDesktop(visible, monitors.front())});
    }
    return out;
}

Point X11PointerLocation(X11Session& session) {
    Display* d = session.display();
    if (!d) return {};
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, session.root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) return {};
    std::vector<RootRect> monitors = Monitors(session);
    RootRect primary = monitors.empty() ? RootRect{} : monitors.front();
    return Point{double(rootX - primary.x), double(primary.y + primary.height) - double(rootY)};
}

}  // namespace folvane::platform_linux
