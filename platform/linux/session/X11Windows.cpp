#include "platform/linux/session/X11Windows.h"

#include "platform/linux/session/AtspiBus.h"
#include "platform/linux/session/GStr.h"
#include "platform/linux/session/ProcessInfo.h"
#include "platform/linux/session/X11Properties.h"
#include "platform/linux/session/XErrorTrap.h"

namespace folvane::platform_linux {
namespace {
// Xlib defines Success as a macro: the accessibility code is named before its headers come in.
constexpr int kAXSuccess = axerr::Success;
constexpr int kAXNoValue = axerr::NoValue;
}  // namespace
}  // namespace folvane::platform_linux

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <glib.h>
#include <signal.h>
#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>

namespace folvane::platform_linux {

namespace {

// How long a frame or state request may take the window manager before the call returns.
constexpr auto kSettle = std::chrono::milliseconds(150);
// How many accessibles of one window are looked at for its document.
constexpr int kDocumentSearchLimit = 400;
constexpr long kSourcePager = 2;  // EWMH source indication: a pager or tool acting for the user

// The connection to the X server: the one a process handed over (a capture process has one
// already), else one of our own opened on first use (the main thread only).
Display* chosenDisplay = nullptr;
Display* display() {
    if (!chosenDisplay) chosenDisplay = XOpenDisplay(nullptr);
    return chosenDisplay;
}

// The reader of window properties on that connection.
X11Properties& properties() {
    static X11Properties reader(display());
    return reader;
}

Atom atom(const char* name) { return properties().atom(name); }

::Window root() { return DefaultRootWindow(display()); }

int pidOf(::Window w) { return properties().windowProcess(w); }

bool processExists(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The primary monitor's top-left corner in root coordinates: the origin of accessibility
// coordinates.
std::pair<int, int> primaryOrigin() {
    int n = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display(), root(), True, &n);
    std::pair<int, int> origin{0, 0};
    if (monitors && n > 0) {
        const XRRMonitorInfo* chosen = &monitors[0];
        for (int i = 0; i < n; ++i)
            if (monitors[i].primary) chosen = &monitors[i];
        origin = {chosen->x, chosen->y};
    }
    if (monitors) XRRFreeMonitors(monitors);
    return origin;
}

struct Extents {
    long left = 0, right = 0, top = 0, bottom = 0;
};
Extents extentsOf(::Window w) {
    auto e = properties().cardinals(w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (e.size() != 4) return {};
    return {long(e[0]), long(e[1]), long(e[2]), long(e[3])};
}

// The outer frame in root coordinates; none when the window is gone.
std::optional<XRectangle> outerFrame(::Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display(), w, &a)) return std::nullopt;
    int x = 0, y = 0;
    ::Window child;
    if (!XTranslateCoordinates(display(), w, root(), 0, 0, &x, &y, &child)) return std::nullopt;
    Extents e = extentsOf(w);
    XRectangle r;
    r.x = short(x - e.left);
    r.y = short(y - e.top);
    r.width = (unsigned short)(a.width + e.left + e.right);
    r.height = (unsigned short)(a.height + e.top + e.bottom);
    return r;
}

void clientMessage(::Window w, const char* type, std::initializer_list<long> data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    int i = 0;
    for (long v : data) e.xclient.data.l[i++] = v;
    XSendEvent(display(), root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(display());
}

// Waits until the condition holds or the window manager has had its moment.
template <class Pred>
void settle(Pred done) {
    auto deadline = std::chrono::steady_clock::now() + kSettle;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool hasState(::Window w, const char* state) {
    Atom wanted = atom(state);
    for (unsigned long a : properties().cardinals(w, "_NET_WM_STATE", XA_ATOM))
        if (Atom(a) == wanted) return true;
    return false;
}

// "AXStandardWindow" for a normal window (a window without a type and without a transient-for
// owner is one), else "AXDialog".
std::string subroleOf(::Window w) {
    auto types = properties().cardinals(w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    if (types.empty()) {
        ::Window owner = 0;
        return XGetTransientForHint(display(), w, &owner) && owner ? "AXDialog" : ax::StandardWindow;
    }
    return Atom(types.front()) == atom("_NET_WM_WINDOW_TYPE_NORMAL") ? ax::StandardWindow : "AXDialog";
}

std::optional<std::string> titleOf(::Window w) {
    if (auto t = properties().text(w, "_NET_WM_NAME", atom("UTF8_STRING"))) return t;
    return properties().text(w, "WM_NAME", AnyPropertyType);
}

// --- The document a window shows ---------------------------------------------------------------

// The accessible document of the process's window with this title (its only window when the
// title matches none).
std::optional<std::string> accessibleDocument(int pid, const std::string& title) {
    AtspiBus* bus = AtspiBus::Get();
    if (!bus) return std::nullopt;
    std::optional<AtspiRef> app = bus->applicationOf(pid);
    if (!app) return std::nullopt;
    const std::vector<AtspiRef> frames = bus->children(*app);
    for (const AtspiRef& frame : frames)
        if (frames.size() == 1 || bus->name(frame).value_or("") == title)
            return bus->documentUnder(frame, kDocumentSearchLimit);
    return std::nullopt;
}

// The files named on the process's command line, as file addresses.
std::vector<std::string> commandLineDocuments(int pid) {
    namespace fs = std::filesystem;
    const std::vector<std::string> words = ProcessWords(pid, "cmdline");
    std::error_code ec;
    const fs::path cwd = ProcessLink(pid, "cwd");
    std::vector<std::string> out;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.empty() || w.front() == '-') continue;
        fs::path path = w.rfind("file://", 0) == 0 ? fs::path() : fs::path(w);
        if (path.empty()) {
            if (GStr local(g_filename_from_uri(w.c_str(), nullptr, nullptr)); local) path = local.get();
        }
        if (path.empty()) continue;
        if (path.is_relative()) {
            if (cwd.empty()) continue;
            path = cwd / path;
        }
        if (!fs::is_regular_file(path, ec)) continue;
        if (GStr uri(g_filename_to_uri(path.lexically_normal().c_str(), nullptr, nullptr)); uri)
            out.push_back(uri.str());
    }
    return out;
}

std::optional<std::string> documentOf(::Window w, int pid) {
    const std::string title = titleOf(w).value_or("");
    if (auto url = accessibleDocument(pid, title)) return url;
    auto documents = commandLineDocuments(pid);
    if (documents.empty()) return std::nullopt;
    // The document whose name the title begins with, else the first.
    for (const auto& d : documents) {
        GStr local(g_filename_from_uri(d.c_str(), nullptr, nullptr));
        std::string stem = local ? std::filesystem::path(local.get()).stem().string() : "";
        if (!stem.empty() && title.starts_with(stem)) return d;
    }
    return documents.front();
}

// --- Elements ------------------------------------------------------------------------------------

class X11WindowElement final : public AXElement {
public:
    X11WindowElement(::Window w, int pid) : w_(w), pid_(pid) {}

    int copyAttributeValue(const std::string& a, AXValue& out) override {
        XErrorTrap trap(display());
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display(), w_, &attributes) || trap.failed()) return axerr::InvalidElement;
        if (a == ax::Position || a == ax::Size) {
            auto frame = outerFrame(w_);
            if (!frame) return axerr::InvalidElement;
            auto [ox, oy] = primaryOrigin();
            out = a == ax::Position ? AXValue::ofPoint({double(frame->x - ox), double(frame->y - oy)})
                                    : AXValue::ofSize({double(frame->width), double(frame->height)});
            return kAXSuccess;
        }
        if (a == ax::Title) return answer(titleOf(w_), out);
        if (a == ax::Subrole) return answer(subroleOf(w_), out);
        if (a == ax::FullScreen) {
            out = AXValue::ofBoolean(hasState(w_, "_NET_WM_STATE_FULLSCREEN"));
            return kAXSuccess;
        }
        if (a == ax::Document) return answer(documentOf(w_, pid_), out);
        return axerr::AttributeUnsupported;
    }

