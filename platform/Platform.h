// The platform layer: everything the program asks of the desktop it runs on, as small interfaces.
//
// The program's logic (app/, bridge/, library/, agent/, capture/, tiling/, update/) talks to the
// desktop only through these interfaces. platform/linux/ implements them on GTK, WebKitGTK, GLib,
// X11 and D-Bus; platform/sim/ implements them as a scriptable simulated desktop for the unit
// tests. HTTP, child processes and files stay real in both (platform/common/).
//
// Threading: every call here is made on the main thread unless its comment says otherwise, and
// every callback into the program arrives on the main thread unless its comment says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Geometry.h"

namespace folvane {

using Json = nlohmann::json;
using Task = std::function<void()>;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Time and threads

class MainQueue {
public:
    virtual ~MainQueue() = default;
    // Runs the task on the main thread, after the tasks already queued. Callable from any thread.
    virtual void async(Task task) = 0;
    // Runs the task once on the main thread after the delay. Callable from any thread. Nothing
    // cancels it: a task that must not act any more checks its own state.
    virtual void after(double seconds, Task task) = 0;
    virtual bool isMainThread() const = 0;
};

class BackgroundQueue {
public:
    virtual ~BackgroundQueue() = default;
    // Runs the task on a worker thread. Callable from any thread.
    virtual void async(Task task) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock time (log time stamps, freshness of files).
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Blocks the calling thread. In the simulated desktop this advances the virtual clock and lets
    // the simulated world act, without running main-queue tasks (the main thread is blocked).
    virtual void sleep(double seconds) = 0;
};

// ---------------------------------------------------------------------------------------------
// Settings and folders

using SettingValue = std::variant<std::string, bool, double, Bytes>;

class Settings {
public:
    virtual ~Settings() = default;
    // Defaults live in memory only and are never written; a stored value always wins.
    virtual void registerDefaults(const std::map<std::string, SettingValue>& defaults) = 0;
    // A value of another type than asked reads as missing.
    virtual std::optional<std::string> string(const std::string& key) const = 0;
    virtual std::optional<bool> boolean(const std::string& key) const = 0;
    virtual std::optional<Bytes> data(const std::string& key) const = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void setData(const std::string& key, const Bytes& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

struct Folders {
    std::string home;       // the user's home folder
    std::string documents;  // the documents folder
    std::string caches;     // the application's caches folder (capture files, markers)
    std::string logs;       // the folder holding the log file
    std::string temp;       // the temporary folder
};

// ---------------------------------------------------------------------------------------------
// Screens, windows and web views

struct Screen {
    int id = 0;          // stable identity while the screen exists
    Rect frame;          // whole screen, desktop coordinates
    Rect visibleFrame;   // without menu bar, panels and docks
    bool operator==(const Screen& o) const { return id == o.id; }
};

class WebView;
class Window;

class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    // The close button was pressed: answer whether the window may close.
    virtual bool windowShouldClose(Window& window) = 0;
};

enum class WindowRole { Library, QuickPanel, Chat };

struct WindowSpec {
    WindowRole role = WindowRole::Library;
    std::string title;
    Rect contentRect;                // initial content rectangle (origin ignored when centred)
    Size minSize;                    // minimum content size; 0 × 0 for none
    bool titled = true, closable = true, miniaturizable = true, resizable = true;
    bool utility = false;            // a utility panel (quick panel)
    int level = 0;                   // 0 normal, 3 floating
    bool joinsAllSpaces = false;     // on every workspace
    bool fullScreenPrimary = false;  // may go full screen
    bool fullScreenAuxiliary = false;// may show over another application's full-screen space
    bool movesToActiveSpace = false;
    bool hidesOnDeactivate = false;
    bool cancelOrdersOut = false;    // Escape and Ctrl+period order the window out
    // "" for none; else the frame saved under this name is restored (the window is centred on the
    // main screen when none is saved) and the frame is saved there whenever it changes.
    std::string frameAutosaveName;
};

class Window {
public:
    virtual ~Window() = default;
    virtual int number() const = 0;
    // The outer frame (decorations included), desktop coordinates.
    virtual Rect frame() const = 0;
    virtual void setFrame(const Rect& frame, bool display) = 0;
    virtual void center() = 0;
    virtual bool isVisible() const = 0;
    virtual bool isKey() const = 0;
    virtual void orderOut() = 0;
    virtual void makeKeyAndOrderFront() = 0;
    virtual void orderFrontRegardless() = 0;
    // The screen holding most of the window, or none when it is on no screen.
    virtual std::optional<Screen> screen() const = 0;
    virtual bool isFullScreen() const = 0;
    virtual void toggleFullScreen() = 0;
    // Style-mask bits as the program logs them: 0x4000 is full screen.
    virtual unsigned styleMask() const = 0;
    virtual int level() const = 0;
};

struct NavigationAction {
    std::optional<std::string> url;  // the request's address, when there is one
    bool linkActivated = false;      // the user followed a link
};

// Why a web view's page process ended without being asked to.
enum class PageProcessEnd { Crashed, MemoryLimit };

struct OpenPanelParameters {
    bool allowsDirectories = false;
    bool allowsMultipleSelection = false;
};

class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    // A page posted a message to a script message handler. Only the top frame of a web view can
    // post; a frame's messages never arrive. origin is the real origin of the page that posted
    // ("scheme://host[:port]", a blob: page's the origin it carries), "" when it has none (data:,
    // about:, a sandboxed page).
    virtual void didReceiveScriptMessage(WebView& sender, const std::string& handlerName,
                                         const Json& body, const std::string& origin) = 0;
    // Answer true to allow the navigation, false to cancel it.
    virtual bool decidePolicyForNavigationAction(WebView& webView, const NavigationAction& action) = 0;
    // A page asked for a new window; the program never makes one.
    virtual void createWebViewForNavigationAction(WebView& webView, const NavigationAction& action) = 0;
    virtual void didFinishNavigation(WebView& webView) = 0;
    // A file input: answer once with the chosen paths, or none when cancelled.
    virtual void runOpenPanel(WebView& webView, const OpenPanelParameters& parameters,
                              std::function<void(std::optional<std::vector<std::string>>)> answer) = 0;
    // A page closed its own window.
    virtual void webViewDidClose(WebView& webView) = 0;
    // The web view's page process ended; the web view shows no page until it loads one again.
    virtual void webProcessDidTerminate(WebView& webView, PageProcessEnd reason) = 0;
};

struct WebViewSpec {
    Rect rect;
    std::string messageHandlerName;  // the one script message channel
    std::string documentStartScript; // injected at document start, top frame only
};

class WebView {
public:
    virtual ~WebView() = default;
    // The current address, "" when nothing was ever requested. While a page loads, this is the
    // address being loaded.
    virtual std::string currentURL() const = 0;
    // The address of the page the top frame shows now (its last committed load, moves within the
    // page included), "" while it shows none (nothing loaded yet, or its process ended). A load of
    // the same origin may show here before its page does; one of another origin never does.
    virtual std::string pageURL() const = 0;
    virtual void loadURL(const std::string& url) = 0;
    // Loads the page shown (or last asked for) again.
    virtual void reload() = 0;
    virtual void loadHTMLString(const std::string& html) = 0;  // no base address
    // Evaluates the script without waiting; results and errors are ignored.
    virtual void evaluateScript(const std::string& script) = 0;
    // The window showing the web view, or none.
    virtual Window* window() const = 0;
};

// ---------------------------------------------------------------------------------------------
// The application

enum class ActivationPolicy { Regular, Accessory };

enum class Modifier : unsigned { None = 0, Command = 1, Shift = 2, Option = 4, Control = 8 };
inline unsigned operator|(Modifier a, Modifier b) { return unsigned(a) | unsigned(b); }

struct MenuItem {
    std::string title;        // "" with separator = true
    bool separator = false;
    std::string key;          // "" for none; lower-case letter
    unsigned modifiers = 0;   // Modifier bits; Command is the default when key is set
    std::string action;       // e.g. "terminate:", "showLibraryWindow"
};

struct Menu {
    std::string title;        // "" for the application menu
    std::vector<MenuItem> items;
    bool windowsMenu = false; // the system lists the open windows here
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    // The running application was started or activated again.
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
    // Files opened with the application (absolute paths).
    virtual void openURLs(const std::vector<std::string>& paths) = 0;
    // A menu item whose action is the program's own.
    virtual void performMenuAction(const std::string& action) = 0;
    // A registered global hot key was pressed.
    virtual void hotKeyPressed(int identifier) = 0;
    // The services entry was used with this text.
    virtual void serviceSendQuoteToFriend(const std::string& text) = 0;
};

class Application {
public:
    virtual ~Application() = default;
    // Starts the event loop; returns the exit status when it ends.
    virtual int run(ApplicationDelegate& delegate) = 0;
    virtual void terminate() = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    virtual bool isActive() const = 0;
    virtual void activateIgnoringOtherApps() = 0;
    virtual void setMainMenu(const std::vector<Menu>& menus) = 0;
    // Registers a global hot key: a letter key ("b") with modifier bits. False when refused.
    virtual bool registerHotKey(int identifier, const std::string& key, unsigned modifiers) = 0;
    // Offers the services entry (delivered as serviceSendQuoteToFriend).
    virtual void provideServices() = 0;
    virtual void runAlert(const std::string& message, const std::string& informativeText) = 0;
    // A modal folder chooser; none when cancelled.
    virtual std::optional<std::string> chooseFolder(const std::string& message,
                                                    const std::string& buttonTitle,
                                                    const std::string& startFolder) = 0;
    // A modal file chooser shown on the given window (the quick panel).
    virtual void runOpenPanel(Window* sheetWindow, const OpenPanelParameters& parameters,
                              std::function<void(std::optional<std::vector<std::string>>)> answer) = 0;
    virtual void beep() = 0;
    // Our own identifier ("com.kestrin.folvanelibrary").
    virtual std::string bundleIdentifier() const = 0;
};

// ---------------------------------------------------------------------------------------------
// The desktop: screens, our windows and web views

class Desktop {
public:
    virtual ~Desktop() = default;
    // Screens in the system's order, primary first.
    virtual std::vector<Screen> screens() const = 0;
    // The screen holding the key window, else the primary.
    virtual std::optional<Screen> mainScreen() const = 0;
    virtual Point mouseLocation() const = 0;
    virtual std::shared_ptr<WebView> makeWebView(const WebViewSpec& spec, WebViewDelegate& delegate) = 0;
    // Makes a window holding the web view as its content view. The delegate may be null.
    virtual std::shared_ptr<Window> makeWindow(const WindowSpec& spec, std::shared_ptr<WebView> content,
                                               WindowDelegate* delegate) = 0;
    // Starts a file drag of the file from the web view, copy only, centred on the pointer.
    // False when the drag could not start (no window).
    virtual bool beginFileDrag(WebView* webView, const std::string& path) = 0;
};

// ---------------------------------------------------------------------------------------------
// Other applications

class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens an address or a file with its default application.
    virtual bool openURL(const std::string& url) = 0;
    // Whether an application with this identifier is installed ("com.apple.Preview" stands for
    // the default PDF application, "com.apple.finder" for the file manager).
    virtual bool hasApplication(const std::string& bundleIdentifier) const = 0;
    // Opens the files with that application, activating it. The answer (process id, or an error
    // text) arrives once, on the main thread.
    virtual void openFilesWithApplication(const std::vector<std::string>& paths,
                                          const std::string& bundleIdentifier,
                                          std::function<void(int pid, std::optional<std::string> error)> done) = 0;
    // Shows the files selected in the file manager.
    virtual void activateFileViewerSelecting(const std::vector<std::string>& paths) = 0;
};

