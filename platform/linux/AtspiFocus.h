// The system-wide accessibility element on AT-SPI (libatspi, no toolkit, so the capture
// processes use it too). Its AXFocusedUIElement is the frontmost application's focused accessible
// (the descendant with the focused state); that element's AXSelectedText is the text of its Text
// selections (joined by line feeds when it has several; "" when it has a Text and nothing is
// selected). An element without Text answers AttributeUnsupported; an application that is not on
// the accessibility bus, or that exposes no focused accessible, answers NoValue.
#pragma once

#include <functional>
#include <optional>

#include "platform/Platform.h"

namespace folvane::platform_linux {

// The primary monitor's top-left corner in the coordinates of AT-SPI's screen extents; none when
// the process knows no monitor.
using PrimaryCorner = std::function<std::optional<Point>()>;

// frontmostPid answers the process of the frontmost application, none when the session names none
// (then the application whose window AT-SPI reports active is taken). That application is also
// the element's AXFocusedApplication (AtspiWindow.h), its windows placed against corner.
AXRef AtspiSystemWideElement(std::function<std::optional<int>()> frontmostPid, PrimaryCorner corner = {});

// Whether the accessibility bus answers on the session bus (the check of the trust question).
bool AccessibilityBusAnswers();

}  // namespace folvane::platform_linux
