// An X client of the test's own, as another application on the desktop would be: reads what the
// window manager knows of windows (EWMH), presses keys and moves the pointer through XTest, and
// holds key grabs.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace folvane::desktop_test {

struct XFrame {
    int x = 0, y = 0, width = 0, height = 0;  // root coordinates, decorations included
};

class X11Client {
public:
    // Windows of other clients come and go while the tests read them: an error about a window
    // that has just gone is an answer of nothing, never the end of the test process (Xlib's own
    // handler exits).
    // Errors on other connections (the toolkit's, in the backend tests) go to the handler before.
    X11Client() : d_(XOpenDisplay(nullptr)) {
        static std::once_flag installed;
        std::call_once(installed, [] { previous_ = XSetErrorHandler(onError); });
        ours_.insert(d_);
    }
    ~X11Client() {
        ours_.erase(d_);
        if (d_) XCloseDisplay(d_);
    }
    X11Client(const X11Client&) = delete;
    X11Client& operator=(const X11Client&) = delete;

    Display* display() const { return d_; }
    ::Window root() const { return DefaultRootWindow(d_); }
    int screenWidth() const { return DisplayWidth(d_, DefaultScreen(d_)); }
    int screenHeight() const { return DisplayHeight(d_, DefaultScreen(d_)); }

    Atom atom(const char* name) const { return XInternAtom(d_, name, False); }

