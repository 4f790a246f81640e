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

#include "base/Result.h"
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
    // The running bundle: the "Folvane Library.app" folder holding bin/folvane-library, or the
    // folder holding the executable when it runs outside a bundle.
    std::string bundle;
};

// ---------------------------------------------------------------------------------------------
// Screens, windows and web views

struct Screen {
    int id = 0;         // stable identity while the screen exists
    Rect frame;         // whole screen, desktop coordinates
    Rect visibleFrame;  // without menu bar, panels and docks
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
    Rect contentRect;  // initial content rectangle (origin ignored when centred)
    Size minSize;      // minimum content size; 0 × 0 for none
    bool titled = true, closable = true, miniaturizable = true, resizable = true;
    bool utility = false;              // a utility panel (quick panel)
    int level = 0;                     // 0 normal, 3 floating
    bool joinsAllSpaces = false;       // on every workspace
    bool fullScreenPrimary = false;    // may go full screen
    bool fullScreenAuxiliary = false;  // may show over another application's full-screen space
    bool movesToActiveSpace = false;
    bool hidesOnDeactivate = false;
    bool cancelOrdersOut = false;  // Escape and Ctrl+period order the window out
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
    // Collection-behaviour bits as the program logs them (CollectionBehaviorOf in
    // platform/common/WindowFrames.h).
    virtual unsigned long collectionBehavior() const = 0;
    // Whether the window is on the workspace now shown (a window on every workspace always is).
    virtual bool isOnActiveSpace() const = 0;
    // Makes the window the key window (it takes the keyboard focus).
    virtual void makeKeyWindow() = 0;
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
    virtual void didReceiveScriptMessage(WebView& sender, const std::string& handlerName, const Json& body,
                                         const std::string& origin) = 0;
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
    // The top frame's load of this address failed (no answer, refused, a name that does not
    // resolve; never a load the program or the user stopped). Answer true when the program shows
    // a page of its own instead of the engine's error page.
    virtual bool didFailLoading(WebView&, const std::string& /*url*/, const std::string& /*reason*/) { return false; }
    // Files were dropped on the web view (absolute paths; the web view does not load them).
    virtual void filesDropped(WebView&, const std::vector<std::string>& /*paths*/) {}
};

struct WebViewSpec {
    Rect rect;
    std::string messageHandlerName;   // the one script message channel
    std::string documentStartScript;  // injected at document start, top frame only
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
    void evaluateScript(const std::string& script) { evaluateScript(script, nullptr); }
    // The same, and then calls evaluated once, on the main thread, when the page has run the
    // script, or when it is clear that it never will (the page or its process went away). Scripts
    // run in the order they were given.
    virtual void evaluateScript(const std::string& script, Task evaluated) = 0;
    // Calls a function with this body in the page, its named arguments strings that reach it as
    // data, never as code (a stream of them leaves the page no script to compile and keep), and
    // then calls evaluated as evaluateScript does.
    virtual void callFunction(const std::string& body, std::vector<std::pair<std::string, std::string>> arguments,
                              Task evaluated) = 0;
    // Asks the page's process for a full collection of its scripts' garbage, after the scripts
    // given before it. The web engine paces its collector by its own budget, which lets a page
    // that allocates as fast as a stream of events does grow by far more than it keeps. collected
    // runs once, on the main thread: true when the page's process collected, false when it could
    // not (no page process, or no collector within reach).
    virtual void collectGarbage(std::function<void(bool collected)> collected) = 0;
    // The window showing the web view, or none.
    virtual Window* window() const = 0;
    // The page's zoom: 1 for its own size, 2 for twice it.
    virtual double zoomLevel() const = 0;
    virtual void setZoomLevel(double level) = 0;
};

// ---------------------------------------------------------------------------------------------
// The application

// Regular 0 (in the taskbar and the switcher), accessory 1 (neither), as the log shows them.
enum class ActivationPolicy { Regular = 0, Accessory = 1 };

enum class Modifier : unsigned { None = 0, Command = 1, Shift = 2, Option = 4, Control = 8 };
inline unsigned operator|(Modifier a, Modifier b) { return unsigned(a) | unsigned(b); }

