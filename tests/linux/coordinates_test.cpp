// Root coordinates (X11: origin at the top-left of the X screen, y down) and desktop coordinates
// (origin at the bottom-left of the primary monitor, y up), with the primary monitor anywhere.
#include <gtest/gtest.h>

#include "platform/linux/gtk/Screens.h"

namespace folvane::platform_linux {
namespace {

struct Case {
    const char* what;
    GdkRectangle primary;
    GdkRectangle root;
    Rect desktop;
};

const Case kCases[] = {
    {"primary at the origin", {0, 0, 1600, 1000}, {100, 250, 900, 600}, makeRect(100, 150, 900, 600)},
    {"the whole primary", {0, 0, 1600, 1000}, {0, 0, 1600, 1000}, makeRect(0, 0, 1600, 1000)},
    {"primary on the right of another", {1280, 0, 1920, 1080}, {0, 56, 1280, 1024}, makeRect(-1280, 0, 1280, 1024)},
    {"a window on the primary on the right", {1280, 0, 1920, 1080}, {1380, 80, 800, 600}, makeRect(100, 400, 800, 600)},
    {"primary below a taller one", {0, 1200, 1600, 900}, {0, 0, 1920, 1200}, makeRect(0, 900, 1920, 1200)},
    {"a screen above the primary", {0, 0, 1600, 900}, {0, -1080, 1920, 1080}, makeRect(0, 900, 1920, 1080)},
};

TEST(Coordinates, RootAndDesktopRectanglesConvertBothWays) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RootToDesktop(c.root, c.primary), c.desktop) << StringFromRect(RootToDesktop(c.root, c.primary));
        GdkRectangle back = DesktopToRoot(c.desktop, c.primary);
        EXPECT_EQ(back.x, c.root.x);
        EXPECT_EQ(back.y, c.root.y);
        EXPECT_EQ(back.width, c.root.width);
        EXPECT_EQ(back.height, c.root.height);
    }
}

TEST(Coordinates, FractionalDesktopRectanglesRoundToThePixel) {
    GdkRectangle r = DesktopToRoot(makeRect(10.4, 20.6, 99.5, 50.2), {0, 0, 1000, 800});
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 729);  // 800 - (20.6 + 50.2) = 729.2
    EXPECT_EQ(r.width, 100);
    EXPECT_EQ(r.height, 50);
}

}  // namespace
}  // namespace folvane::platform_linux
