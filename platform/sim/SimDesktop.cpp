#include "platform/sim/SimDesktop.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/SimDesktop.h"
#include "base/Log.h"

namespace folvane::sim {

namespace fs = std::filesystem;

SimDesktop::SimDesktop(Http* httpInstead)
    : mainQueue(*this),
      clock(*this),
      app(*this),
      workspace(*this),
      accessibility(*this),
      keyboard(*this),
      notifications(*this),
      codeSigning([this] { return platform_->folders.bundle; }),
      trash("") {
    std::string pattern = (fs::temp_directory_path() / "folvane-sim-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    home_ = fs::canonical(pattern).string();
    Folders folders{home_,
                    home_ + "/Documents",
                    home_ + "/.cache/com.kestrin.folvanelibrary",
                    home_ + "/.local/state",
                    home_ + "/tmp",
                    home_ + "/Applications/Folvane Library.app"};
    trash = SimTrash(home_ + "/.Trash");
    fs::create_directories(folders.logs);
    fs::create_directories(folders.temp);
    screenList = {Screen{1, makeRect(0, 0, 1440, 900), makeRect(0, 0, 1440, 875)}};
    platform_.reset(new Platform{mainQueue, background, clock, settings, folders, app, *this, workspace, accessibility,
                                 pasteboard, keyboard, notifications, httpInstead ? *httpInstead : http, fileWatcher,
                                 codeSigning, archives, trash});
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
