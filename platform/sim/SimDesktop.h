// The simulated desktop: every platform interface as a scriptable, deterministic world for the
// unit tests. Time is virtual: the main queue runs only when a test says so (runUntilIdle,
// advance), and a sleep on the main thread moves the clock and lets the simulated world act
// without running main-queue tasks. Real threads (HTTP completions, child processes) may post
// into the main queue; waitFor() lets a test wait for them in real time while virtual time
// stands still. HTTP, child processes and files stay real.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/common/BundleSignature.h"
#include "platform/common/CurlHttp.h"
#include "platform/common/ThreadQueue.h"
#include "platform/common/ZipArchives.h"
#include "platform/sim/SimApps.h"
#include "platform/sim/SimTrash.h"

namespace folvane::sim {

class SimDesktop;

// --- Time -----------------------------------------------------------------------------------

class SimMainQueue final : public MainQueue {
public:
    explicit SimMainQueue(SimDesktop& desktop);
    void async(Task task) override;
    void after(double seconds, Task task) override;
    bool isMainThread() const override;

    // Runs every task that is ready now (and those they queue), then the timers due now.
    void runUntilIdle();
    // Moves virtual time forward by the given seconds, running timers and world events in order.
    void advance(double seconds);
    // Runs the queue until the predicate holds, waiting in real time (up to the limit) for tasks
    // posted by real threads. Virtual time does not move.
    bool waitFor(const std::function<bool()>& predicate, double realSeconds = 10);
    // Virtual seconds since the desktop was made.
    double elapsed() const;
    std::size_t pendingTimers() const;

private:
    friend class SimClock;
    friend class SimDesktop;
    struct Timer {
        double due;
        std::uint64_t seq;
        Task task;
        bool world;  // world events also run while the main thread sleeps
    };
    void schedule(double due, Task task, bool world);
    bool runReadyTasks();
    bool runTimerDueBy(double limit, bool worldOnly);

    SimDesktop& desktop_;
    std::thread::id mainThread_;
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Task> ready_;
    std::vector<Timer> timers_;
    std::uint64_t seq_ = 0;
    double now_ = 0;
};

class SimClock final : public Clock {
public:
    explicit SimClock(SimDesktop& desktop);
    std::chrono::system_clock::time_point now() const override;
    void sleep(double seconds) override;
    // The wall-clock time at virtual time 0.
    void setStart(std::chrono::system_clock::time_point start) { start_ = start; }
    double sleptSeconds() const { return slept_; }

private:
    SimDesktop& desktop_;
    std::chrono::system_clock::time_point start_;
    double slept_ = 0;
};

// The background queue: real worker threads, unless a test holds it. While held, posted tasks
// wait until the test runs them (runHeld) on its own thread, in the order they were posted, where
// a sleep moves the virtual clock as one on the main thread does: background work runs exactly.
class SimBackgroundQueue final : public BackgroundQueue {
public:
    void async(Task task) override;
    // Blocks until no task runs on the worker threads (held tasks are not waited for).
    void waitUntilIdle() { threads_.waitUntilIdle(); }
    // From now on posted tasks wait for runHeld (true) or go to the worker threads (false).
    void hold(bool holding = true);
    // Runs the held tasks, and those they post meanwhile, in order; answers how many ran.
    std::size_t runHeld();
    std::size_t heldCount() const;

private:
    ThreadQueue threads_;
    mutable std::mutex mutex_;
    bool holding_ = false;
    std::deque<Task> held_;
};

// --- Settings --------------------------------------------------------------------------------

class SimSettings final : public Settings {
public:
    void registerDefaults(const std::map<std::string, SettingValue>& defaults) override;
    std::optional<std::string> string(const std::string& key) const override;
    std::optional<bool> boolean(const std::string& key) const override;
    std::optional<Bytes> data(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;
    void setData(const std::string& key, const Bytes& value) override;
    void remove(const std::string& key) override;
    void setBool(const std::string& key, bool value);
    // Only what was stored, without the defaults.
    std::map<std::string, SettingValue> stored() const;

private:
    std::optional<SettingValue> lookup(const std::string& key) const;
    mutable std::mutex mutex_;
    std::map<std::string, SettingValue> values_, defaults_;
};

// --- Windows and web views -------------------------------------------------------------------

class SimWindow;

class SimWebView final : public WebView, public std::enable_shared_from_this<SimWebView> {
public:
    SimWebView(SimDesktop& desktop, WebViewSpec spec, WebViewDelegate& delegate);
    std::string currentURL() const override { return url_; }
    std::string pageURL() const override { return page_; }
    void loadURL(const std::string& url) override;
    void reload() override;
    void loadHTMLString(const std::string& html) override;
    using WebView::evaluateScript;
    void evaluateScript(const std::string& script, Task evaluated) override;
    // Recorded among the scripts as "callFunction " and the JSON object {"body", "arguments"}.
    void callFunction(const std::string& body, const std::vector<std::pair<std::string, std::string>>& arguments,
                      Task evaluated) override;
    // Recorded (garbageCollections) and answered as collected, in order with the scripts.
    void collectGarbage(std::function<void(bool collected)> collected) override;
    Window* window() const override;
    // Recorded; the simulated page does not change.
    double zoomLevel() const override { return zoom_; }
    void setZoomLevel(double level) override { zoom_ = level; }

