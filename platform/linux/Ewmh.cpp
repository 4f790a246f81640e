#include "platform/linux/Ewmh.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace folvane::platform_linux {

XWindow ActiveWindow(X11Session& session) {
    auto active = session.cardinals(session.root(), "_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : XWindow(active[0]);
}

int WindowProcess(X11Session& session, XWindow window) {
    auto pid = session.cardinals(window, "_NET_WM_PID");
    return pid.empty() ? 0 : int(pid[0]);
}

std::string LaunchedDesktopFile(int pid) {
    if (pid <= 0) return "";
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string file, filePid;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        std::string entry = all.substr(start, end - start);
        if (entry.rfind("GIO_LAUNCHED_DESKTOP_FILE=", 0) == 0) file = entry.substr(26);
        else if (entry.rfind("GIO_LAUNCHED_DESKTOP_FILE_PID=", 0) == 0) filePid = entry.substr(30);
        start = end + 1;
    }
    // A child of a launched application inherits the record; it is not that application.
    if (file.empty() || (!filePid.empty() && filePid != std::to_string(pid))) return "";
    return file;
}

std::string ApplicationIdentifier(X11Session& session, XWindow window, int pid) {
    if (auto id = session.text(window, "_GTK_APPLICATION_ID"); id && !id->empty()) return *id;
    std::string desktop = LaunchedDesktopFile(pid);
    if (!desktop.empty()) {
        std::string name = desktop.substr(desktop.find_last_of('/') + 1);
        const std::string suffix = ".desktop";
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            name.resize(name.size() - suffix.size());
        if (!name.empty()) return name;
    }
    // WM_CLASS: the instance name, a NUL, the class name, a NUL.
    if (auto wmClass = session.text(window, "WM_CLASS")) {
        std::size_t nul = wmClass->find('\0');
        if (nul != std::string::npos) {
            std::string cls = wmClass->substr(nul + 1);
            if (auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
            if (!cls.empty()) return cls;
        }
    }
    return "";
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