struct MenuItem {
    std::string title;  // "" with separator = true
    bool separator = false;
    std::string key;         // "" for none; lower-case letter
    unsigned modifiers = 0;  // Modifier bits; Command is the default when key is set
    std::string action;      // e.g. "terminate:", "showLibraryWindow"
    bool checkable = false;  // a check item; its mark: checked, later setMenuItemChecked
    bool checked = false;
};

struct Menu {
    std::string title;  // "" for the application menu
    std::vector<MenuItem> items;
    bool windowsMenu = false;  // the system lists the open windows here
};

struct HotKeyRequest {
    int identifier = 0;
    std::string key;          // a lower-case letter
    unsigned modifiers = 0;   // Modifier bits
    std::string name;         // a stable name for the desktop's shortcut settings ("quick-panel")
    std::string description;  // what it does, as the desktop may show it
};

struct HotKeyOutcome {
    enum class Route {
        Registered,   // the key itself is held for the program (a key grab)
        Failed,       // refused: another program holds it, or the desktop said no
        Portal,       // bound by the desktop's shortcuts portal, to `trigger`
        Unavailable,  // this session offers programs no global shortcuts at all
    };
    Route route = Route::Failed;
    std::string trigger;  // Portal: the trigger as the desktop describes it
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
    // The system asks the application to end (on Linux a termination signal, named as "SIGTERM").
    // The delegate ends it as Quit does; a second request while it quits ends the process at once.
    virtual void applicationReceivedTerminationRequest(const std::string& request) = 0;
};

class Application {
public:
    virtual ~Application() = default;
    // Starts the event loop; returns the exit status when it ends.
    virtual int run(ApplicationDelegate& delegate) = 0;
    virtual void terminate() = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    virtual ActivationPolicy activationPolicy() const = 0;
    virtual bool isActive() const = 0;
    virtual void activateIgnoringOtherApps() = 0;
    virtual void setMainMenu(const std::vector<Menu>& menus) = 0;
    // Registers a global hot key: a letter key ("b") with modifier bits. False when refused.
    virtual bool registerHotKey(int identifier, const std::string& key, unsigned modifiers) = 0;
    // Registers the hot keys together. The outcome of each, in order, reaches `done` once, on the
    // main thread: at once where the system answers at once (key grabs), or when the desktop has
    // bound them (a shortcuts portal, which may ask the user first). By default each key is
    // registered with registerHotKey.
    virtual void registerHotKeys(const std::vector<HotKeyRequest>& keys,
                                 std::function<void(std::vector<HotKeyOutcome>)> done) {
        std::vector<HotKeyOutcome> outcomes;
        for (const auto& k : keys)
            outcomes.push_back({registerHotKey(k.identifier, k.key, k.modifiers) ? HotKeyOutcome::Route::Registered
                                                                                 : HotKeyOutcome::Route::Failed,
                                ""});
        done(std::move(outcomes));
    }
    // Offers the services entry (delivered as serviceSendQuoteToFriend).
    virtual void provideServices() = 0;
    // Sets the mark of the check item with this action.
    virtual void setMenuItemChecked(const std::string& action, bool checked) = 0;
    // A status icon with this menu, where the desktop shows status icons (a way back to a program
    // with no window); where it does not, nothing shows. Its items arrive as menu actions.
    virtual void showStatusItem(const std::vector<MenuItem>& items) = 0;
    // A desktop notification, with the application's icon: for what the user would otherwise
    // never learn. One with the id of an earlier one replaces it.
    virtual void notifyUser(const std::string& id, const std::string& title, const std::string& body) = 0;
    // How the user reads a key with modifier bits on this platform ("Alt+B").
    virtual std::string shortcutLabel(const std::string& key, unsigned modifiers) const = 0;
    // Whether the program starts when the user logs in, and setting it: the reason when it could
    // not be set.
    virtual bool startsAtLogin() const = 0;
    virtual Done setStartsAtLogin(bool start) = 0;
    virtual void runAlert(const std::string& message, const std::string& informativeText) = 0;
    // A modal folder chooser; none when cancelled.
    virtual std::optional<std::string> chooseFolder(const std::string& message, const std::string& buttonTitle,
                                                    const std::string& startFolder) = 0;
    // A modal file chooser shown on the given window (the quick panel).
    virtual void runOpenPanel(Window* sheetWindow, const OpenPanelParameters& parameters,
                              std::function<void(std::optional<std::vector<std::string>>)> answer) = 0;
    virtual void beep() = 0;
    // Our own identifier ("com.kestrin.folvanelibrary").
    virtual std::string bundleIdentifier() const = 0;
    // Asks the system to open this application again, activating it. While it runs this arrives
    // as a reopen (ApplicationDelegate::applicationShouldHandleReopen), later, on the main thread.
    // The answer (none, or the refusal's description) arrives once, on any thread.
    virtual void openOwnApplication(std::function<void(std::optional<std::string> error)> done) = 0;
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

// Another application, as the workspace lists it.
struct RunningApplication {
    int pid = 0;
    std::string bundleIdentifier;  // "" when it has none
};

class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens an address or a file with its default application.
    virtual bool openURL(const std::string& url) = 0;
    // Whether an application with this identifier is installed ("com.apple.Preview" stands for
    // the user's PDF application other than this program, "com.apple.finder" for the file manager).
    virtual bool hasApplication(const std::string& bundleIdentifier) const = 0;
    // Opens the files with that application, activating it. The answer (process id, or an error
    // text) arrives once, on the main thread.
    virtual void openFilesWithApplication(const std::vector<std::string>& paths, const std::string& bundleIdentifier,
                                          std::function<void(int pid, std::optional<std::string> error)> done) = 0;
    // Shows the files selected in the file manager.
    virtual void activateFileViewerSelecting(const std::vector<std::string>& paths) = 0;

