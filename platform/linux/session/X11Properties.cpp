#include "platform/linux/session/X11Properties.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace folvane::platform_linux {

namespace {

// One property's items of this format; none when the property is absent, of another type or
// of another format.
template <class Item>
std::optional<std::vector<Item>> read(Display* d, ::Window w, Atom property, Atom type, int wantedFormat,
                                      long maxLength) {
    if (!d || !w) return std::nullopt;
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::vector<Item>> out;
    if (XGetWindowProperty(d, w, property, 0, maxLength, False, type, &actual, &format, &n, &after, &data) == Success &&
        data && format == wantedFormat) {
        auto* items = reinterpret_cast<Item*>(data);
        out.emplace(items, items + n);
    }
    if (data) XFree(data);
    return out;
}

}  // namespace

XWindow X11Properties::root() const { return display_ ? DefaultRootWindow(display_) : 0; }

XAtom X11Properties::atom(const char* name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    Atom a = display_ ? XInternAtom(display_, name, False) : None;
    atoms_[name] = a;
    return a;
}

std::vector<unsigned long> X11Properties::cardinals(XWindow window, const char* property, XAtom type) {
    // Xlib hands 32-bit items over as longs.
    return read<unsigned long>(display_, window, atom(property), type, 32, 4096).value_or(std::vector<unsigned long>{});
}

std::optional<std::string> X11Properties::text(XWindow window, const char* property, XAtom type) {
    auto bytes = read<char>(display_, window, atom(property), type, 8, 65536);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

XWindow X11Properties::activeWindow() {
    auto active = cardinals(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.empty() ? 0 : XWindow(active[0]);
}

std::vector<XWindow> X11Properties::clientWindows(bool stacking) {
    auto list = cardinals(root(), stacking ? "_NET_CLIENT_LIST_STACKING" : "_NET_CLIENT_LIST", XA_WINDOW);
    return {list.begin(), list.end()};
}

int X11Properties::windowProcess(XWindow window) {
    auto pid = cardinals(window, "_NET_WM_PID", XA_CARDINAL);
    return pid.empty() ? 0 : int(pid[0]);
}

std::string X11Properties::applicationId(XWindow window) {
    return text(window, "_GTK_APPLICATION_ID", atom("UTF8_STRING")).value_or("");
}

std::string X11Properties::windowClass(XWindow window) {
    auto wmClass = text(window, "WM_CLASS", XA_STRING);
    if (!wmClass) return "";
    std::size_t nul = wmClass->find('\0');
    if (nul == std::string::npos) return "";
    std::string name = wmClass->substr(nul + 1);
    if (auto end = name.find('\0'); end != std::string::npos) name.resize(end);
    return name;
}

}  // namespace folvane::platform_linux
