// Whether the program can use the accessibility interface: on Linux there is no permission to
// grant, so it can when there is a display (X11 or Wayland) and the AT-SPI accessibility bus answers.
#pragma once

#include "platform/Platform.h"

namespace folvane::platform_linux {

class LinuxAccessibility final : public Accessibility {
public:
    // prompt changes nothing: there is no prompt to show.
    bool isProcessTrusted(bool prompt) override;
    // Other applications' elements are being built: until then none can be made.
    AXRef systemWideElement() override { return nullptr; }
    // Its windows through X11 and EWMH (X11Windows.h).
    AXRef applicationElement(int pid) override;
};

// The pieces of the check.
bool DisplayIsX11();
bool AccessibilityBusAnswers();

}  // namespace folvane::platform_linux