    using OpenDone = std::function<void(std::optional<RunningApplication> app, std::optional<std::string> error)>;
    // The application in front (the owner of the active window), none when there is none.
    virtual std::optional<RunningApplication> frontmostApplication() const = 0;
    // The running applications with this identifier, the first launched first.
    virtual std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) const = 0;
    // Opens the application at this path (or named by this identifier), activating it. The answer
    // arrives once, on the main thread.
    virtual void openApplication(const std::string& pathOrIdentifier, OpenDone done) = 0;
    // Opens the address or file with its default application, activating it; the answer names
    // the application that opened it. Once, on the main thread.
    virtual void openURLActivating(const std::string& url, OpenDone done) = 0;
};

// ---------------------------------------------------------------------------------------------
// Accessibility: other applications' elements (the application, its windows, the focused element)
// read and written attribute by attribute, as the platform's accessibility interface does. The
// logic asks for the attributes by name (ax:: below) and gets a value or an error code; each
// backend maps the names onto what it has (on Linux: AT-SPI for focused elements and selections,
// X11/EWMH for windows).

// Error codes of attribute reads, writes and actions (0 is success). Backends answer these codes so
// that log lines read the same everywhere.
namespace axerr {
inline constexpr int Success = 0;
inline constexpr int Failure = -25200;
inline constexpr int IllegalArgument = -25201;
inline constexpr int InvalidElement = -25202;
inline constexpr int CannotComplete = -25204;
inline constexpr int AttributeUnsupported = -25205;
inline constexpr int ActionUnsupported = -25206;
inline constexpr int APIDisabled = -25211;  // the program is not trusted
inline constexpr int NoValue = -25212;
}  // namespace axerr

namespace ax {
inline constexpr const char* FocusedUIElement = "AXFocusedUIElement";      // system-wide element
inline constexpr const char* FocusedApplication = "AXFocusedApplication";  // system-wide element: element
inline constexpr const char* SelectedText = "AXSelectedText";              // a UI element: string
inline constexpr const char* FocusedWindow = "AXFocusedWindow";            // application: element
inline constexpr const char* Windows = "AXWindows";                        // application: elements, front to back
inline constexpr const char* Position = "AXPosition";      // window: top-left, accessibility coordinates (point)
inline constexpr const char* Size = "AXSize";              // window: size (size)
inline constexpr const char* Title = "AXTitle";            // window: string
inline constexpr const char* Document = "AXDocument";      // window: URL string of the document shown
inline constexpr const char* Subrole = "AXSubrole";        // window: string ("AXStandardWindow", "AXDialog", ...)
inline constexpr const char* FullScreen = "AXFullScreen";  // window: boolean
inline constexpr const char* StandardWindow = "AXStandardWindow";
inline constexpr const char* Raise = "AXRaise";  // window action
}  // namespace ax

