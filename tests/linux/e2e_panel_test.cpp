// The quick panel of the built program end to end, with real key presses on the test desktop: Alt+B
// over the test peer takes its selection (over AT-SPI, or through the copy keystroke with the
// user's clipboard given back), the panel's page is asked for with the selection, a second Alt+B
// hides the panel; and a selection left by a capture process is shown at the next start unless it
// is stale.
#include <gtest/gtest.h>

#include <chrono>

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
        options.insert(options.end(), {"--text", kPeerText, "--select", kSelect});
        return StartInFront(peer, x, options);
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