    const WebViewSpec& spec() const { return spec_; }
    // Each garbage collection asked for, as the number of scripts and function calls given
    // before it since the records were cleared (observed ones included).
    const std::vector<std::size_t>& garbageCollections() const { return collections_; }
    // Later collections are still recorded, but answered as not collected (a page process
    // without its collector).
    void refuseGarbageCollections() { collects_ = false; }
    // The page runs each script at once and reports it on the main queue, unless told to hold
    // them: then a held script counts as not yet run until the test runs it (a page that is slow
    // to take its events).
    void holdEvaluations() { holding_ = true; }
    // Reports the oldest held scripts as run, at most count of them; answers how many it reported.
    std::size_t runHeldEvaluations(std::size_t count = SIZE_MAX);
    std::size_t heldEvaluations() const { return held_.size(); }
    // Reports the held ones and runs every later script at once again.
    void stopHoldingEvaluations();
    // Hands every later script to the observer instead of recording it (a long stream, counted
    // as it goes); a function call comes as its body and "name=value" lines.
    void observeScripts(std::function<void(const std::string&)> observer) { observer_ = std::move(observer); }
    // Everything asked of the web view, in order.
    const std::vector<std::string>& loads() const { return loads_; }
    const std::vector<std::string>& scripts() const { return scripts_; }
    // The events delivered through window.panelEvent, in order.
    std::vector<Json> events() const;
    std::vector<std::string> eventTypes() const;
    void clearRecords();

    // The page posts a message on a channel ("panel" unless said otherwise). Its origin is the
    // shown page's ("scheme://host[:port]" of an http or https address, else none) unless given.
    void post(const Json& body, const std::string& handler = "panel",
              const std::optional<std::string>& origin = std::nullopt);
    // The page (or the user) navigates: asks the policy, follows when allowed; answers whether it did.
    bool navigate(const std::string& url, bool linkActivated);
    void requestNewWindow(const std::optional<std::string>& url);
    void chooseFile(const OpenPanelParameters& parameters,
                    std::function<void(std::optional<std::vector<std::string>>)> answer);
    void closeFromScript();
    // Pretends the page is at this address, without a navigation (a page that redirected).
    void setCurrentURL(const std::string& url) { url_ = page_ = url; }
    // A load of this address has begun and not yet committed: the old page is still shown.
    void beginLoad(const std::string& url) { url_ = url; }
    // The page's process ends: the web view shows nothing until it loads again.
    void endProcess(PageProcessEnd reason);
    // The load of the current address fails with this reason (the site did not answer); answers
    // whether the program showed a page of its own.
    bool failLoad(const std::string& reason);
    int reloads() const { return reloads_; }

    SimWindow* hostWindow = nullptr;

private:
    SimDesktop& desktop_;
    WebViewSpec spec_;
    WebViewDelegate& delegate_;
    double zoom_ = 1.0;
    std::string url_;   // the address asked for or shown
    std::string page_;  // the address of the page shown
    int reloads_ = 0;
    std::vector<std::string> loads_, scripts_;
    std::size_t given_ = 0;  // scripts and function calls given, observed ones included
    std::vector<std::size_t> collections_;
    bool collects_ = true;
    bool holding_ = false;
    std::deque<Task> held_;
    std::function<void(const std::string&)> observer_;
};

class SimWindow final : public Window {
public:
    SimWindow(SimDesktop& desktop, WindowSpec spec, std::shared_ptr<WebView> content, WindowDelegate* delegate,
              int number);
    int number() const override { return number_; }
    Rect frame() const override { return frame_; }
    void setFrame(const Rect& frame, bool display) override;
    void center() override;
    bool isVisible() const override { return visible_; }
    bool isKey() const override;
    void orderOut() override;
    void makeKeyAndOrderFront() override;
    void orderFrontRegardless() override;
    std::optional<Screen> screen() const override;
    bool isFullScreen() const override { return fullScreen_; }
    void toggleFullScreen() override;
    unsigned styleMask() const override;
    int level() const override { return spec_.level; }
    unsigned long collectionBehavior() const override;
    bool isOnActiveSpace() const override { return onActiveSpace; }
    void makeKeyWindow() override;

