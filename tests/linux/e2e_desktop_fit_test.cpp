// The built program as a desktop application, end to end in the test desktop: a site that does
// not answer, the way back to a program with no window, desktop notifications, start at login,
// files dropped on the library window.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/linux/support/ProgramFixture.h"

namespace folvane::desktop_test {
namespace {

class E2EDesktopFit : public ProgramTest {
protected:
    void TearDown() override {
        for (auto& p : programs) p.stop();
        for (auto& f : fakes) f.stop();
        ProgramTest::TearDown();
    }
    static bool nameOwned(const std::string& name) {
        return RunCommand({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetNameOwner", name}) == 0;
    }
    // A fake session service of tests/linux/support, owning its name; it records into the file.
    void startFake(const std::string& script, const std::string& name, const std::string& records) {
        SpawnOptions options;
        options.output = records + ".out";
        fakes.push_back(
            Spawn({"/usr/bin/python3", std::string(FOLVANE_SOURCE_DIR) + "/tests/linux/support/" + script, records},
                  options));
        ASSERT_TRUE(Pump([&] { return nameOwned(name); }, 20)) << ReadFile(options.output);
    }
    std::deque<Child> fakes;
};

// A loopback port that takes connections and never answers them (nothing accepts); closing it
// resets the connections waiting there.
class SilentPort {
public:
    explicit SilentPort(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // the program must not hold it open
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(std::uint16_t(port));
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 128) == 0;
    }
    ~SilentPort() { close(); }
    bool ok() const { return ok_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// A local site that never answers: the window shows at once with a page that says the site is
// starting (the server's start is waited for off the main loop); when the site refuses, the
// program's own offline page shows the address, the reason and Retry; once the site answers, the
// library page loads by itself and says hello.
TEST_F(E2EDesktopFit, AnUnreachableSiteShowsAPageOfOursAtOnceAndTheSiteOnceItAnswers) {
    const int port = freePort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    SilentPort silent(port);
    ASSERT_TRUE(silent.ok());
    writeSettings({{"AppURL", base}});
    Child& program = start();
    // The server's start alone would keep the window away for over 20 s.
    ASSERT_TRUE(waitForWindows(program, 1, 8)) << ReadFile(logPath());
    EXPECT_TRUE(Pump([&] { return AccessibleText(program.pid()).find("Starting the site") != std::string::npos; }, 8))
        << AccessibleText(program.pid());

    silent.close();
    auto offline = [&] {
        const std::string text = AccessibleText(program.pid());
        return text.find("The site does not answer") != std::string::npos && text.find(base) != std::string::npos &&
               text.find("Retry") != std::string::npos && text.find("refused") != std::string::npos;
    };
    ASSERT_TRUE(Pump(offline, 40)) << AccessibleText(program.pid()) << ReadFile(logPath());
    EXPECT_EQ(count("web: " + base + "/ did not load ("), 1u) << ReadFile(logPath());
    PumpFor(0.5);  // the page painted, for the screenshot
    RunCommand({"import", "-window", "root", "/tmp/offline-page.png"});
    EXPECT_FALSE(logHas("message: hello"));

    startSite(port);
    ASSERT_TRUE(waitForLog("message: hello", 60)) << ReadFile(logPath());
    EXPECT_TRUE(logHas("web: the site answers again — loading " + base + "/")) << ReadFile(logPath());
    EXPECT_TRUE(program.running());
}

// Where a panel shows status icons, the program has one whose menu brings the library back after
// Ctrl+W closed it, and quits.
TEST_F(E2EDesktopFit, TheStatusIconBringsBackAClosedLibraryAndQuits) {
    const std::string records = home + "/status.txt";
    startFake("fake-status-watcher.py", "org.kde.StatusNotifierWatcher", records);
    useSite();
    Child& program = start();
    ASSERT_TRUE(waitForLog("message: hello")) << ReadFile(logPath());
    ASSERT_TRUE(Pump([&] { return logHas("hotkeys: ⌥B registered, ⌥C registered, ⌥Q registered, ⌥V registered"); }));
    ASSERT_TRUE(Pump(
        [&] {
            auto lines = ReadLines(records);
            return !lines.empty() && lines.back() == "end";
        },
        20))
        << ReadFile(records) << ReadFile(records + ".out");
    std::vector<std::string> entries;
    for (const auto& line : ReadLines(records))
        if (line.rfind("entry ", 0) == 0) entries.push_back(line.substr(6));
    EXPECT_EQ(entries, (std::vector<std::string>{"Library", "Quick Panel", "Quit"}));

    ASSERT_TRUE(waitForWindows(program, 1));
    ::Window library = windowsOf(program)[0];
    ASSERT_TRUE(Pump([&] { return x.activeWindow() == library; }));
    x.chord({"Control_L", "w"});
    ASSERT_TRUE(waitForWindows(program, 0)) << "Close Window left the library window";
    auto click = [&](const std::string& label) {
        return RunCommand({"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                           "/StatusNotifierWatcher", "--method", "org.folvane.TestWatcher.Click", label});
    };
    ASSERT_EQ(click("Library"), 0);
    EXPECT_TRUE(waitForWindows(program, 1));
    ASSERT_EQ(click("Quit"), 0);
    EXPECT_TRUE(Pump([&] { return !program.running(); }, 20));
}

// The notifications a user gets, through the desktop's notification server with the program's
// icon: the hot keys another program holds at launch (once), the site out of reach at launch.
TEST_F(E2EDesktopFit, WhatTheUserWouldNotLearnComesAsDesktopNotifications) {
    const std::string records = home + "/notifications.txt";
    startFake("fake-notifications.py", "org.freedesktop.Notifications", records);
    X11Client other;
    ASSERT_TRUE(other.grabKey("b", Mod1Mask)) << "another program takes Alt+B first";
    const std::string base = "http://127.0.0.1:" + std::to_string(freePort());
    writeSettings({{"AppURL", base}});
    Child& program = start();
    ASSERT_TRUE(waitForLog("hotkeys: ⌥B FAILED, ⌥C registered, ⌥Q registered, ⌥V registered")) << ReadFile(logPath());
    auto notes = [&] {
        std::vector<Json> out;
        for (const auto& line : ReadLines(records)) out.push_back(Json::parse(line, nullptr, false));
        return out;
    };
    ASSERT_TRUE(Pump([&] { return notes().size() >= 2; }, 40)) << ReadFile(records) << ReadFile(logPath());
    std::map<std::string, Json> bySummary;
    for (const Json& n : notes()) bySummary[n.value("summary", "")] = n;
    ASSERT_EQ(bySummary.count("A hot key is not available"), 1u) << ReadFile(records);
    const Json keys = bySummary["A hot key is not available"];
    EXPECT_EQ(keys.value("body", "")
                  .rfind("Alt+B (Show the quick panel with the selected text) is held by another program.", 0),
              0u)
        << keys.dump();
    ASSERT_EQ(bySummary.count("Folvane Library cannot reach the site"), 1u) << ReadFile(records);
    EXPECT_NE(bySummary["Folvane Library cannot reach the site"].value("body", "").find(base), std::string::npos);
    for (const Json& n : notes()) {
        EXPECT_EQ(n.value("app_name", ""), "Folvane Library");
        EXPECT_NE(n["hints"].value("image-path", "") + n.value("app_icon", ""), "") << n.dump();
        EXPECT_EQ(n["hints"].value("desktop-entry", ""), "com.kestrin.folvanelibrary") << n.dump();
    }
    EXPECT_EQ(notes().size(), 2u) << ReadFile(records);
    EXPECT_TRUE(program.running());
}

// "Start at Login" writes the autostart entry, which starts this program, and removes it; a
// program started with the entry in place shows the mark.
TEST_F(E2EDesktopFit, StartAtLoginWritesAndRemovesTheAutostartEntry) {
    useSite();
    Child& program = start();
    ASSERT_TRUE(waitForLog("message: hello"));
    const std::string entry = home + "/config/autostart/com.kestrin.folvanelibrary.desktop";
    auto toggle = [] { return RunCommand({"gapplication", "action", "com.kestrin.folvanelibrary", "check-0"}); };
    ASSERT_EQ(toggle(), 0);
    ASSERT_TRUE(Pump([&] { return std::filesystem::exists(entry); })) << ReadFile(logPath());
    const std::string text = ReadFile(entry);
    EXPECT_NE(text.find("Exec=\"" + std::string(FOLVANE_BINARY) + "\"\n"), std::string::npos) << text;
    EXPECT_EQ(RunCommand({"desktop-file-validate", entry}), 0) << Output({"desktop-file-validate", entry});
    auto state = [] {
        return Output({"gdbus", "call", "--session", "--dest", "com.kestrin.folvanelibrary", "--object-path",
                       "/com/kestrin/folvanelibrary", "--method", "org.gtk.Actions.Describe", "check-0"});
    };
    EXPECT_NE(state().find("[<true>]"), std::string::npos) << state();
    ASSERT_EQ(toggle(), 0);
    ASSERT_TRUE(Pump([&] { return !std::filesystem::exists(entry); }));
    EXPECT_NE(state().find("[<false>]"), std::string::npos) << state();
    EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace folvane::desktop_test
