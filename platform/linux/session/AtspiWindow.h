// An application on the accessibility bus as an element, for sessions that name no frontmost
// window (Wayland): its AXFocusedWindow is its window with the active state. That window answers
// AXSize from its screen extents, AXTitle from its name, AXDocument from the DocURL of the first
// document accessible in it (as X11Windows.h reads a window's document), and AXPosition only where
// its extents are real screen coordinates. A native Wayland client cannot know where the
// compositor put its window: GTK 3 there reports a window's screen extents as its window-relative
// ones (the corner at 0, 0 in both), so where the two agree the position is not told (NoValue). A
// client through XWayland reports real ones, in the compositor's space. No toolkit: the capture
// processes use it too.
#pragma once

#include "platform/Platform.h"
#include "platform/linux/session/AtspiBus.h"
#include "platform/linux/session/AtspiFocus.h"

namespace folvane::platform_linux {

AXRef AtspiApplicationElement(AtspiRef app, PrimaryCorner corner);

}  // namespace folvane::platform_linux