class AXElement;
using AXRef = std::shared_ptr<AXElement>;

// An attribute's value. Accessibility coordinates: origin at the top-left of the primary screen, y down.
struct AXValue {
    enum class Kind { None, String, Boolean, Point, Size, Element, Elements, Other };
    Kind kind = Kind::None;
    std::string string;
    bool boolean = false;
    Point point;
    folvane::Size size;
    AXRef element;
    std::vector<AXRef> elements;

    static AXValue ofString(std::string s) {
        AXValue v;
        v.kind = Kind::String;
        v.string = std::move(s);
        return v;
    }
    static AXValue ofBoolean(bool b) {
        AXValue v;
        v.kind = Kind::Boolean;
        v.boolean = b;
        return v;
    }
    static AXValue ofPoint(Point p) {
        AXValue v;
        v.kind = Kind::Point;
        v.point = p;
        return v;
    }
    static AXValue ofSize(folvane::Size s) {
        AXValue v;
        v.kind = Kind::Size;
        v.size = s;
        return v;
    }
    static AXValue ofElement(AXRef e) {
        AXValue v;
        v.kind = Kind::Element;
        v.element = std::move(e);
        return v;
    }
    static AXValue ofElements(std::vector<AXRef> e) {
        AXValue v;
        v.kind = Kind::Elements;
        v.elements = std::move(e);
        return v;
    }
};

// One element of another application. Every call may block while that application answers.
class AXElement {
public:
    virtual ~AXElement() = default;
    // Success only with a value (kind not None); else an axerr code.
    virtual int copyAttributeValue(const std::string& attribute, AXValue& value) = 0;
    virtual int setAttributeValue(const std::string& attribute, const AXValue& value) = 0;
    virtual int performAction(const std::string& action) = 0;
};

class Accessibility {
public:
    virtual ~Accessibility() = default;
    // Whether the program may read other applications' selections and move their windows. With
    // prompt, the system may ask the user (where the platform has such a prompt).
    virtual bool isProcessTrusted(bool prompt) = 0;
    // The system-wide element (its focused UI element is the frontmost application's).
    virtual AXRef systemWideElement() = 0;
    // The element of the application with this process id; none when it cannot be made.
    virtual AXRef applicationElement(int pid) = 0;
};

// ---------------------------------------------------------------------------------------------
// The pasteboard (the clipboard) and synthetic keystrokes

// One item on the pasteboard: its types in order, each with its data.
struct PasteboardItem {
    std::vector<std::pair<std::string, Bytes>> types;
    bool operator==(const PasteboardItem& o) const { return types == o.types; }
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Rises whenever the contents change (another owner, a clear, a write).
    virtual long changeCount() const = 0;
    // Every item in order; a type whose data cannot be read is left out, the item keeps its place.
    virtual std::vector<PasteboardItem> items() const = 0;
    // The plain text on the pasteboard, none when it holds none.
    virtual std::optional<std::string> plainText() const = 0;
    virtual void clearContents() = 0;
    virtual void writeItems(const std::vector<PasteboardItem>& items) = 0;
};

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // Posts a key down and a key up of one letter key ("c") to the frontmost application carrying
    // exactly these Modifier bits, whatever keys the user holds (Command is the platform's command
    // key: Ctrl on Linux).
    virtual void postKeyPress(const std::string& key, unsigned modifiers) = 0;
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
    long status = 0;                   // 0 when there was no response
    std::optional<std::string> error;  // transport error's description
    std::string body;                  // data requests: the body, at most the request's bodyLimit bytes
    bool bodyCut = false;              // the body was longer: the rest was not read
    std::string file;                  // downloads: the temporary file holding the body, "" when none
};