class Accessibility {
public:
    virtual ~Accessibility() = default;
    // Whether the program may read other applications' selections and move their windows. With
    // prompt, the system may ask the user (where the platform has such a prompt).
    virtual bool isProcessTrusted(bool prompt) = 0;
};

class Notifications {
public:
    virtual ~Notifications() = default;
    using Handler = std::function<void(const std::optional<std::string>& object)>;
    // Observes a distributed notification by name, from any sender, for the life of the process.
    virtual void observe(const std::string& name, Handler handler) = 0;
    virtual void post(const std::string& name, const std::optional<std::string>& object) = 0;
};

// ---------------------------------------------------------------------------------------------
// Real in both backends: HTTP, child processes, file-system events

struct HttpResponse {
    long status = 0;                  // 0 when there was no response
    std::optional<std::string> error; // transport error's description
    std::string body;                 // data requests: the body
    std::string file;                 // downloads: the temporary file holding the body, "" when none
};

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    double timeout = 60;       // seconds without progress ("timeout interval")
    double totalTimeout = 0;   // seconds for the whole transfer; 0 for none
    std::string bodyFile;      // stream the request body from this file
    std::string downloadDir;   // stream the response body to a new file in this folder
};

class Http {
public:
    virtual ~Http() = default;
    // Starts the transfer; the completion runs once, on a background thread.
    virtual void start(const HttpRequest& request, std::function<void(HttpResponse)> completion) = 0;
};

struct FileEvent {
    std::string path;
    bool rootChanged = false;  // the watched folder or a folder on its path moved or went away
};

class FileWatch {
public:
    virtual ~FileWatch() = default;  // stops the watch
};

class FileWatcher {
public:
    virtual ~FileWatcher() = default;
    // Watches the folder tree; events are coalesced over the latency and delivered on the main
    // thread. None when the watch cannot be made.
    virtual std::unique_ptr<FileWatch> watch(const std::string& folder, double latency,
                                             std::function<void(const std::vector<FileEvent>&)> callback) = 0;
};

// ---------------------------------------------------------------------------------------------
// Everything together

struct Platform {
    MainQueue& main;
    BackgroundQueue& background;
    Clock& clock;
    Settings& settings;
    Folders folders;
    Application& app;
    Desktop& desktop;
    Workspace& workspace;
    Accessibility& accessibility;
    Notifications& notifications;
    Http& http;
    FileWatcher& fileWatcher;
};

}  // namespace folvane
