// A Linux backend of its own for each test: the GTK application registered (under an id of its
// own, so tests never meet each other or the program on the session bus) and started without its
// loop, a temporary settings file and data folder, and a delegate that records every call.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/JsonFileSettings.h"
#include "platform/linux/gtk/LinuxPlatform.h"
#include "tests/linux/support/Support.h"

namespace folvane::desktop_test {

// Records what the backend calls into the program; answers as its fields say.
class Recorder final : public ApplicationDelegate, public WebViewDelegate, public WindowDelegate {
public:
    // ApplicationDelegate
    void applicationDidFinishLaunching() override { ++launches; }
    bool applicationShouldHandleReopen(bool) override {
        ++reopens;
        return false;
    }
    void openURLs(const std::vector<std::string>& paths) override { opened.push_back(paths); }
    void performMenuAction(const std::string& action) override { menuActions.push_back(action); }
    void hotKeyPressed(int identifier) override { hotKeys.push_back(identifier); }
    void serviceSendQuoteToFriend(const std::string& text) override { services.push_back(text); }
    void applicationReceivedTerminationRequest(const std::string& request) override { terminations.push_back(request); }

    // WebViewDelegate
    struct Message {
        WebView* sender;
        std::string handler;
        Json body;
        std::string origin;
    };
    void didReceiveScriptMessage(WebView& sender, const std::string& handler, const Json& body,
                                 const std::string& origin) override {
        messages.push_back({&sender, handler, body, origin});
    }
    bool decidePolicyForNavigationAction(WebView&, const NavigationAction& action) override {
        navigations.push_back(action);
        return !(action.url && refuse.size() && action.url->find(refuse) != std::string::npos);
    }
    void createWebViewForNavigationAction(WebView&, const NavigationAction& action) override {
        newWindows.push_back(action);
    }
    void didFinishNavigation(WebView& webView) override { finished.push_back(&webView); }
    void runOpenPanel(WebView&, const OpenPanelParameters& parameters,
                      std::function<void(std::optional<std::vector<std::string>>)> answer) override {
        openPanels.push_back(parameters);
        answer(openPanelAnswer);
    }
    void webViewDidClose(WebView& webView) override { closed.push_back(&webView); }
    void filesDropped(WebView&, const std::vector<std::string>& paths) override { dropped.push_back(paths); }
    void webProcessDidTerminate(WebView& webView, PageProcessEnd reason) override {
        processEnds.push_back({&webView, reason});
    }

    // WindowDelegate
    bool windowShouldClose(Window& window) override {
        closeAsked.push_back(&window);
        return allowClose;
    }

    // The messages whose body has this "action".
    std::vector<Json> withAction(const std::string& action) const {
        std::vector<Json> out;
        for (const auto& m : messages)
            if (m.body.is_object() && m.body.value("action", "") == action) out.push_back(m.body);
        return out;
    }

    int launches = 0, reopens = 0;
    std::vector<std::vector<std::string>> opened;
    std::vector<std::vector<std::string>> dropped;  // files dropped on a web view
    std::vector<std::string> menuActions, services, terminations;
    std::vector<int> hotKeys;
    std::vector<Message> messages;
    std::vector<NavigationAction> navigations, newWindows;
    std::string refuse;  // navigations whose address contains this are cancelled
    std::vector<WebView*> finished, closed;
    std::vector<std::pair<WebView*, PageProcessEnd>> processEnds;
    std::vector<OpenPanelParameters> openPanels;
    std::optional<std::vector<std::string>> openPanelAnswer;
    std::vector<Window*> closeAsked;
    bool allowClose = true;
};

class BackendTest : public ::testing::Test {
protected:
    // unique: the application owns its id on the session bus (needed to reach it with gapplication).
    explicit BackendTest(bool unique = false) : unique_(unique) {}

    void SetUp() override {
        if (!InTestDesktop()) GTEST_SKIP() << "needs the test desktop (scripts/test-desktop.sh)";
        folder = TempFolder("folvane-backend");
        xdg.home = folder + "/home";
        xdg.config = folder + "/config";
        xdg.state = folder + "/state";
        xdg.cache = folder + "/cache";
        xdg.data = folder + "/data";
        xdg.documents = folder + "/home/Documents";
        xdg.temp = folder + "/tmp";
        settings = std::make_unique<JsonFileSettings>(platform_linux::SettingsFilePath(xdg));
        static std::atomic<int> counter{0};
        info.id = "com.kestrin.folvanelibrary.test.p" + std::to_string(::getpid()) + "n" + std::to_string(counter++);
        info.unique = unique_;
        backend = std::make_unique<platform_linux::LinuxPlatform>(xdg, *settings, info,
                                                                  std::vector<std::string>{"linux_tests"});
        ASSERT_TRUE(backend->application().startWithoutLoop(recorder));
    }

    void TearDown() override {
        backend.reset();
        RemoveFolder(folder);
    }

    Platform& platform() { return backend->platform(); }

    std::string folder;
    platform_linux::XdgFolders xdg;
    std::unique_ptr<JsonFileSettings> settings;
    platform_linux::ApplicationInfo info;
    Recorder recorder;
    std::unique_ptr<platform_linux::LinuxPlatform> backend;

private:
    bool unique_;
};

}  // namespace folvane::desktop_test
