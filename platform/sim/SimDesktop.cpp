#include "platform/sim/SimDesktop.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/Log.h"
#include "platform/common/WindowFrames.h"

namespace folvane::sim {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// SimMainQueue

SimMainQueue::SimMainQueue(SimDesktop& desktop) : desktop_(desktop), mainThread_(std::this_thread::get_id()) {}

void SimMainQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
    }
    posted_.notify_all();
}

void SimMainQueue::after(double seconds, Task task) {
    std::lock_guard lock(mutex_);
    timers_.push_back({now_ + std::max(0.0, seconds), seq_++, std::move(task), false});
}

void SimMainQueue::schedule(double due, Task task, bool world) {
    std::lock_guard lock(mutex_);
    timers_.push_back({due, seq_++, std::move(task), world});
}

bool SimMainQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

double SimMainQueue::elapsed() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t SimMainQueue::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

bool SimMainQueue::runReadyTasks() {
    bool ran = false;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (ready_.empty()) return ran;
            task = std::move(ready_.front());
            ready_.pop_front();
        }
        task();
        ran = true;
    }
}

bool SimMainQueue::runTimerDueBy(double limit, bool worldOnly) {
    Task task;
    {
        std::lock_guard lock(mutex_);
        auto best = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->due > limit || (worldOnly && !it->world)) continue;
            if (best == timers_.end() || it->due < best->due || (it->due == best->due && it->seq < best->seq))
                best = it;
        }
        if (best == timers_.end()) return false;
        now_ = std::max(now_, best->due);
        task = std::move(best->task);
        timers_.erase(best);
    }
    task();
    return true;
}

void SimMainQueue::runUntilIdle() {
    for (;;) {
        if (runReadyTasks()) continue;
        double now;
        {
            std::lock_guard lock(mutex_);
            now = now_;
        }
        if (runTimerDueBy(now, false)) continue;
        return;
    }
}

void SimMainQueue::advance(double seconds) {
    double target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + seconds;
    }
    for (;;) {
        runUntilIdle();
        if (!runTimerDueBy(target, false)) break;
    }
    {
        std::lock_guard lock(mutex_);
        now_ = std::max(now_, target);
    }
    runUntilIdle();
}

bool SimMainQueue::waitFor(const std::function<bool()>& predicate, double realSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    for (;;) {
        runUntilIdle();
        if (predicate()) return true;
        std::unique_lock lock(mutex_);
        if (!posted_.wait_until(lock, deadline, [this] { return !ready_.empty(); })) {
            lock.unlock();
            runUntilIdle();
            return predicate();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// SimClock

SimClock::SimClock(SimDesktop& desktop) : desktop_(desktop) {
    // A fixed, readable start: 09:00:00 local time on 18 December 2026.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 18;
    t.tm_hour = 9;
    t.tm_isdst = -1;
    start_ = std::chrono::system_clock::from_time_t(std::mktime(&t));
}

std::chrono::system_clock::time_point SimClock::now() const {
    return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::duration<double>(desktop_.mainQueue.elapsed()));
}

void SimClock::sleep(double seconds) {
    slept_ += seconds;
    SimMainQueue& q = desktop_.mainQueue;
    double target = q.elapsed() + seconds;
    while (q.runTimerDueBy(target, true)) {
    }
    std::lock_guard lock(q.mutex_);
    q.now_ = std::max(q.now_, target);
}

// ---------------------------------------------------------------------------------------------
// SimBackgroundQueue

void SimBackgroundQueue::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (holding_) {
            held_.push_back(std::move(task));
            return;
        }
    }
    threads_.async(std::move(task));
}

void SimBackgroundQueue::hold(bool holding) {
    std::lock_guard lock(mutex_);
    holding_ = holding;
}

std::size_t SimBackgroundQueue::runHeld() {
    std::size_t ran = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (held_.empty()) return ran;
            task = std::move(held_.front());
            held_.pop_front();
        }
        task();
        ++ran;
    }
}

std::size_t SimBackgroundQueue::heldCount() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

// ---------------------------------------------------------------------------------------------
// SimSettings

void SimSettings::registerDefaults(const std::map<std::string, SettingValue>& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : defaults) defaults_[k] = v;
}

std::optional<SettingValue> SimSettings::lookup(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string> SimSettings::string(const std::string& key) const {
    auto v = lookup(key);
    if (!v) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&*v)) return *s;
    return std::nullopt;
}