    std::vector<unsigned long> cardinals(::Window w, const char* property, Atom type = AnyPropertyType) const {
        std::vector<unsigned long> out;
        Atom actual;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d_, w, atom(property), 0, 1024, False, type, &actual, &format, &n, &after, &data) ==
                Success &&
            data && format == 32) {
            auto* values = reinterpret_cast<unsigned long*>(data);
            out.assign(values, values + n);
        }
        if (data) XFree(data);
        return out;
    }

    std::string utf8(::Window w, const char* property) const {
        Atom actual;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(d_, w, atom(property), 0, 4096, False, atom("UTF8_STRING"), &actual, &format, &n, &after,
                               &data) == Success &&
            data)
            out.assign(reinterpret_cast<char*>(data), n);
        if (data) XFree(data);
        return out;
    }

    // The windows the window manager manages now, oldest first.
    std::vector<::Window> clients() const { return toWindows(cardinals(root(), "_NET_CLIENT_LIST")); }

    // The managed windows of a process.
    std::vector<::Window> windowsOf(int pid) const {
        std::vector<::Window> out;
        for (::Window w : clients()) {
            auto p = cardinals(w, "_NET_WM_PID");
            if (!p.empty() && int(p[0]) == pid) out.push_back(w);
        }
        return out;
    }

    std::string title(::Window w) const { return utf8(w, "_NET_WM_NAME"); }

    // WM_CLASS: the instance and the class.
    std::pair<std::string, std::string> wmClass(::Window w) const {
        XClassHint hint{};
        std::pair<std::string, std::string> out;
        if (XGetClassHint(d_, w, &hint)) {
            out = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        return out;
    }

    std::vector<std::string> atomNames(::Window w, const char* property) const {
        std::vector<std::string> out;
        for (unsigned long a : cardinals(w, property, XA_ATOM)) {
            char* name = XGetAtomName(d_, Atom(a));
            if (name) {
                out.emplace_back(name);
                XFree(name);
            }
        }
        return out;
    }
    bool hasState(::Window w, const char* state) const {
        for (const auto& s : atomNames(w, "_NET_WM_STATE"))
            if (s == state) return true;
        return false;
    }

    ::Window activeWindow() const {
        auto v = cardinals(root(), "_NET_ACTIVE_WINDOW");
        return v.empty() ? 0 : ::Window(v[0]);
    }

    // The outer frame: the client's root position and size grown by _NET_FRAME_EXTENTS.
    XFrame frame(::Window w) const {
        XWindowAttributes a;
        XFrame f;
        if (!XGetWindowAttributes(d_, w, &a)) return f;
        int x = 0, y = 0;
        ::Window child;
        XTranslateCoordinates(d_, w, root(), 0, 0, &x, &y, &child);
        auto e = cardinals(w, "_NET_FRAME_EXTENTS");
        long left = e.size() == 4 ? long(e[0]) : 0, right = e.size() == 4 ? long(e[1]) : 0;
        long top = e.size() == 4 ? long(e[2]) : 0, bottom = e.size() == 4 ? long(e[3]) : 0;
        f.x = int(x - left);
        f.y = int(y - top);
        f.width = int(a.width + left + right);
        f.height = int(a.height + top + bottom);
        return f;
    }

    // The centre of a window's client area, root coordinates.
    std::pair<int, int> center(::Window w) const {
        XWindowAttributes a;
        XGetWindowAttributes(d_, w, &a);
        int x = 0, y = 0;
        ::Window child;
        XTranslateCoordinates(d_, w, root(), 0, 0, &x, &y, &child);
        return {x + a.width / 2, y + a.height / 2};
    }

    // Presses the keys in order and releases them in reverse ("Alt_L", "b").
    void chord(const std::vector<std::string>& keys) {
        std::vector<KeyCode> codes;
        for (const auto& k : keys) codes.push_back(XKeysymToKeycode(d_, XStringToKeysym(k.c_str())));
        for (KeyCode c : codes) XTestFakeKeyEvent(d_, c, True, CurrentTime);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(d_, *it, False, CurrentTime);
        XSync(d_, False);
    }
    // Presses or releases one key ("Alt_L"), as the user holding it down would.
    void key(const std::string& keysym, bool press) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, XStringToKeysym(keysym.c_str())), press ? True : False, CurrentTime);
        XSync(d_, False);
    }
    // Whether the key is down now.
    bool isDown(const std::string& keysym) const {
        char keys[32];
        XQueryKeymap(d_, keys);
        KeyCode code = XKeysymToKeycode(d_, XStringToKeysym(keysym.c_str()));
        return code && (keys[code / 8] & (1 << (code % 8)));
    }
    void movePointer(int x, int y) {
        XTestFakeMotionEvent(d_, DefaultScreen(d_), x, y, CurrentTime);
        XSync(d_, False);
    }
    void button(unsigned number, bool press) {
        XTestFakeButtonEvent(d_, number, press ? True : False, CurrentTime);
        XSync(d_, False);
    }
    void click(int x, int y) {
        movePointer(x, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        button(1, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        button(1, false);
    }

    // Holds a key grab on the root window, as another application's hot key; false when refused.
    bool grabKey(const char* keysym, unsigned modifiers) {
        KeyCode code = XKeysymToKeycode(d_, XStringToKeysym(keysym));
        failed_ = false;
        XGrabKey(d_, code, modifiers, root(), False, GrabModeAsync, GrabModeAsync);
        XSync(d_, False);
        return !failed_;
    }

    // Divides the screen into these monitors, as `xrandr --setmonitor` does: the first is the
    // primary one and holds the screen's output, the others have none. joinMonitors() undoes it.
    void splitMonitors(const std::vector<XFrame>& monitors) {
        XRRScreenResources* resources = XRRGetScreenResources(d_, root());
        for (std::size_t i = 0; i < monitors.size(); ++i) {
            const bool first = i == 0;
            XRRMonitorInfo* m = XRRAllocateMonitor(d_, first && resources && resources->noutput > 0 ? 1 : 0);
            m->name = atom(("folvane-test-monitor-" + std::to_string(i)).c_str());
            m->primary = first;
            m->automatic = False;
            m->x = monitors[i].x;
            m->y = monitors[i].y;
            m->width = monitors[i].width;
            m->height = monitors[i].height;
            m->mwidth = monitors[i].width / 4;  // millimetres, about 100 dots per inch
            m->mheight = monitors[i].height / 4;
            if (m->noutput > 0) m->outputs[0] = resources->outputs[0];
            XRRSetMonitor(d_, root(), m);
            split_.push_back(m->name);
            XRRFreeMonitors(m);
        }
        if (resources) XRRFreeScreenResources(resources);
        XSync(d_, False);
    }
    void joinMonitors() {
        for (Atom name : split_) XRRDeleteMonitor(d_, root(), name);
        split_.clear();
        XSync(d_, False);
    }
    // The monitors the server lists now, in its order.
    std::vector<XFrame> monitors() const {
        std::vector<XFrame> out;
        int n = 0;
        if (XRRMonitorInfo* m = XRRGetMonitors(d_, root(), True, &n)) {
            for (int i = 0; i < n; ++i) out.push_back({m[i].x, m[i].y, m[i].width, m[i].height});
            XRRFreeMonitors(m);
        }
        return out;
    }

    // Makes and maps a plain top-level window (no toolkit) that names the process pid in
    // _NET_WM_PID and the instance and class in WM_CLASS, as a client of that process would;
    // the caller destroys it (destroyWindow). Activate it with activate().
    ::Window makeWindow(int pid, const std::string& instance, const std::string& windowClass,
                        const std::string& title = "Plain window") {
        ::Window w = XCreateSimpleWindow(d_, root(), 100, 100, 320, 200, 0, 0, WhitePixel(d_, DefaultScreen(d_)));
        std::string both = instance + '\0' + windowClass + '\0';
        XChangeProperty(d_, w, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(both.data()), int(both.size()));
        const unsigned long process = static_cast<unsigned long>(pid);
        XChangeProperty(d_, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&process), 1);
        XChangeProperty(d_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints(d_, w, &hints);
        XMapWindow(d_, w);
        XSync(d_, False);
        return w;
    }
    void destroyWindow(::Window w) {
        XDestroyWindow(d_, w);
        XSync(d_, False);
    }

    // Asks the window manager to close the window, as its close button does.
    void closeWindow(::Window w) { clientMessage(w, "_NET_CLOSE_WINDOW", {CurrentTime, 2, 0, 0, 0}); }
    // Asks the window manager to activate the window, as a task bar does.
    void activate(::Window w) { clientMessage(w, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0, 0, 0}); }
    // Asks the window manager to show another workspace, as a pager does.
    void showWorkspace(long number) { clientMessage(root(), "_NET_CURRENT_DESKTOP", {number, CurrentTime, 0, 0, 0}); }
    long currentWorkspace() const {
        auto v = cardinals(root(), "_NET_CURRENT_DESKTOP");
        return v.empty() ? -1 : long(v[0]);
    }

private:
    static int onError(Display* d, XErrorEvent* e) {
        if (!ours_.count(d)) return previous_ ? previous_(d, e) : 0;
        failed_ = true;
        return 0;
    }
    void clientMessage(::Window w, const char* type, std::vector<long> data) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        for (std::size_t i = 0; i < data.size() && i < 5; ++i) e.xclient.data.l[i] = data[i];
        XSendEvent(d_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(d_, False);
    }
    static std::vector<::Window> toWindows(const std::vector<unsigned long>& v) {
        return std::vector<::Window>(v.begin(), v.end());
    }

    Display* d_;
    std::vector<Atom> split_;  // the monitors splitMonitors() made
    static inline bool failed_ = false;
    static inline XErrorHandler previous_ = nullptr;
    static inline std::set<Display*> ours_;
};

}  // namespace folvane::desktop_test