    int setAttributeValue(const std::string& a, const AXValue& v) override {
        XErrorTrap trap(display());
        auto frame = outerFrame(w_);
        if (!frame || trap.failed()) return axerr::InvalidElement;
        if (a == ax::Position && v.kind == AXValue::Kind::Point) {
            leaveMaximized();
            auto [ox, oy] = primaryOrigin();
            const int x = int(std::lround(v.point.x)) + ox, y = int(std::lround(v.point.y)) + oy;
            // North-west gravity: the position is the outer frame's top-left corner.
            clientMessage(w_, "_NET_MOVERESIZE_WINDOW",
                          {NorthWestGravity | (1 << 8) | (1 << 9) | (kSourcePager << 12), x, y, 0, 0});
            settle([&] {
                auto now = outerFrame(w_);
                return now && now->x == x && now->y == y;
            });
            return trap.failed() ? axerr::InvalidElement : kAXSuccess;
        }
        if (a == ax::Size && v.kind == AXValue::Kind::Size) {
            leaveMaximized();
            Extents e = extentsOf(w_);
            const long width = std::max(1L, std::lround(v.size.width) - e.left - e.right);
            const long height = std::max(1L, std::lround(v.size.height) - e.top - e.bottom);
            clientMessage(w_, "_NET_MOVERESIZE_WINDOW",
                          {NorthWestGravity | (1 << 10) | (1 << 11) | (kSourcePager << 12), 0, 0, width, height});
            settle([&] {
                XWindowAttributes now;
                return XGetWindowAttributes(display(), w_, &now) && now.width == width && now.height == height;
            });
            return trap.failed() ? axerr::InvalidElement : kAXSuccess;
        }
        if (a == ax::FullScreen && v.kind == AXValue::Kind::Boolean) {
            clientMessage(w_, "_NET_WM_STATE",
                          {v.boolean ? 1L : 0L, long(atom("_NET_WM_STATE_FULLSCREEN")), 0, kSourcePager, 0});
            settle([&] { return hasState(w_, "_NET_WM_STATE_FULLSCREEN") == v.boolean; });
            return trap.failed() ? axerr::InvalidElement : kAXSuccess;
        }
        return axerr::AttributeUnsupported;
    }