    const WindowSpec& spec() const { return spec_; }
    WebView* content() const { return content_.get(); }
    // The user presses the close button: answers whether the window closed.
    bool clickClose();
    // The user presses Escape.
    void pressEscape();
    // The user moves the window.
    void userMove(const Rect& frame) { frame_ = frame; }
    int orderFrontCount = 0;
    int setFrameCount = 0;
    // The window is on another workspace than the one shown (a test sets it).
    bool onActiveSpace = true;
    // What was asked of the window, in order: "makeKeyAndOrderFront", "setFrame",
    // "orderFrontRegardless", "makeKeyWindow", "orderOut".
    std::vector<std::string> calls;

private:
    SimDesktop& desktop_;
    WindowSpec spec_;
    std::shared_ptr<WebView> content_;
    WindowDelegate* delegate_;
    int number_;
    Rect frame_;
    bool visible_ = false;
    bool fullScreen_ = false;
};

// --- The application, workspace, accessibility, notifications --------------------------------

class SimApplication final : public Application {
public:
    explicit SimApplication(SimDesktop& desktop) : desktop_(desktop) {}
    int run(ApplicationDelegate& delegate) override;
    void terminate() override { terminated = true; }
    void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
    ActivationPolicy activationPolicy() const override { return policy_; }
    bool isActive() const override { return active; }
    void activateIgnoringOtherApps() override;
    void setMainMenu(const std::vector<Menu>& menus) override { mainMenu = menus; }
    bool registerHotKey(int identifier, const std::string& key, unsigned modifiers) override;
    // With `desktopBindsHotKeys` set, the keys are answered with those outcomes once the main
    // queue runs (as a desktop that binds them later); else each is a key of its own.
    void registerHotKeys(const std::vector<HotKeyRequest>& keys,
                         std::function<void(std::vector<HotKeyOutcome>)> done) override;
    std::optional<std::vector<HotKeyOutcome>> desktopBindsHotKeys;
    std::vector<HotKeyRequest> hotKeyRequests;
    // Runs as the hot keys are registered (a test looks at what the launch had done by then).
    std::function<void()> onRegisterHotKeys;
    void provideServices() override { servicesProvided = true; }
    void setMenuItemChecked(const std::string& action, bool checked) override { menuChecks[action] = checked; }
    void showStatusItem(const std::vector<MenuItem>& items) override { statusItem = items; }
    void notifyUser(const std::string& id, const std::string& title, const std::string& body) override {
        notices.push_back({id, title, body});
    }
    std::string shortcutLabel(const std::string& key, unsigned modifiers) const override;
    bool startsAtLogin() const override { return loginItem; }
    bool setStartsAtLogin(bool start, std::string& error) override;
    std::map<std::string, bool> menuChecks;      // the marks set after the menu was built
    std::optional<std::vector<MenuItem>> statusItem;
    struct Notice { std::string id, title, body; };
    std::vector<Notice> notices;
    bool loginItem = false;                      // the program starts at login
    std::optional<std::string> loginItemError;   // setting it fails with this
    void runAlert(const std::string& message, const std::string& informativeText) override;
    std::optional<std::string> chooseFolder(const std::string& message, const std::string& buttonTitle,
                                            const std::string& startFolder) override;
    void runOpenPanel(Window* sheetWindow, const OpenPanelParameters& parameters,
                      std::function<void(std::optional<std::vector<std::string>>)> answer) override;
    void beep() override { ++beeps; }
    std::string bundleIdentifier() const override { return "com.kestrin.folvanelibrary"; }
    // Delivers the reopen through the main queue unless a test says otherwise; the answer comes
    // after it.
    void openOwnApplication(std::function<void(std::optional<std::string> error)> done) override;

    // The user presses a registered hot key (nothing happens for one that is not registered).
    void pressHotKey(const std::string& key, unsigned modifiers);

