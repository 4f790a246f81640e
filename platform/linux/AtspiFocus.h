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

// frontmostPid answers the process of the frontmost application, none when the session names none
// (then the application whose window AT-SPI reports active is taken).
AXRef AtspiSystemWideElement(std::function<std::optional<int>()> frontmostPid);

// Whether the accessibility bus answers on the session bus (the check of the trust question).
bool AccessibilityBusAnswers();

}  // namespace folvane::platform_linux
