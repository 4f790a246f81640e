// The simulated desktop: every platform interface as a scriptable, deterministic world for the
// unit tests. Time is virtual: the main queue runs only when a test says so (runUntilIdle,
// advance), and a sleep on the main thread moves the clock and lets the simulated world act
// without running main-queue tasks. Real threads (HTTP completions, child processes) may post
// into the main queue; waitFor() lets a test wait for them in real time while virtual time
// stands still. HTTP, child processes and files stay real.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/common/BundleSignature.h"
#include "platform/common/CurlHttp.h"
#include "platform/common/ZipArchives.h"
#include "platform/sim/SimApp.h"
#include "platform/sim/SimAccessibility.h"
#include "platform/sim/SimApplication.h"
#include "platform/sim/SimBackgroundQueue.h"
#include "platform/sim/SimClock.h"
#include "platform/sim/SimFileWatcher.h"
#include "platform/sim/SimKeyboard.h"
#include "platform/sim/SimMainQueue.h"
#include "platform/sim/SimNotifications.h"
#include "platform/sim/SimPasteboard.h"
#include "platform/sim/SimSettings.h"
#include "platform/sim/SimTrash.h"
#include "platform/sim/SimWebView.h"
#include "platform/sim/SimWindow.h"
#include "platform/sim/SimWorkspace.h"

namespace folvane::sim {

class SimWindow;
class SimWebView;

class SimDesktop final : public Desktop {
public:
    // Makes a desktop whose home folder is a fresh temporary folder (removed with the desktop).
    // With httpInstead, the program's HTTP goes there instead of to the real client (a test's
    // own answers, the fuzz harness).
    explicit SimDesktop(Http* httpInstead = nullptr);
    ~SimDesktop() override;
    SimDesktop(const SimDesktop&) = delete;
    SimDesktop& operator=(const SimDesktop&) = delete;

    std::vector<Screen> screens() const override { return screenList; }
    std::optional<Screen> mainScreen() const override;
    Point mouseLocation() const override { return mouse; }
    std::shared_ptr<WebView> makeWebView(const WebViewSpec& spec, WebViewDelegate& delegate) override;
    std::shared_ptr<Window> makeWindow(const WindowSpec& spec, std::shared_ptr<WebView> content,
                                       WindowDelegate* delegate) override;
    bool beginFileDrag(WebView* webView, const std::string& path) override;
    // Runs as a web view is made, before it is listed (a test looks at what the launch had done by then).
    std::function<void()> onMakeWebView;

    // Everything together, for the program.
    Platform& platform() { return *platform_; }

    // Screens: primary first. The default is one 1440 × 900 screen with a 25-point menu bar.
    std::vector<Screen> screenList;
    void setScreens(std::vector<Screen> screens) { screenList = std::move(screens); }
    Point mouse{100, 100};

    // The simulated world acts at a virtual time (also while the main thread sleeps).
    void at(double virtualSeconds, Task action);

    SimMainQueue mainQueue;
    SimClock clock;
    SimSettings settings;
    SimApplication app;
    SimWorkspace workspace;
    SimAccessibility accessibility;
    SimPasteboard pasteboard;
    SimKeyboard keyboard;
    SimNotifications notifications;
    SimFileWatcher fileWatcher;
    SimBackgroundQueue background;
    CurlHttp http;
    // The self-update: signatures and archives are real; the trash is a folder of the home, and
    // the running bundle is "<home>/Applications/Folvane Library.app" until a test moves it
    // (platform().folders.bundle).
    Ed25519CodeSigning codeSigning;
    ZipArchives archives;
    SimTrash trash;

    // Other applications, in launch order; the frontmost one by process id (0: none, -1: ours).
    std::vector<std::shared_ptr<SimApp>> otherApps;
    int frontmostPid = 0;
    // false: the workspace names no frontmost application, while the accessibility interface still
    // answers the application with the focus.
    bool namesFrontmost = true;
    // Adds an application (with a fresh process id when its pid is 0) and answers it.
    std::shared_ptr<SimApp> addApp(SimApp app);
    std::shared_ptr<SimApp> appWithPid(int pid) const;
    std::shared_ptr<SimApp> frontmostApp() const { return appWithPid(frontmostPid); }
    // The process id the simulated desktop gives our own application.
    static constexpr int OwnPid = 1000;

    std::vector<std::shared_ptr<SimWebView>> webViews;
    std::vector<std::shared_ptr<SimWindow>> windows;
    SimWindow* keyWindow = nullptr;
    struct Drag {
        WebView* webView;
        std::string path;
    };
    std::vector<Drag> drags;

    const std::string& home() const { return home_; }
    // The log file's lines, in order, without their time stamps.
    std::vector<std::string> logLines() const;
    SimWebView* asSim(WebView* w) const;
    SimWindow* asSim(Window* w) const;

private:
    std::string home_;
    std::unique_ptr<Platform> platform_;
};

}  // namespace folvane::sim