    ApplicationDelegate* delegate = nullptr;
    bool active = false;
    int activations = 0;
    bool terminated = false;
    bool servicesProvided = false;
    int beeps = 0;
    std::vector<Menu> mainMenu;
    struct HotKey { int identifier; std::string key; unsigned modifiers; };
    std::vector<HotKey> hotKeys;
    std::set<std::string> takenHotKeys;  // keys another client holds ("b")
    struct Alert { std::string message, informativeText; };
    std::vector<Alert> alerts;
    struct FolderChoice { std::string message, buttonTitle, startFolder; };
    std::vector<FolderChoice> folderChoices;
    std::optional<std::string> folderAnswer;  // what the user picks; none: cancel
    struct OpenPanel { Window* sheetWindow; OpenPanelParameters parameters; };
    std::vector<OpenPanel> openPanels;
    std::optional<std::vector<std::string>> openPanelAnswer;
    int ownOpens = 0;                        // openOwnApplication calls
    bool ownOpenReopens = true;              // false: the system never turns the open into a reopen
    std::optional<std::string> ownOpenError; // the system refuses the opens with this

private:
    SimDesktop& desktop_;
    ActivationPolicy policy_ = ActivationPolicy::Regular;
};

class SimWorkspace final : public Workspace {
public:
    explicit SimWorkspace(SimDesktop& desktop) : desktop_(desktop) {}
    bool openURL(const std::string& url) override;
    bool hasApplication(const std::string& bundleIdentifier) const override;
    void openFilesWithApplication(const std::vector<std::string>& paths, const std::string& bundleIdentifier,
                                  std::function<void(int pid, std::optional<std::string> error)> done) override;
    void activateFileViewerSelecting(const std::vector<std::string>& paths) override;
    std::optional<RunningApplication> frontmostApplication() const override;
    std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) const override;
    void openApplication(const std::string& pathOrIdentifier, OpenDone done) override;
    void openURLActivating(const std::string& url, OpenDone done) override;

    // openApplication and openURLActivating: what was asked, in order; the answer comes from
    // `opener` (the application that opened it, or none with `openError`), else none and an error.
    std::vector<std::string> openedActivating;
    std::function<std::shared_ptr<SimApp>(const std::string& pathOrURL)> opener;

    std::vector<std::string> openedURLs;
    bool openURLFails = false;  // openURL records the address and answers false
    struct OpenWith { std::vector<std::string> paths; std::string application; };
    std::vector<OpenWith> openedWith;
    std::vector<std::vector<std::string>> revealed;
    // openFilesWithApplication: when set, the application that opened the files (its process id
    // is the answer); none answers as the open call failing.
    std::function<std::shared_ptr<SimApp>(const std::vector<std::string>& paths, const std::string& application)>
        openWith;
    std::set<std::string> applications{"com.apple.Preview", "com.apple.finder"};
    std::optional<std::string> openError;  // the next openFilesWithApplication fails with this
    int nextPid = 4242;

private:
    SimDesktop& desktop_;
};

class SimNotifications final : public Notifications {
public:
    explicit SimNotifications(SimDesktop& desktop) : desktop_(desktop) {}
    void observe(const std::string& name, Handler handler) override;
    void post(const std::string& name, const std::optional<std::string>& object) override;
    std::vector<std::string> observedNames() const;
    struct Posted { std::string name; std::optional<std::string> object; };
    std::vector<Posted> posted;

private:
    SimDesktop& desktop_;
    std::vector<std::pair<std::string, Handler>> observers_;
};

// --- File-system events ----------------------------------------------------------------------

class SimFileWatcher final : public FileWatcher {
public:
    std::unique_ptr<FileWatch> watch(const std::string& folder, double latency,
                                     std::function<void(const std::vector<FileEvent>&)> callback) override;
    // Delivers events to the live watch of that folder (or the latest live watch when "").
    void emit(const std::vector<FileEvent>& events, const std::string& folder = "");
    // Folders of the watches still running.
    std::vector<std::string> liveFolders() const;
    int watchesMade = 0;
    bool refuse = false;  // the next watches cannot be made

private:
    struct Entry {
        std::string folder;
        double latency;
        std::function<void(const std::vector<FileEvent>&)> callback;
        bool live = true;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
    friend class SimWatch;
};

// --- The desktop -----------------------------------------------------------------------------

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
    struct Drag { WebView* webView; std::string path; };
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