// What a data request keeps of a body unless it asks for more: error pages and short answers.
inline constexpr std::size_t kHttpBodyLimit = std::size_t(64) << 10;

struct HttpRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    double timeout = 60;                     // seconds to connect; also the longest the transfer may stall
    double totalTimeout = 0;                 // seconds for the whole transfer; 0 for none
    std::string bodyFile;                    // stream the request body from this file
    std::string downloadDir;                 // stream the response body to a new file in this folder
    std::size_t bodyLimit = kHttpBodyLimit;  // data requests: the most of the body that is read
};

class Http {
public:
    virtual ~Http() = default;
    // Starts the transfer; the completion runs once, on a background thread. A transfer that stops
    // moving (the backend's stall watch) ends with an error.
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
// The self-update: code signatures, archives and the trash

class CodeSigning {
public:
    virtual ~CodeSigning() = default;
    // Done when the bundle is signed like the running bundle (every file as signed, by the running
    // bundle's key), else the reason. Reads the whole bundle; blocks.
    virtual Done satisfiesOurRequirement(const std::string& bundle) = 0;
};

// The failure of an unpack that could not run at all.
inline constexpr const char* kUnpackCouldNotRun = "could not unpack the download";

// What an unpack may write: the entries under one top-level name, each at most its bytes.
struct UnpackLimits {
    std::string root;                           // the top-level name; entries outside it are skipped
    std::map<std::string, std::int64_t> sizes;  // path inside root ("" for root) -> the most bytes it may hold
    std::string unlistedRefusal;                // why an entry under root that sizes lacks refuses the archive
};

class Archives {
public:
    virtual ~Archives() = default;
    // Unpacks the zip archive into the folder, never writing outside it; with limits only what they
    // list, and an entry that holds more than its bytes (or comes twice) refuses the archive. A
    // damaged archive unpacks what it can (what is missing shows later). Blocks; callable from any
    // thread. The failure is why, for the user: an entry that would land outside the folder (or
    // break the limits), or kUnpackCouldNotRun.
    virtual Done unpackZip(const std::string& archive, const std::string& folder, const UnpackLimits* limits) = 0;
    Done unpackZip(const std::string& archive, const std::string& folder) {
        return unpackZip(archive, folder, nullptr);
    }
    // The entries' names, in the archive's order, each without "." parts or a trailing "/"; none
    // when it cannot be read. The failure is the refusal of an entry that would land outside the
    // folder, as an unpack would refuse the archive.
    virtual Result<std::vector<std::string>> entryNames(const std::string& archive) = 0;
    // The bytes of the (first) entry of that name; none when it is missing, unreadable or larger
    // than maxBytes.
    virtual std::optional<std::string> readEntry(const std::string& archive, const std::string& name,
                                                 std::size_t maxBytes) = 0;
};

class Trash {
public:
    virtual ~Trash() = default;
    // Moves the item to the user's trash: where it went, when known, else why it could not.
    virtual Result<std::optional<std::string>> moveToTrash(const std::string& path) = 0;
    // Moves an item back from the trash to its former place; false when it could not.
    virtual bool putBack(const std::string& trashedPath, const std::string& originalPath) = 0;
    // Deletes an item in the trash for good (failures ignored).
    virtual void erase(const std::string& trashedPath) = 0;
};

// ---------------------------------------------------------------------------------------------
// Everything together

// What the session lets a program know or do beyond its own windows: everything on X11 (and on
// macOS); a Wayland compositor keeps these to itself.
struct SessionAbilities {
    bool syntheticKeys = true;    // keystrokes may be sent to another application
    bool pointerLocation = true;  // the pointer's place on the desktop is known
    bool otherWindows = true;     // other applications' windows can be found, read and moved
    bool ownWindowPlaces = true;  // where our own windows are on the desktop is known (their sizes always are)
};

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
    Pasteboard& pasteboard;
    Keyboard& keyboard;
    Notifications& notifications;
    Http& http;
    FileWatcher& fileWatcher;
    // The self-update
    CodeSigning& codeSigning;
    Archives& archives;
    Trash& trash;
    SessionAbilities session{};
};

}  // namespace folvane
