// The platform of a capture process ("--capture-selection", "--capture-quote"): no toolkit, no
// web view, no GApplication. Plain Xlib for the clipboard, the copy keystroke, the frontmost
// application, the monitors and the pointer; AT-SPI for the focused element and its selection;
// GDBus for the quote notification. What a capture process never does (windows, menus, hot keys,
// HTTP, folder watches, the self-update) answers nothing.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/Platform.h"
#include "platform/linux/session/LinuxBase.h"
#include "platform/linux/session/X11Pasteboard.h"
#include "platform/linux/session/X11Session.h"

namespace folvane::platform_linux {

class CapturePlatform {
public:
    CapturePlatform(const XdgFolders& xdg, Settings& settings, std::string bundleIdentifier);
    ~CapturePlatform();
    CapturePlatform(const CapturePlatform&) = delete;
    CapturePlatform& operator=(const CapturePlatform&) = delete;

    Platform& platform() { return *platform_; }

    // Before the process exits: a clipboard this process restored stays the user's (handed to
    // the clipboard manager, else served by a background process of ours).
    X11Pasteboard::Kept finish();

private:
    struct Parts;
    X11Session session_;
    // The accessibility bus is connected to while the X11 questions are asked (it is needed next,
    // and the two wait on different servers); joined before the process goes on past the capture.
    std::thread connecting_;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<Platform> platform_;
};

}  // namespace folvane::platform_linux
