// Other applications through GIO: opening addresses and files with their default applications
// (an executable script named by its path is run instead, in the user's terminal when there is
// one),
// finding the stand-ins of the applications the program names ("com.apple.Preview" is the
// user's PDF application other than this program, "com.apple.finder" the file manager), and showing files in the file
// manager over D-Bus (org.freedesktop.FileManager1), else by opening their folder.
#pragma once

#include <gio/gio.h>

#include "platform/Platform.h"
#include "platform/linux/gtk/GRef.h"
#include "platform/linux/session/X11Session.h"

namespace folvane::platform_linux {

class LinuxWorkspace final : public Workspace {
public:
    // ownIdentifier: what our own windows answer as the frontmost application.
    LinuxWorkspace(MainQueue& main, X11Session& session, std::string ownIdentifier);
    bool openURL(const std::string& url) override;
    bool hasApplication(const std::string& bundleIdentifier) const override;
    void openFilesWithApplication(const std::vector<std::string>& paths, const std::string& bundleIdentifier,
                                  std::function<void(int pid, std::optional<std::string> error)> done) override;
    void activateFileViewerSelecting(const std::vector<std::string>& paths) override;
    std::optional<RunningApplication> frontmostApplication() const override;
    std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) const override;
    void openApplication(const std::string& pathOrIdentifier, OpenDone done) override;
    void openURLActivating(const std::string& url, OpenDone done) override;

    // The application that stands for the identifier, none when there is none.
    GRef<GAppInfo> ApplicationFor(const std::string& bundleIdentifier) const;

private:
    // Whether the entry is this program's own (by its desktop file or the program it runs).
    bool isOwnEntry(GAppInfo* app) const;
    GRef<GAppInfo> pdfViewer() const;
    // Starts the application with the addresses and answers the process it started (or, for one
    // started over D-Bus, its running instance).
    void launchAndAnswer(GAppInfo* app, const std::vector<std::string>& uris, OpenDone done);
    MainQueue& main_;
    X11Session& session_;
    std::string ownIdentifier_;
};

// A launch context for the default display (startup notification), or a plain one without GTK.
GRef<GAppLaunchContext> MakeLaunchContext();
// A file address for an absolute path; other strings are returned as they are.
std::string AddressFor(const std::string& urlOrPath);

}  // namespace folvane::platform_linux
