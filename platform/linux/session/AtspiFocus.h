// The system-wide accessibility element on AT-SPI (plain D-Bus calls on the accessibility bus,
// AtspiBus.h; no toolkit, so the capture processes use it too). Its AXFocusedUIElement is the
// frontmost application's focused accessible (the descendant with the focused state); that
// element's AXSelectedText is the text of its Text selections (joined by line feeds when it has
// several; "" when it has a Text and nothing is selected). An element without Text answers
// AttributeUnsupported; an application that is not on the accessibility bus, or that exposes no
// focused accessible, answers NoValue.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace folvane::platform_linux {

class X11Session;

// The primary monitor's top-left corner in the coordinates of AT-SPI's screen extents; none when
// the process knows no monitor.
using PrimaryCorner = std::function<std::optional<Point>()>;

// frontmostPid answers the process of the frontmost application, none when the session names none
// (then the application of another process whose window AT-SPI reports active is taken). That application is also
// the element's AXFocusedApplication (AtspiWindow.h), its windows placed against corner. x11, when
// given, is the X11 session whose root window may publish the accessibility bus's address.
AXRef AtspiSystemWideElement(std::function<std::optional<int>()> frontmostPid, PrimaryCorner corner = {},
                             X11Session* x11 = nullptr);

// The application of another process whose window AT-SPI reports active, for sessions where no
// client sees another's windows (Wayland): its process, as the accessibility bus knows its
// connection, and its identifier as the log and the own-application test take it: ownIdentifier
// when the process runs our own executable (the resident application seen from a capture
// process), else the desktop file that launched it, else its application accessible's name (the
// program's name as its toolkit gives it). None when no such window is active or the bus does not
// answer. This process's own windows are not asked (it would wait for itself): whether one of
// them is active is its toolkit's to tell.
std::optional<RunningApplication> AtspiActiveApplication(const std::string& ownIdentifier, X11Session* x11 = nullptr);

// Whether the accessibility bus answers (the check of the trust question): a connection that says
// hello, or one opened earlier that still gets an answer.
bool AccessibilityBusAnswers(X11Session* x11 = nullptr);

}  // namespace folvane::platform_linux
