#include "platform/linux/session/CapturePlatform.h"

#include "platform/linux/session/Session.h"

#include <glib.h>

#include <thread>

#include "platform/linux/session/AtspiBus.h"
#include "platform/linux/session/AtspiFocus.h"
#include "platform/linux/session/DBusLink.h"
#include "platform/linux/session/Ewmh.h"
#include "platform/linux/session/GStr.h"
#include "platform/linux/session/X11Screens.h"
#include "platform/linux/session/X11Windows.h"
#include "platform/linux/session/XTestKeyboard.h"

namespace folvane::platform_linux {

namespace {

constexpr const char* kNotHere = "A capture process does not do this.";

class Background final : public BackgroundQueue {
public:
    void async(Task task) override { std::thread(std::move(task)).detach(); }
};

class CaptureApplication final : public Application {
public:
    explicit CaptureApplication(std::string id) : id_(std::move(id)) {}
    int run(ApplicationDelegate&) override { return 0; }
    void terminate() override {}
    void setActivationPolicy(ActivationPolicy) override {}
    ActivationPolicy activationPolicy() const override { return ActivationPolicy::Accessory; }
    bool isActive() const override { return false; }
    void activateIgnoringOtherApps() override {}
    void setMainMenu(const std::vector<Menu>&) override {}
    bool registerHotKey(int, const std::string&, unsigned) override { return false; }
    void provideServices() override {}
    void setMenuItemChecked(const std::string&, bool) override {}
    void showStatusItem(const std::vector<MenuItem>&) override {}
    void notifyUser(const std::string&, const std::string&, const std::string&) override {}
    std::string shortcutLabel(const std::string& key, unsigned) const override { return key; }
    bool startsAtLogin() const override { return false; }
    Done setStartsAtLogin(bool) override { return Failure(kNotHere); }
    void runAlert(const std::string&, const std::string&) override {}
    std::optional<std::string> chooseFolder(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    void runOpenPanel(Window*, const OpenPanelParameters&,
                      std::function<void(std::optional<std::vector<std::string>>)> answer) override {
        answer(std::nullopt);
    }
    void beep() override {}
    std::string bundleIdentifier() const override { return id_; }
    void openOwnApplication(std::function<void(std::optional<std::string>)> done) override { done(kNotHere); }

private:
    std::string id_;
};

class CaptureDesktop final : public Desktop {
public:
    explicit CaptureDesktop(X11Session& session) : session_(session) {}
    std::vector<Screen> screens() const override { return X11Screens(session_); }
    std::optional<Screen> mainScreen() const override {
        auto all = screens();
        if (all.empty()) return std::nullopt;
        return all.front();
    }
    Point mouseLocation() const override { return X11PointerLocation(session_); }
    std::shared_ptr<WebView> makeWebView(const WebViewSpec&, WebViewDelegate&) override { return nullptr; }
    std::shared_ptr<Window> makeWindow(const WindowSpec&, std::shared_ptr<WebView>, WindowDelegate*) override {
        return nullptr;
    }
    bool beginFileDrag(WebView*, const std::string&) override { return false; }

private:
    X11Session& session_;
};

class CaptureWorkspace final : public Workspace {
public:
    CaptureWorkspace(X11Session& session, std::string id) : session_(session), id_(std::move(id)) {}
    bool openURL(const std::string&) override { return false; }
    bool hasApplication(const std::string&) const override { return false; }
    void openFilesWithApplication(const std::vector<std::string>&, const std::string&,
                                  std::function<void(int, std::optional<std::string>)> done) override {
        done(0, kNotHere);
    }
    void activateFileViewerSelecting(const std::vector<std::string>&) override {}
    // EWMH's; on Wayland AT-SPI's (LinuxWorkspace answers the same).
    std::optional<RunningApplication> frontmostApplication() const override {
        if (SessionFromEnvironment() == SessionType::Wayland) return AtspiActiveApplication(id_, &session_);
        return FrontmostApplication(session_, id_);
    }
    std::vector<RunningApplication> runningApplications(const std::string&) const override { return {}; }
    void openApplication(const std::string&, OpenDone done) override { done(std::nullopt, kNotHere); }
    void openURLActivating(const std::string&, OpenDone done) override { done(std::nullopt, kNotHere); }

private:
    X11Session& session_;
    std::string id_;
};

class CaptureAccessibility final : public Accessibility {
public:
    explicit CaptureAccessibility(X11Session& session) : session_(session) {}
    // No prompt to show on Linux: trusted when the display is X11 and the accessibility bus answers.
    bool isProcessTrusted(bool) override {
        return SessionFromEnvironment() != SessionType::NoDisplay && AccessibilityBusAnswers(&session_);
    }
    AXRef systemWideElement() override {
        return AtspiSystemWideElement([this] { return FrontmostProcess(session_); }, {}, &session_);
    }
    AXRef applicationElement(int pid) override { return X11ApplicationElement(pid); }

private:
    X11Session& session_;
};

// A capture process only posts (the quote notification), on a session-bus connection of its own:
// the signal DBusNotifications observes in the resident application.
class PostedNotifications final : public Notifications {
public:
    void observe(const std::string&, Handler) override {}
    void post(const std::string& name, const std::optional<std::string>& object) override {
        std::string interface, member;
        if (!SplitSignalName(name, interface, member)) return;
        std::optional<std::string> argument;
        if (object) { argument = GStr(g_utf8_make_valid(object->c_str(), gssize(object->size()))).str(); }
        if (auto session = DBusLink::OpenSession()) session->emitSignal("/", interface, member, argument);
    }
};

class NoHttp final : public Http {
public:
    void start(const HttpRequest&, std::function<void(HttpResponse)> completion) override {
        HttpResponse response;
        response.error = kNotHere;
        completion(response);
    }
};

class NoFileWatcher final : public FileWatcher {
public:
    std::unique_ptr<FileWatch> watch(const std::string&, double,
                                     std::function<void(const std::vector<FileEvent>&)>) override {
        return nullptr;
    }
};

class NoSelfUpdate final : public CodeSigning, public Archives, public Trash {
public:
    Done satisfiesOurRequirement(const std::string&) override { return Failure(kNotHere); }
    Done unpackZip(const std::string&, const std::string&, const UnpackLimits*) override {
        return Failure(kUnpackCouldNotRun);
    }
    Result<std::vector<std::string>> entryNames(const std::string&) override { return std::vector<std::string>(); }
    std::optional<std::string> readEntry(const std::string&, const std::string&, std::size_t) override {
        return std::nullopt;
    }
    Result<std::optional<std::string>> moveToTrash(const std::string&) override { return Failure(kNotHere); }
    bool putBack(const std::string&, const std::string&) override { return false; }
    void erase(const std::string&) override {}
};

// Where there is a display at all: a process without one never asks the accessibility bus.
std::thread StartConnecting() {
    if (SessionFromEnvironment() == SessionType::NoDisplay) return {};
    try {
        return std::thread([] { AtspiBus::Get(); });
    } catch (const std::system_error&) {
        return {};  // then the trust question connects
    }
}

}  // namespace

struct CapturePlatform::Parts {
    Parts(X11Session& session, const std::string& id)
        : app(id),
          desktop(session),
          workspace(session, id),
          accessibility(session),
          pasteboard(session),
          keyboard(session) {}
    GLibMainQueue main;
    Background background;
    SystemClock clock;
    CaptureApplication app;
    CaptureDesktop desktop;
    CaptureWorkspace workspace;
    CaptureAccessibility accessibility;
    X11Pasteboard pasteboard;
    XTestKeyboard keyboard;
    PostedNotifications notifications;
    NoHttp http;
    NoFileWatcher fileWatcher;
    NoSelfUpdate selfUpdate;
};

CapturePlatform::CapturePlatform(const XdgFolders& xdg, Settings& settings, std::string bundleIdentifier)
    : connecting_(StartConnecting()), parts_(std::make_unique<Parts>(session_, bundleIdentifier)) {
    UseX11Connection(session_);
    Parts& p = *parts_;
    platform_.reset(new Platform{p.main, p.background, p.clock, settings, ProgramFolders(xdg), p.app, p.desktop,
                                 p.workspace, p.accessibility, p.pasteboard, p.keyboard, p.notifications, p.http,
                                 p.fileWatcher, p.selfUpdate, p.selfUpdate, p.selfUpdate,
                                 AbilitiesOf(SessionFromEnvironment())});
}

CapturePlatform::~CapturePlatform() {
    if (connecting_.joinable()) connecting_.join();
}

X11Pasteboard::Kept CapturePlatform::finish() { return parts_->pasteboard.keepAfterExit(); }

}  // namespace folvane::platform_linux