    int performAction(const std::string& action) override {
        if (action != ax::Raise) return axerr::ActionUnsupported;
        XErrorTrap trap(display());
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display(), w_, &attributes) || trap.failed()) return axerr::InvalidElement;
        clientMessage(w_, "_NET_ACTIVE_WINDOW", {kSourcePager, CurrentTime, 0, 0, 0});
        return kAXSuccess;
    }

private:
    static int answer(const std::optional<std::string>& s, AXValue& out) {
        if (!s) return kAXNoValue;
        out = AXValue::ofString(*s);
        return kAXSuccess;
    }
    // A maximized window does not move: it leaves the maximized state first, as a user's drag does.
    void leaveMaximized() {
        if (!hasState(w_, "_NET_WM_STATE_MAXIMIZED_VERT") && !hasState(w_, "_NET_WM_STATE_MAXIMIZED_HORZ")) return;
        clientMessage(w_, "_NET_WM_STATE",
                      {0, long(atom("_NET_WM_STATE_MAXIMIZED_VERT")), long(atom("_NET_WM_STATE_MAXIMIZED_HORZ")),
                       kSourcePager, 0});
        settle([&] {
            return !hasState(w_, "_NET_WM_STATE_MAXIMIZED_VERT") && !hasState(w_, "_NET_WM_STATE_MAXIMIZED_HORZ");
        });
    }

    ::Window w_;
    int pid_;
};

// The process's managed windows, front to back.
std::vector<::Window> windowsOf(int pid) {
    std::vector<::Window> out;
    auto stacking = properties().clientWindows(true);
    if (stacking.empty()) stacking = properties().clientWindows(false);
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it)
        if (pidOf(*it) == pid) out.push_back(*it);
    return out;
}

class AppElement final : public AXElement {
public:
    explicit AppElement(int pid) : pid_(pid) {}
    int copyAttributeValue(const std::string& a, AXValue& out) override {
        if (a != ax::Windows && a != ax::FocusedWindow) return axerr::AttributeUnsupported;
        if (!processExists(pid_)) return axerr::InvalidElement;
        XErrorTrap trap(display());
        if (a == ax::Windows) {
            std::vector<AXRef> list;
            for (::Window w : windowsOf(pid_)) list.push_back(std::make_shared<X11WindowElement>(w, pid_));
            out = AXValue::ofElements(std::move(list));
            return kAXSuccess;
        }
        ::Window active = properties().activeWindow();
        if (!active || pidOf(active) != pid_) return kAXNoValue;
        out = AXValue::ofElement(std::make_shared<X11WindowElement>(active, pid_));
        return kAXSuccess;
    }
    int setAttributeValue(const std::string&, const AXValue&) override { return axerr::AttributeUnsupported; }
    int performAction(const std::string&) override { return axerr::ActionUnsupported; }

private:
    int pid_;
};

}  // namespace

void UseX11Connection(X11Session& session) {
    if (!chosenDisplay) chosenDisplay = session.display();
}

AXRef X11ApplicationElement(int pid) {
    if (!display() || pid <= 0) return nullptr;
    return std::make_shared<AppElement>(pid);
}

std::vector<int> X11ClientPids() {
    std::vector<int> out;
    if (!display()) return out;
    XErrorTrap trap(display());
    for (::Window w : properties().clientWindows(false)) {
        int pid = pidOf(w);
        if (pid > 0 && std::find(out.begin(), out.end(), pid) == out.end()) out.push_back(pid);
    }
    return out;
}

std::string X11WindowIdentifier(int pid) {
    if (!display()) return "";
    XErrorTrap trap(display());
    auto windows = windowsOf(pid);
    for (::Window w : windows)
        if (std::string id = properties().applicationId(w); !id.empty()) return id;
    for (::Window w : windows)
        if (std::string name = properties().windowClass(w); !name.empty()) return name;
    return "";
}

}  // namespace folvane::platform_linux