std::optional<bool> SimSettings::boolean(const std::string& key) const {
    auto v = lookup(key);
    if (!v) return std::nullopt;
    if (auto* b = std::get_if<bool>(&*v)) return *b;
    return std::nullopt;
}

std::optional<Bytes> SimSettings::data(const std::string& key) const {
    auto v = lookup(key);
    if (!v) return std::nullopt;
    if (auto* b = std::get_if<Bytes>(&*v)) return *b;
    return std::nullopt;
}

void SimSettings::setString(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}
void SimSettings::setData(const std::string& key, const Bytes& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}
void SimSettings::setBool(const std::string& key, bool value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}
void SimSettings::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}
std::map<std::string, SettingValue> SimSettings::stored() const {
    std::lock_guard lock(mutex_);
    return values_;
}

// ---------------------------------------------------------------------------------------------
// SimWebView

SimWebView::SimWebView(SimDesktop& desktop, WebViewSpec spec, WebViewDelegate& delegate)
    : desktop_(desktop), spec_(std::move(spec)), delegate_(delegate) {}

void SimWebView::loadURL(const std::string& url) {
    loads_.push_back(url);
    url_ = page_ = url;
    std::weak_ptr<SimWebView> self = weak_from_this();
    desktop_.mainQueue.async([self] {
        if (auto w = self.lock()) w->delegate_.didFinishNavigation(*w);
    });
}

void SimWebView::loadHTMLString(const std::string& html) {
    loads_.push_back("(html) " + html);
    url_ = page_ = "about:blank";
}

void SimWebView::reload() {
    ++reloads_;
    page_ = url_;
    std::weak_ptr<SimWebView> self = weak_from_this();
    desktop_.mainQueue.async([self] {
        if (auto w = self.lock()) w->delegate_.didFinishNavigation(*w);
    });
}

std::string SimApplication::shortcutLabel(const std::string& key, unsigned modifiers) const {
    std::string label;
    if (modifiers & unsigned(Modifier::Control)) label += "Ctrl+";
    if (modifiers & unsigned(Modifier::Option)) label += "Alt+";
    if (modifiers & unsigned(Modifier::Shift)) label += "Shift+";
    if (modifiers & unsigned(Modifier::Command)) label += "Ctrl+";
    for (char c : key) label.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    return label;
}

bool SimApplication::setStartsAtLogin(bool start, std::string& error) {
    if (loginItemError) {
        error = *loginItemError;
        return false;
    }
    loginItem = start;
    return true;
}

bool SimWebView::failLoad(const std::string& reason) {
    const std::string url = url_;
    return delegate_.didFailLoading(*this, url, reason);
}

void SimWebView::endProcess(PageProcessEnd reason) {
    page_.clear();
    delegate_.webProcessDidTerminate(*this, reason);
}

void SimWebView::evaluateScript(const std::string& script, Task evaluated) {
    ++given_;
    if (observer_) observer_(script);
    else scripts_.push_back(script);
    if (!evaluated) return;
    if (holding_) held_.push_back(std::move(evaluated));
    else desktop_.mainQueue.async(std::move(evaluated));
}

void SimWebView::callFunction(const std::string& body,
                              const std::vector<std::pair<std::string, std::string>>& arguments, Task evaluated) {
    if (observer_) {
        // An observed stream is counted, not recorded: no JSON form is written for it.
        std::string text = body;
        for (const auto& [name, value] : arguments) text += "\n" + name + "=" + value;
        observer_(text);
        if (evaluated) evaluateScript("", std::move(evaluated));
        else ++given_;
        return;
    }
    Json named = Json::object();
    for (const auto& [name, value] : arguments) named[name] = value;
    evaluateScript("callFunction " + Json{{"body", body}, {"arguments", named}}.dump(-1, ' ', false, Json::error_handler_t::replace),
                   std::move(evaluated));
}

void SimWebView::collectGarbage(std::function<void(bool collected)> collected) {
    collections_.push_back(given_);
    if (collected) desktop_.mainQueue.async([collected = std::move(collected), done = collects_] { collected(done); });
}

std::size_t SimWebView::runHeldEvaluations(std::size_t count) {
    std::size_t ran = 0;
    for (; ran < count && !held_.empty(); ++ran) {
        Task task = std::move(held_.front());
        held_.pop_front();
        task();
    }
    return ran;
}

void SimWebView::stopHoldingEvaluations() {
    holding_ = false;
    runHeldEvaluations();
}

