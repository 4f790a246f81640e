#include "platform/linux/session/Ewmh.h"

#include <unistd.h>

#include "platform/linux/session/ProcessInfo.h"

namespace folvane::platform_linux {

XWindow ActiveWindow(X11Session& session) { return session.properties().activeWindow(); }

int WindowProcess(X11Session& session, XWindow window) { return session.properties().windowProcess(window); }

std::string ApplicationIdentifier(X11Session& session, XWindow window, int pid) {
    X11Properties& properties = session.properties();
    if (std::string id = properties.applicationId(window); !id.empty()) return id;
    if (std::string desktop = LaunchedDesktopIdentifier(pid); !desktop.empty()) return desktop;
    return properties.windowClass(window);
}

std::optional<int> FrontmostProcess(X11Session& session) {
    int pid = WindowProcess(session, ActiveWindow(session));
    if (pid <= 0) return std::nullopt;
    return pid;
}

std::optional<RunningApplication> FrontmostApplication(X11Session& session, const std::string& ownIdentifier) {
    XWindow window = ActiveWindow(session);
    if (!window) return std::nullopt;
    int pid = WindowProcess(session, window);
    if (pid <= 0) return std::nullopt;
    if (pid == int(::getpid())) return RunningApplication{pid, ownIdentifier};
    return RunningApplication{pid, ApplicationIdentifier(session, window, pid)};
}

}  // namespace folvane::platform_linux
