// Whether the program can use the accessibility interface: on Linux there is no permission to
// grant, so it can when the display is X11 and the AT-SPI accessibility bus answers.
#pragma once

#include "platform/Platform.h"

namespace folvane::platform_linux {

class LinuxAccessibility final : public Accessibility {
public:
    // prompt changes nothing: there is no prompt to show.
    bool isProcessTrusted(bool prompt) override;
};

// The pieces of the check.
bool DisplayIsX11();
bool AccessibilityBusAnswers();

}  // namespace folvane::platform_linux