Window* SimWebView::window() const { return hostWindow; }

std::vector<Json> SimWebView::events() const {
    static const std::string prefix = "window.panelEvent && window.panelEvent(";
    std::vector<Json> out;
    static const std::string call = "callFunction ";
    for (const auto& script : scripts_) {
        // The bridge's stream of events: a function called with the events as JSON text.
        if (script.rfind(call, 0) == 0) {
            Json called = Json::parse(script.substr(call.size()), nullptr, false);
            if (!called.is_object()) continue;
            const Json& arguments = called["arguments"];
            if (arguments.contains("events")) {
                Json events = Json::parse(arguments["events"].get<std::string>(), nullptr, false);
                if (events.is_array())
                    for (auto& e : events) out.push_back(e);
            } else if (arguments.contains("values")) {
                // Events that differ in one member: the fixed ones, the key, the values.
                Json fixed = Json::parse(arguments.value("fixed", ""), nullptr, false);
                Json values = Json::parse(arguments["values"].get<std::string>(), nullptr, false);
                const std::string key = arguments.value("key", "");
                if (fixed.is_object() && values.is_array())
                    for (auto& v : values) {
                        Json e = fixed;
                        e[key] = std::move(v);
                        out.push_back(std::move(e));
                    }
            }
            continue;
        }
        // A script may deliver several events, one call per line.
        std::size_t start = 0;
        while (start <= script.size()) {
            std::size_t end = script.find('\n', start);
            if (end == std::string::npos) end = script.size();
            std::string s = script.substr(start, end - start);
            start = end + 1;
            if (s.rfind(prefix, 0) != 0 || s.empty() || s.back() != ')') continue;
            out.push_back(Json::parse(s.substr(prefix.size(), s.size() - prefix.size() - 1), nullptr, false));
        }
    }
    return out;
}

std::vector<std::string> SimWebView::eventTypes() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.value("type", std::string("?")));
    return out;
}

void SimWebView::clearRecords() {
    loads_.clear();
    scripts_.clear();
    given_ = 0;
    collections_.clear();
}

void SimWebView::post(const Json& body, const std::string& handler, const std::optional<std::string>& origin) {
    std::string from;
    if (origin) {
        from = *origin;
    } else if (page_.rfind("http://", 0) == 0 || page_.rfind("https://", 0) == 0) {
        from = page_.substr(0, page_.find('/', page_.find("//") + 2));
    }
    delegate_.didReceiveScriptMessage(*this, handler, body, from);
}

bool SimWebView::navigate(const std::string& url, bool linkActivated) {
    if (!delegate_.decidePolicyForNavigationAction(*this, NavigationAction{url, linkActivated})) return false;
    url_ = page_ = url;
    delegate_.didFinishNavigation(*this);
    return true;
}

void SimWebView::requestNewWindow(const std::optional<std::string>& url) {
    delegate_.createWebViewForNavigationAction(*this, NavigationAction{url, true});
}

void SimWebView::chooseFile(const OpenPanelParameters& parameters,
                            std::function<void(std::optional<std::vector<std::string>>)> answer) {
    delegate_.runOpenPanel(*this, parameters, std::move(answer));
}

void SimWebView::closeFromScript() { delegate_.webViewDidClose(*this); }

// ---------------------------------------------------------------------------------------------
// SimWindow

namespace {
double overlap(const Rect& a, const Rect& b) {
    double w = std::min(a.maxX(), b.maxX()) - std::max(a.minX(), b.minX());
    double h = std::min(a.maxY(), b.maxY()) - std::max(a.minY(), b.minY());
    return (w > 0 && h > 0) ? w * h : 0;
}
}  // namespace

SimWindow::SimWindow(SimDesktop& desktop, WindowSpec spec, std::shared_ptr<WebView> content,
                     WindowDelegate* delegate, int number)
    : desktop_(desktop), spec_(std::move(spec)), content_(std::move(content)), delegate_(delegate), number_(number) {
    frame_ = spec_.contentRect;
    if (!spec_.frameAutosaveName.empty()) {
        auto saved = desktop_.settings.string(SavedFrameKey(spec_.frameAutosaveName));
        if (auto r = saved ? ParseSavedFrame(*saved) : std::nullopt) frame_ = *r;
        else center();
    }
}

