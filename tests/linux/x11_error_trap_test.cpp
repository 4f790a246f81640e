// The program's one X error handler: a trap notes the errors of its own connection only; the
// errors of every other connection, and of its own outside a trap, go to the handler that was
// there before (the toolkit's, in the resident program).
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "platform/linux/session/XErrorTrap.h"

namespace folvane::platform_linux {
namespace {

int earlierErrors = 0;
int countEarlier(Display*, XErrorEvent*) {
    ++earlierErrors;
    return 0;
}

// A window id that no longer names a window: every request on it fails with BadWindow.
::Window goneWindow(Display* d) {
    ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(d, w);
    XSync(d, False);
    return w;
}

void askAbout(Display* d, ::Window w) {
    XWindowAttributes attributes;
    XGetWindowAttributes(d, w, &attributes);
}

TEST(X11ErrorTrap, NotesOnlyItsOwnConnectionsErrorsAndOnlyWhileItLives) {
    Display* a = XOpenDisplay(nullptr);
    Display* b = XOpenDisplay(nullptr);
    if (!a || !b) GTEST_SKIP() << "no X display";
    const ::Window goneOnA = goneWindow(a), goneOnB = goneWindow(b);
    XErrorHandler before = XSetErrorHandler(countEarlier);
    earlierErrors = 0;
    {
        XErrorTrap trap(a);
        askAbout(b, goneOnB);
        XSync(b, False);
        EXPECT_EQ(earlierErrors, 1) << "another connection's error was swallowed by the trap";
        EXPECT_FALSE(trap.failed()) << "another connection's error counted as the trap's";
        askAbout(a, goneOnA);
        EXPECT_TRUE(trap.failed());
        EXPECT_EQ(earlierErrors, 1);
    }
    {
        XErrorTrap trap(a);
        EXPECT_FALSE(trap.failed()) << "an earlier trap's error counted in the next one";
    }
    askAbout(a, goneOnA);
    XSync(a, False);
    EXPECT_EQ(earlierErrors, 2) << "an error outside any trap did not reach the earlier handler";
    XSetErrorHandler(before);
    XCloseDisplay(b);
    XCloseDisplay(a);
}

}  // namespace
}  // namespace folvane::platform_linux
