// One simulated desktop with the application launched in it, for the unit tests.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "base/Log.h"
#include "platform/sim/SimDesktop.h"

namespace folvane::testing {

class SimTest : public ::testing::Test {
protected:
    SimTest() { RegisterDefaults(desktop.settings); }

    // A site that is not local, so that showing a window starts no server.
    void useRemoteSite(const std::string& url = "https://papers.example.org") {
        desktop.settings.setString(settings::AppURL, url);
    }

    std::vector<std::string> log() const { return desktop.logLines(); }
    bool logHas(const std::string& line) const {
        auto lines = log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::size_t logCount(const std::string& line) const {
        auto lines = log();
        return std::size_t(std::count(lines.begin(), lines.end(), line));
    }
    static void writeFile(const std::string& path, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    sim::SimDesktop desktop;
};

// The application after its launch, with the library window showing a remote site.
class AppTest : public SimTest {
protected:
    void SetUp() override {
        useRemoteSite();
        app = std::make_unique<AppDelegate>(desktop.platform());
        desktop.app.run(*app);
        settleLaunch();
    }
    // The launch's background work (the search for claude in the login shell) ends and what it
    // posts back runs, so its log line never falls among the lines a test counts.
    void settleLaunch() {
        desktop.background.waitUntilIdle();
        desktop.mainQueue.runUntilIdle();
    }
    sim::SimWebView& lib() { return *desktop.asSim(app->library.libWeb.get()); }
    sim::SimWebView& panel() { return *desktop.asSim(app->panel.web.get()); }
    // The library page says hello.
    void hello(sim::SimWebView& page, const std::string& account = "demo") {
        page.post({{"action", "hello"}, {"account", account}});
    }

    std::unique_ptr<AppDelegate> app;
};

}  // namespace folvane::testing