void SimWindow::setFrame(const Rect& frame, bool) {
    frame_ = frame;
    ++setFrameCount;
    calls.push_back("setFrame");
    if (!spec_.frameAutosaveName.empty()) {
        desktop_.settings.setString(SavedFrameKey(spec_.frameAutosaveName), FormatSavedFrame(frame));
    }
}

void SimWindow::center() {
    auto screen = desktop_.mainScreen();
    if (!screen) return;
    const Rect& v = screen->visibleFrame;
    frame_.origin = {v.midX() - frame_.size.width / 2, v.midY() - frame_.size.height / 2};
}

bool SimWindow::isKey() const { return desktop_.keyWindow == this; }

void SimWindow::orderOut() {
    calls.push_back("orderOut");
    visible_ = false;
    if (desktop_.keyWindow == this) desktop_.keyWindow = nullptr;
}

void SimWindow::makeKeyAndOrderFront() {
    calls.push_back("makeKeyAndOrderFront");
    visible_ = true;
    desktop_.keyWindow = this;
    ++orderFrontCount;
}

void SimWindow::orderFrontRegardless() {
    calls.push_back("orderFrontRegardless");
    visible_ = true;
    ++orderFrontCount;
}

void SimWindow::makeKeyWindow() {
    calls.push_back("makeKeyWindow");
    if (visible_) desktop_.keyWindow = this;
}

unsigned long SimWindow::collectionBehavior() const { return CollectionBehaviorOf(spec_); }

std::optional<Screen> SimWindow::screen() const {
    std::optional<Screen> best;
    double bestArea = 0;
    for (const auto& s : desktop_.screenList) {
        double a = overlap(frame_, s.frame);
        if (a > bestArea) {
            bestArea = a;
            best = s;
        }
    }
    return best;
}

void SimWindow::toggleFullScreen() {
    if (!fullScreen_ && !spec_.fullScreenPrimary) return;
    fullScreen_ = !fullScreen_;
}

unsigned SimWindow::styleMask() const { return StyleMaskOf(spec_, fullScreen_); }

bool SimWindow::clickClose() {
    if (!spec_.closable) return false;
    bool close = delegate_ ? delegate_->windowShouldClose(*this) : true;
    if (close) orderOut();
    return close;
}

void SimWindow::pressEscape() {
    if (spec_.cancelOrdersOut) orderOut();
}

// ---------------------------------------------------------------------------------------------
// SimApplication

int SimApplication::run(ApplicationDelegate& d) {
    delegate = &d;
    d.applicationDidFinishLaunching();
    desktop_.mainQueue.runUntilIdle();
    return 0;
}

void SimApplication::openOwnApplication(std::function<void(std::optional<std::string>)> done) {
    ++ownOpens;
    auto error = ownOpenError;
    if (!error && ownOpenReopens)
        desktop_.mainQueue.async([this] {
            if (delegate) delegate->applicationShouldHandleReopen(false);
        });
    desktop_.mainQueue.async([done = std::move(done), error] { done(error); });
}

void SimApplication::activateIgnoringOtherApps() {
    active = true;
    ++activations;
}

bool SimApplication::registerHotKey(int identifier, const std::string& key, unsigned modifiers) {
    if (takenHotKeys.count(key)) return false;
    hotKeys.push_back({identifier, key, modifiers});
    return true;
}

void SimApplication::registerHotKeys(const std::vector<HotKeyRequest>& keys,
                                     std::function<void(std::vector<HotKeyOutcome>)> done) {
    hotKeyRequests = keys;
    if (onRegisterHotKeys) onRegisterHotKeys();
    if (!desktopBindsHotKeys) return Application::registerHotKeys(keys, std::move(done));
    for (std::size_t i = 0; i < keys.size() && i < desktopBindsHotKeys->size(); ++i)
        if ((*desktopBindsHotKeys)[i].route == HotKeyOutcome::Route::Portal)
            hotKeys.push_back({keys[i].identifier, keys[i].key, keys[i].modifiers});
    desktop_.mainQueue.async([done = std::move(done), outcomes = *desktopBindsHotKeys] { done(outcomes); });
}

void SimApplication::pressHotKey(const std::string& key, unsigned modifiers) {
    for (const auto& h : hotKeys)
        if (h.key == key && h.modifiers == modifiers && delegate) delegate->hotKeyPressed(h.identifier);
}

void SimApplication::runAlert(const std::string& message, const std::string& informativeText) {
    alerts.push_back({message, informativeText});
}

