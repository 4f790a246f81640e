// The whole Linux desktop backend of the resident application, built in one place: every
// platform interface on GTK, WebKitGTK, GIO, X11 and D-Bus, owned together and handed to the
// program as one Platform.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/common/BundleSignature.h"
#include "platform/common/CurlHttp.h"
#include "platform/common/ThreadQueue.h"
#include "platform/common/ZipArchives.h"
#include "platform/linux/gtk/DBusNotifications.h"
#include "platform/linux/gtk/GioTrash.h"
#include "platform/linux/gtk/InotifyWatcher.h"
#include "platform/linux/gtk/LinuxAccessibility.h"
#include "platform/linux/gtk/LinuxApplication.h"
#include "platform/linux/session/LinuxBase.h"
#include "platform/linux/gtk/LinuxDesktop.h"
#include "platform/linux/gtk/LinuxWorkspace.h"
#include "platform/linux/gtk/WindowRegistry.h"
#include "platform/linux/session/X11Pasteboard.h"
#include "platform/linux/session/X11Session.h"
#include "platform/linux/session/XTestKeyboard.h"

namespace folvane::platform_linux {

class LinuxPlatform {
public:
    // The settings are the caller's (they are made before the role is chosen).
    LinuxPlatform(const XdgFolders& xdg, Settings& settings, ApplicationInfo info, std::vector<std::string> arguments);
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    Platform& platform() { return platform_; }
    LinuxApplication& application() { return app_; }
    LinuxDesktop& desktop() { return desktop_; }
    WindowRegistry& windows() { return registry_; }

    // Before the process ends: the clipboard contents it still serves (what it gave back after a
    // copy keystroke) go to the clipboard manager, else to a process of its own (X11Pasteboard).
    // What the user copied in one of its windows is the toolkit's, which hands it on as it quits.
    X11Pasteboard::Kept keepClipboardAfterExit() { return pasteboard_.keepAfterExit(); }

    // $XDG_DATA_HOME/<application id>: the website data of the web views.
    static std::string DataFolder(const XdgFolders& xdg, const std::string& applicationId);

private:
    GLibMainQueue main_;
    ThreadQueue background_;
    SystemClock clock_;
    WindowRegistry registry_;
    X11Session session_;  // before everything that uses it
    LinuxApplication app_;
    LinuxDesktop desktop_;
    LinuxWorkspace workspace_;
    LinuxAccessibility accessibility_;
    X11Pasteboard pasteboard_;
    XTestKeyboard keyboard_;
    DBusNotifications notifications_;
    CurlHttp http_;
    InotifyWatcher fileWatcher_;
    // The self-update
    Ed25519CodeSigning codeSigning_;
    ZipArchives archives_;
    GioTrash trash_;
    Platform platform_;
};

}  // namespace folvane::platform_linux
