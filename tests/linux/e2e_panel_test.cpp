// The quick panel of the built program end to end, with real key presses on the test desktop: Alt+B
// over the test peer takes its selection (over AT-SPI, or through the copy keystroke with the
// user's clipboard given back), the panel's page is asked for with the selection, a second Alt+B
// hides the panel; and a selection left by a capture process is shown at the next start unless it
// is stale.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "tests/linux/support/Accessible.h"
#include "tests/linux/support/Clipboard.h"
#include "tests/linux/support/Peer.h"
#include "tests/linux/support/ProgramFixture.h"

namespace folvane::desktop_test {
namespace {

// Selected in the peer: characters that the panel's address must escape.
const char* kPeerText = "alpha b&c \xC3\xA9/d gamma";
const char* kSelect = "6:13";
const char* kSelected = "b&c \xC3\xA9/d";
const char* kEscaped = "b%26c%20%C3%A9%2Fd";

class E2EPanel : public ProgramTest {
protected:
    std::string cached(const std::string& name) const { return home + "/cache/com.kestrin.folvanelibrary/" + name; }

    // The peer in front with the selection.
    bool selectingPeer(Peer& peer, std::vector<std::string> options) {
        const bool accessible = std::find(options.begin(), options.end(), "--no-accessibility") == options.end();
        options.insert(options.end(), {"--text", kPeerText, "--select", kSelect});
        // In front, and (when it answers over AT-SPI) its accessible has the focus, a moment after
        // its window.
        return StartInFront(peer, x, options) &&
               (!accessible || Pump([&] { return FocusedSelection(peer.pid()) == kSelected; }, 10));
    }

    // The program's quick panel among its windows on screen, 0 when it is not there.
    ::Window panelOf(const Child& program) {
        for (::Window w : windowsOf(program)) {
            auto types = x.atomNames(w, "_NET_WM_WINDOW_TYPE");
            if (!types.empty() && types[0] == "_NET_WM_WINDOW_TYPE_UTILITY") return w;
        }
        return 0;
    }

    // The pages the site was asked for with this query.
    bool siteAskedFor(const std::string& pathAndQuery) const {
        return ReadFile(home + "/site.out").find("\"GET " + pathAndQuery + " HTTP/") != std::string::npos;
    }
    bool waitForSiteRequest(const std::string& pathAndQuery) {
        return Pump([&] { return siteAskedFor(pathAndQuery); }, 20);
    }