std::optional<std::string> SimApplication::chooseFolder(const std::string& message, const std::string& buttonTitle,
                                                        const std::string& startFolder) {
    folderChoices.push_back({message, buttonTitle, startFolder});
    return folderAnswer;
}

void SimApplication::runOpenPanel(Window* sheetWindow, const OpenPanelParameters& parameters,
                                  std::function<void(std::optional<std::vector<std::string>>)> answer) {
    openPanels.push_back({sheetWindow, parameters});
    auto chosen = openPanelAnswer;
    desktop_.mainQueue.async([answer = std::move(answer), chosen] { answer(chosen); });
}

// ---------------------------------------------------------------------------------------------
// SimWorkspace

bool SimWorkspace::openURL(const std::string& url) {
    openedURLs.push_back(url);
    return !openURLFails;
}

bool SimWorkspace::hasApplication(const std::string& id) const { return applications.count(id) > 0; }

void SimWorkspace::openFilesWithApplication(const std::vector<std::string>& paths, const std::string& application,
                                            std::function<void(int, std::optional<std::string>)> done) {
    openedWith.push_back({paths, application});
    auto error = openError;
    openError.reset();
    int pid = 0;
    if (!error && openWith) {
        if (auto app = openWith(paths, application)) {
            pid = app->pid;
            desktop_.frontmostPid = app->pid;
        } else {
            error = "The application could not open the files.";
        }
    } else if (!error) {
        pid = nextPid++;
    }
    desktop_.mainQueue.async([done = std::move(done), pid, error] { done(pid, error); });
}

void SimWorkspace::activateFileViewerSelecting(const std::vector<std::string>& paths) { revealed.push_back(paths); }

std::optional<RunningApplication> SimWorkspace::frontmostApplication() const {
    if (!desktop_.namesFrontmost) return std::nullopt;
    if (desktop_.frontmostPid == SimDesktop::OwnPid)
        return RunningApplication{SimDesktop::OwnPid, desktop_.app.bundleIdentifier()};
    if (auto app = desktop_.frontmostApp()) return RunningApplication{app->pid, app->bundleIdentifier};
    return std::nullopt;
}

std::vector<RunningApplication> SimWorkspace::runningApplications(const std::string& id) const {
    std::vector<RunningApplication> out;
    for (const auto& app : desktop_.otherApps)
        if (app->bundleIdentifier == id) out.push_back({app->pid, app->bundleIdentifier});
    return out;
}

void SimWorkspace::openApplication(const std::string& what, OpenDone done) { openURLActivating(what, std::move(done)); }

void SimWorkspace::openURLActivating(const std::string& what, OpenDone done) {
    openedActivating.push_back(what);
    std::optional<RunningApplication> answer;
    std::optional<std::string> error = openError;
    openError.reset();
    if (!error && opener) {
        if (auto app = opener(what)) {
            answer = RunningApplication{app->pid, app->bundleIdentifier};
            desktop_.frontmostPid = app->pid;
        }
    }
    if (!answer && !error) error = "The application could not be opened.";
    desktop_.mainQueue.async([done = std::move(done), answer, error] { done(answer, error); });
}

// ---------------------------------------------------------------------------------------------
// SimNotifications

void SimNotifications::observe(const std::string& name, Handler handler) {
    observers_.emplace_back(name, std::move(handler));
}

void SimNotifications::post(const std::string& name, const std::optional<std::string>& object) {
    posted.push_back({name, object});
    for (const auto& observer : observers_)
        if (observer.first == name) desktop_.mainQueue.async([handler = observer.second, object] { handler(object); });
}

std::vector<std::string> SimNotifications::observedNames() const {
    std::vector<std::string> out;
    for (const auto& o : observers_) out.push_back(o.first);
    return out;
}

// ---------------------------------------------------------------------------------------------
// SimFileWatcher

class SimWatch final : public FileWatch {
public:
    explicit SimWatch(std::shared_ptr<SimFileWatcher::Entry> entry) : entry_(std::move(entry)) {}
    ~SimWatch() override { entry_->live = false; }

private:
    std::shared_ptr<SimFileWatcher::Entry> entry_;
};

std::unique_ptr<FileWatch> SimFileWatcher::watch(const std::string& folder, double latency,
                                                 std::function<void(const std::vector<FileEvent>&)> callback) {
    if (refuse) return nullptr;
    ++watchesMade;
    auto entry = std::make_shared<Entry>(Entry{folder, latency, std::move(callback), true});
    entries_.push_back(entry);
    return std::make_unique<SimWatch>(entry);
}

