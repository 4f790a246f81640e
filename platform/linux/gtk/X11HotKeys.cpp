#include "platform/linux/gtk/X11HotKeys.h"

#include "platform/Platform.h"  // before the X11 headers, whose macros (None) it must not meet
#include "platform/linux/session/LinuxBase.h"
#include "platform/linux/session/XErrorTrap.h"

#include <gdk/gdkx.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace folvane::platform_linux {

namespace {

Display* xdisplay() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

unsigned numLockMask(Display* x) {
    unsigned mask = XkbKeysymToModifiers(x, XK_Num_Lock);
    return mask ? mask : Mod2Mask;
}

// The lock modifiers a press may carry without changing which hot key it is.
unsigned lockMasks(Display* x) { return LockMask | numLockMask(x); }

unsigned toXMask(unsigned modifiers) {
    unsigned mask = 0;
    if (modifiers & unsigned(Modifier::Option)) mask |= Mod1Mask;
    if (modifiers & unsigned(Modifier::Shift)) mask |= ShiftMask;
    // Command is Ctrl on Linux, and so is Control.
    if (modifiers & (unsigned(Modifier::Command) | unsigned(Modifier::Control))) mask |= ControlMask;
    return mask;
}

}  // namespace

X11HotKeys::X11HotKeys(std::function<void(int)> pressed)
    : pressed_(std::make_shared<std::function<void(int)>>(std::move(pressed))) {}

X11HotKeys::~X11HotKeys() {
    if (filtering_) gdk_window_remove_filter(gdk_get_default_root_window(), filter, this);
    for (const Grab& g : grabs_) ungrab(g);
}

void X11HotKeys::ungrab(const Grab& grab) {
    Display* x = xdisplay();
    if (!x) return;
    const unsigned num = numLockMask(x);
    XErrorTrap trap(x);
    for (unsigned extra : {0u, unsigned(LockMask), num, unsigned(LockMask) | num})
        XUngrabKey(x, grab.keycode, grab.mask | extra, DefaultRootWindow(x));
}

bool X11HotKeys::registerKey(int identifier, const std::string& key, unsigned modifiers) {
    Display* x = xdisplay();
    if (!x || key.empty()) return false;
    KeySym sym = XStringToKeysym(key.c_str());
    if (sym == NoSymbol) return false;
    KeyCode code = XKeysymToKeycode(x, sym);
    if (code == 0) return false;

    Grab grab{identifier, code, toXMask(modifiers)};
    const unsigned num = numLockMask(x);
    bool refused = false;
    {
        XErrorTrap trap(x);
        for (unsigned extra : {0u, unsigned(LockMask), num, unsigned(LockMask) | num})
            XGrabKey(x, code, grab.mask | extra, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync);
        // Waits for the server's answer: BadAccess when another client holds the combination.
        refused = trap.failed();
    }
    if (refused) {
        ungrab(grab);
        return false;
    }
    grabs_.push_back(grab);
    if (!filtering_) {
        gdk_window_add_filter(gdk_get_default_root_window(), filter, this);
        filtering_ = true;
    }
    return true;
}

GdkFilterReturn X11HotKeys::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11HotKeys*>(data);
    auto* e = static_cast<XEvent*>(xevent);
    if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
    Display* x = e->xkey.display;
    const unsigned state = e->xkey.state & ~lockMasks(x) & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    for (Grab& g : self->grabs_) {
        if (int(e->xkey.keycode) != g.keycode) continue;
        if (e->type == KeyPress) {
            if (state != g.mask) continue;
            g.down = true;  // also each auto-repeat of the key held down
            return GDK_FILTER_REMOVE;
        }
        // The grab ends with this release, whichever modifier the user let go of first: only now
        // does the application in front have its keyboard focus back, and with it its focused
        // element and its copy keystroke.
        if (!g.down) continue;
        g.down = false;
        int identifier = g.identifier;
        std::weak_ptr<std::function<void(int)>> handler = self->pressed_;
        // The focus events of the grab's end follow this release: one round trip puts those for
        // our own windows in the queue, and the hot key runs after the toolkit has handled them,
        // so a window of ours that had the focus has it again (the quick panel's second press
        // hides it).
        XSync(x, False);
        RunWhenIdle(G_PRIORITY_DEFAULT_IDLE, [handler, identifier] {
            if (auto h = handler.lock()) (*h)(identifier);
        });
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace folvane::platform_linux