    const std::string addQuery = std::string("/?add=") + kEscaped;
};

TEST_F(E2EPanel, TheHotKeyOverAnApplicationShowsItsSelectionInThePanelAndASecondPressHidesIt) {
    useSite();
    Child& program = start();
    ASSERT_TRUE(waitForLog("message: hello")) << ReadFile(logPath());
    ASSERT_TRUE(waitForWindows(program, 1));
    Peer peer;
    ASSERT_TRUE(selectingPeer(peer, {}));

    x.chord({"Alt_L", "b"});
    ASSERT_TRUE(waitForLog("hotkey: 7 chars from Folvane-test-peer")) << ReadFile(logPath());
    EXPECT_TRUE(Pump([&] { return count("panel shown: ") == 1; }, 10)) << ReadFile(logPath());
    EXPECT_TRUE(logHas("panel opens with a 7-char selection"));
    EXPECT_TRUE(waitForSiteRequest(addQuery)) << ReadFile(home + "/site.out");
    ::Window panel = 0;
    ASSERT_TRUE(Pump([&] { return (panel = panelOf(program)) != 0; })) << "the quick panel did not appear";
    ASSERT_TRUE(Pump([&] { return x.activeWindow() == panel; }));
    EXPECT_FALSE(peer.reported("key c ctrl")) << "an application that answers over AT-SPI gets no keystroke";

    x.chord({"Alt_L", "b"});
    EXPECT_TRUE(Pump([&] { return panelOf(program) == 0; })) << "the second press did not hide the panel";
    EXPECT_EQ(count("panel shown: "), 1u);
    EXPECT_EQ(count("hotkey: "), 1u) << "the second press took no selection";
    EXPECT_TRUE(program.running());
}

TEST_F(E2EPanel, WithoutAccessibilityTheCopyKeystrokeBringsTheSelectionAndTheClipboardIsGivenBack) {
    useSite();
    Child& program = start();
    ASSERT_TRUE(waitForLog("message: hello")) << ReadFile(logPath());
    ASSERT_TRUE(waitForWindows(program, 1));
    const Targets contents = RichContents(true);
    Peer clipboard;
    ASSERT_TRUE(StartOwner(clipboard, contents, home));
    Peer peer;
    ASSERT_TRUE(selectingPeer(peer, {"--no-accessibility"}));

    x.chord({"Alt_L", "b"});
    ASSERT_TRUE(waitForLog("hotkey: 7 chars from Folvane-test-peer")) << ReadFile(logPath());
    EXPECT_TRUE(peer.reported("copied 8")) << "the copy keystroke reached the peer (8 bytes)";
    EXPECT_TRUE(Pump([&] { return count("panel shown: ") == 1; }, 10)) << ReadFile(logPath());
    EXPECT_TRUE(waitForSiteRequest(addQuery)) << ReadFile(home + "/site.out");
    EXPECT_TRUE(Pump([&] { return panelOf(program) != 0; })) << "the quick panel did not appear";
    EXPECT_EQ(peer.readClipboard().targets, contents);
}

// The test desktop's screen divided into two monitors side by side for one test, and whole again
// after it, whatever the test's outcome.
class TwoMonitors {
public:
    explicit TwoMonitors(X11Client& x) : x_(x) { x_.splitMonitors({left, right}); }
    ~TwoMonitors() { x_.joinMonitors(); }
    TwoMonitors(const TwoMonitors&) = delete;
    TwoMonitors& operator=(const TwoMonitors&) = delete;
    const XFrame left{0, 0, 900, 1000}, right{900, 0, 700, 1000};

private:
    X11Client& x_;
};

TEST_F(E2EPanel, ThePanelIsCentredOnTheMonitorOfTheApplicationItWasSummonedOver) {
    ASSERT_EQ(x.screenWidth(), 1600);
    ASSERT_EQ(x.screenHeight(), 1000);
    TwoMonitors monitors(x);
    ASSERT_EQ(x.monitors().size(), 2u);
    useSite();
    Child& program = start();
    ASSERT_TRUE(waitForLog("message: hello")) << ReadFile(logPath());
    ASSERT_TRUE(waitForWindows(program, 1));

    struct Case {
        const char* name;
        std::string geometry;  // the peer's window
        XFrame monitor;
    };
    const Case cases[] = {
        {"second monitor", "400x300+1050+400", monitors.right},
        {"first monitor", "400x300+250+400", monitors.left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        ASSERT_TRUE(StartInFront(peer, x, {"--text", kPeerText, "--select", kSelect, "--geometry", c.geometry}));
        const XFrame shown = x.frame(peer.window());
        ASSERT_TRUE(shown.x >= c.monitor.x && shown.x + shown.width <= c.monitor.x + c.monitor.width)
            << "the peer is not on the monitor: " << shown.x << " " << shown.width;
        const std::size_t before = count("panel shown: ");
        x.chord({"Alt_L", "b"});
        ASSERT_TRUE(Pump([&] { return count("panel shown: ") == before + 1; }, 10)) << ReadFile(logPath());
        ::Window panel = 0;
        ASSERT_TRUE(Pump([&] { return (panel = panelOf(program)) != 0 && x.activeWindow() == panel; }));
        // Where the window manager has put it: its whole frame on the monitor, centred there.
        XFrame f;
        EXPECT_TRUE(Pump([&] {
            f = x.frame(panel);
            return std::abs(2 * f.x + f.width - (2 * c.monitor.x + c.monitor.width)) <= 2 &&
                   std::abs(2 * f.y + f.height - (2 * c.monitor.y + c.monitor.height)) <= 2;
        })) << "panel frame "
            << f.x << "," << f.y << " " << f.width << "x" << f.height;
        EXPECT_GE(f.x, c.monitor.x);
        EXPECT_LE(f.x + f.width, c.monitor.x + c.monitor.width);
        // Hidden again by the hot key, for the next case.
        x.chord({"Alt_L", "b"});
        ASSERT_TRUE(Pump([&] { return panelOf(program) == 0; }));
    }
    // The program saw both monitors, the primary first, in desktop coordinates.
    bool both = false;
    for (const auto& line : log())
        both = both || line.find(" screens={{0, 0}, {900, 1000}} {{900, 0}, {700, 1000}}  mouse=") != std::string::npos;
    EXPECT_TRUE(both) << ReadFile(logPath());
}

TEST_F(E2EPanel, ASelectionLeftByTheCaptureProcessIsShownInThePanelAtTheNextStart) {
    useSite();
    Peer peer;
    ASSERT_TRUE(selectingPeer(peer, {}));
    Child& capture = start({"--capture-selection"});
    ASSERT_EQ(capture.wait(20), 0);
    ASSERT_EQ(ReadFile(cached("selection.txt")), kSelected);

    Child& program = start();
    ASSERT_TRUE(waitForLog("panel opens with a 7-char selection")) << ReadFile(logPath());
    EXPECT_TRUE(Pump([&] { return count("panel shown: ") == 1; }, 10)) << ReadFile(logPath());
    EXPECT_TRUE(waitForSiteRequest(addQuery)) << ReadFile(home + "/site.out");
    EXPECT_TRUE(Pump([&] { return panelOf(program) != 0; })) << "the quick panel did not appear";
    EXPECT_FALSE(std::filesystem::exists(cached("selection.txt"))) << "the selection is taken once";
    EXPECT_FALSE(std::filesystem::exists(cached("screen.txt")));
}

TEST_F(E2EPanel, AStaleSelectionIsDeletedAndThePanelOpensWithoutIt) {
    useSite();
    WriteFile(cached("selection.txt"), "stale words");
    std::filesystem::last_write_time(cached("selection.txt"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::seconds(60));

    Child& program = start();
    ASSERT_TRUE(Pump([&] { return count("panel shown: ") == 1; }, 40)) << ReadFile(logPath());
    EXPECT_TRUE(waitForSiteRequest("/")) << ReadFile(home + "/site.out");
    EXPECT_TRUE(Pump([&] { return panelOf(program) != 0; })) << "the quick panel did not appear";
    EXPECT_FALSE(std::filesystem::exists(cached("selection.txt")));
    EXPECT_EQ(count("panel opens with"), 0u) << ReadFile(logPath());
    EXPECT_EQ(ReadFile(home + "/site.out").find("add="), std::string::npos) << ReadFile(home + "/site.out");
}

}  // namespace
}  // namespace folvane::desktop_test