void SimFileWatcher::emit(const std::vector<FileEvent>& events, const std::string& folder) {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        auto entry = *it;
        if (!entry->live || (!folder.empty() && entry->folder != folder)) continue;
        entry->callback(events);
        return;
    }
}

std::vector<std::string> SimFileWatcher::liveFolders() const {
    std::vector<std::string> out;
    for (const auto& e : entries_)
        if (e->live) out.push_back(e->folder);
    return out;
}

// ---------------------------------------------------------------------------------------------
// SimDesktop

SimDesktop::SimDesktop(Http* httpInstead)
    : mainQueue(*this), clock(*this), app(*this), workspace(*this), accessibility(*this), keyboard(*this),
      notifications(*this), codeSigning([this] { return platform_->folders.bundle; }), trash("") {
    std::string pattern = (fs::temp_directory_path() / "folvane-sim-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    home_ = fs::canonical(pattern).string();
    Folders folders{home_, home_ + "/Documents", home_ + "/.cache/com.kestrin.folvanelibrary",
                    home_ + "/.local/state", home_ + "/tmp", home_ + "/Applications/Folvane Library.app"};
    trash = SimTrash(home_ + "/.Trash");
    fs::create_directories(folders.logs);
    fs::create_directories(folders.temp);
    screenList = {Screen{1, makeRect(0, 0, 1440, 900), makeRect(0, 0, 1440, 875)}};
    platform_.reset(new Platform{mainQueue, background, clock, settings, folders, app, *this,
                                 workspace, accessibility, pasteboard, keyboard, notifications,
                                 httpInstead ? *httpInstead : http,
                                 fileWatcher, codeSigning, archives, trash});
    ConfigureLog(folders.logs, [this] { return clock.now(); });
}

std::shared_ptr<SimApp> SimDesktop::addApp(SimApp app) {
    if (app.pid == 0) app.pid = workspace.nextPid++;
    otherApps.push_back(std::make_shared<SimApp>(std::move(app)));
    return otherApps.back();
}

std::shared_ptr<SimApp> SimDesktop::appWithPid(int pid) const {
    for (const auto& app : otherApps)
        if (app->pid == pid) return app;
    return nullptr;
}

SimDesktop::~SimDesktop() {
    // What the background queue runs (a login shell asked for claude, a child process) ends with
    // the desktop and never outlives the test that started it.
    background.waitUntilIdle();
    ConfigureLog("/nonexistent-folvane-log-folder");
    std::error_code ec;
    fs::remove_all(home_, ec);
}

std::optional<Screen> SimDesktop::mainScreen() const {
    if (keyWindow)
        if (auto s = keyWindow->screen()) return s;
    if (screenList.empty()) return std::nullopt;
    return screenList.front();
}

std::shared_ptr<WebView> SimDesktop::makeWebView(const WebViewSpec& spec, WebViewDelegate& delegate) {
    if (onMakeWebView) onMakeWebView();
    auto w = std::make_shared<SimWebView>(*this, spec, delegate);
    webViews.push_back(w);
    return w;
}

std::shared_ptr<Window> SimDesktop::makeWindow(const WindowSpec& spec, std::shared_ptr<WebView> content,
                                               WindowDelegate* delegate) {
    auto w = std::make_shared<SimWindow>(*this, spec, content, delegate, int(windows.size()) + 1);
    if (auto* view = asSim(content.get())) view->hostWindow = w.get();
    windows.push_back(w);
    return w;
}

bool SimDesktop::beginFileDrag(WebView* webView, const std::string& path) {
    if (!webView || !webView->window()) return false;
    drags.push_back({webView, path});
    return true;
}

void SimDesktop::at(double virtualSeconds, Task action) { mainQueue.schedule(virtualSeconds, std::move(action), true); }

std::vector<std::string> SimDesktop::logLines() const {
    std::vector<std::string> out;
    std::ifstream in(LogPath());
    std::string line;
    while (std::getline(in, line)) out.push_back(line.size() >= 10 ? line.substr(10) : line);
    return out;
}

SimWebView* SimDesktop::asSim(WebView* w) const {
    for (const auto& v : webViews)
        if (v.get() == w) return v.get();
    return nullptr;
}

SimWindow* SimDesktop::asSim(Window* w) const {
    for (const auto& v : windows)
        if (v.get() == w) return v.get();
    return nullptr;
}

}  // namespace folvane::sim
