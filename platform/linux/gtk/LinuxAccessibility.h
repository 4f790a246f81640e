// Other applications through the accessibility interface. Whether the program may use it: on
// Linux there is no permission to grant, so it may when there is a display (X11 or Wayland) and
// the AT-SPI accessibility bus answers. The system-wide element is AT-SPI's (the frontmost
// application's focused accessible and its selection, AtspiFocus.h); the frontmost application is
// the one EWMH names (Ewmh.h).
#pragma once

#include "platform/Platform.h"
#include "platform/linux/session/AtspiFocus.h"
#include "platform/linux/session/X11Session.h"

namespace folvane::platform_linux {

class LinuxAccessibility final : public Accessibility {
public:
    explicit LinuxAccessibility(X11Session& session) : session_(session) {}
    // prompt changes nothing: there is no prompt to show.
    bool isProcessTrusted(bool prompt) override;
    AXRef systemWideElement() override;
    // Its windows through X11 and EWMH (X11Windows.h).
    AXRef applicationElement(int pid) override;

private:
    X11Session& session_;
};

// The pieces of the check.
bool DisplayIsX11();

}  // namespace folvane::platform_linux
