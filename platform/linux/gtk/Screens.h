// Screens and the one place where GDK's root coordinates (origin at the top-left of the X screen,
// y down) and the program's desktop coordinates (origin at the bottom-left of the primary
// monitor, y up) are converted into each other.
#pragma once

#include <gdk/gdk.h>

#include <optional>
#include <vector>

#include "platform/Platform.h"

namespace folvane::platform_linux {

// The monitors, primary first, then the others in GDK's order.
std::vector<Screen> ListScreens();
// The screen a monitor is; none for no monitor.
std::optional<Screen> ScreenOfMonitor(GdkMonitor* monitor);
// The screen that holds the largest part of the rectangle (desktop coordinates); none when the
// rectangle is on no screen.
std::optional<Screen> ScreenHolding(const Rect& frame);

Rect RootToDesktop(const GdkRectangle& root);
GdkRectangle DesktopToRoot(const Rect& desktop);
// The same with the primary monitor's root geometry given.
Rect RootToDesktop(const GdkRectangle& root, const GdkRectangle& primary);
GdkRectangle DesktopToRoot(const Rect& desktop, const GdkRectangle& primary);
Point RootPointToDesktop(double x, double y);
// The primary monitor's top-left corner in root coordinates; none without a monitor.
std::optional<Point> PrimaryRootCorner();

// The pointer, desktop coordinates.
Point PointerLocation();

}  // namespace folvane::platform_linux
