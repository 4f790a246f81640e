// The capture processes of the built program ("--capture-selection", "--capture-quote") as a
// desktop's keyboard shortcut runs them, over the test peer: the files they leave in the caches
// folder, their log lines, the quote notification, and the user's clipboard, which outlives them
// every type intact, with the clipboard manager and without one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "tests/linux/support/Clipboard.h"
#include "tests/linux/support/Peer.h"
#include "tests/linux/support/ProgramFixture.h"

namespace folvane::desktop_test {
namespace {

class E2ECapture : public ProgramTest {
protected:
    std::string caches() const { return home + "/cache/com.kestrin.folvanelibrary"; }
    std::string cached(const std::string& name) const { return caches() + "/" + name; }
    bool exists(const std::string& name) const { return std::filesystem::exists(cached(name)); }

    // Runs one capture process to its end; its exit status.
    int capture(const std::string& flag) {
        Child& c = start({flag});
        auto status = c.wait(20);
        return status ? *status : -1;
    }
    bool front(Peer& peer, const std::vector<std::string>& options) { return StartInFront(peer, x, options); }
    bool owner(Peer& peer, const Targets& contents) { return StartOwner(peer, contents, home); }
    // Processes of the program still running after the capture process ended (the clipboard's
    // keeper), by their command line.
    std::vector<int> keepers() const {
        return programProcesses([](const std::vector<std::string>& words) {
            return !words.empty() && words[0].rfind("--capture-", 0) == 0;
        });
    }
};

TEST_F(E2ECapture, SelectionModeLeavesTheSelectionForTheOwnerAloneAndTheScreenHint) {
    Peer peer;
    ASSERT_TRUE(front(peer, {"--text", "alpha \xC3\xA9t\xC3\xA9 gamma", "--select", "6:9"}));
    ASSERT_EQ(capture("--capture-selection"), 0);

    EXPECT_EQ(ReadFile(cached("selection.txt")), "\xC3\xA9t\xC3\xA9");
    struct stat st {};
    ASSERT_EQ(::stat(cached("selection.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(std::regex_match(ReadFile(cached("screen.txt")), std::regex(R"(-?\d+\.\d{6} -?\d+\.\d{6})")))
        << ReadFile(cached("screen.txt"));
    EXPECT_TRUE(logHas("capture: 3 chars from Folvane-test-peer")) << ReadFile(logPath());
    EXPECT_EQ(count("capture: screen hint {"), 1u);
    EXPECT_FALSE(peer.reported("key c ctrl")) << "an application that answers over AT-SPI gets no keystroke";
}

TEST_F(E2ECapture, NothingSelectedLeavesOnlyTheScreenHintAndQuoteModeSaysSo) {
    Peer peer;
    ASSERT_TRUE(front(peer, {"--text", "alpha beta"}));
    ASSERT_EQ(capture("--capture-selection"), 0);
    EXPECT_TRUE(exists("screen.txt"));
    EXPECT_FALSE(exists("selection.txt"));
    EXPECT_EQ(count("capture: "), 2u) << "the attention and the screen hint, no chars line";

    ASSERT_EQ(capture("--capture-quote"), 0);
    EXPECT_FALSE(exists("quote.txt"));
    EXPECT_TRUE(logHas("quote: nothing selected in Folvane-test-peer"));
}

TEST_F(E2ECapture, QuoteModeLeavesTheQuoteAndAnnouncesItOnTheSessionBus) {
    const std::string out = home + "/monitor.txt";
    SpawnOptions options;
    options.output = out;
    Child monitor =
        Spawn({"dbus-monitor", "--session", "type='signal',interface='com.kestrin.folvanelibrary'"}, options);
    ASSERT_TRUE(Pump([&] { return !ReadFile(out).empty(); }));

    Peer peer;
    ASSERT_TRUE(front(peer, {"--no-accessibility", "--text", "a quoted line", "--select", "2:8"}));
    ASSERT_EQ(capture("--capture-quote"), 0);
    EXPECT_EQ(ReadFile(cached("quote.txt")), "quoted");
    EXPECT_TRUE(logHas("quote: 6 chars from Folvane-test-peer"));
    EXPECT_TRUE(Pump([&] { return ReadFile(out).find("member=quote") != std::string::npos; }, 10)) << ReadFile(out);
    EXPECT_FALSE(exists("screen.txt"));
}

TEST_F(E2ECapture, NothingIsCapturedWhileThisApplicationIsInFront) {
    WriteFile(cached("selection.txt"), "from before");
    WriteFile(cached("screen.txt"), "1.000000 2.000000");
    Peer ours;  // a window that names itself as this application
    ASSERT_TRUE(front(ours, {"--app-id", "com.kestrin.folvanelibrary", "--text", "alpha", "--select-all"}));
    ASSERT_EQ(capture("--capture-selection"), 0);
    EXPECT_FALSE(exists("selection.txt"));
    EXPECT_FALSE(exists("screen.txt"));
    EXPECT_TRUE(log().empty()) << ReadFile(logPath());
    EXPECT_FALSE(ours.reported("key c ctrl"));
}

TEST_F(E2ECapture, AfterTheCopyFallbackTheClipboardManagerKeepsTheUsersClipboard) {
    ClipboardManager manager;
    ASSERT_TRUE(manager.start());
    const Targets contents = RichContents(true);
    Peer clipboard;
    ASSERT_TRUE(owner(clipboard, contents));
    Peer peer;
    ASSERT_TRUE(front(peer, {"--no-accessibility", "--text", "alpha beta gamma", "--select", "6:10"}));

    ASSERT_EQ(capture("--capture-selection"), 0);
    EXPECT_EQ(ReadFile(cached("selection.txt")), "beta");
    EXPECT_TRUE(peer.reported("copied 4"));
    EXPECT_TRUE(manager.waitFor("saved 3")) << ::testing::PrintToString(manager.report());
    EXPECT_TRUE(manager.waitFor("took-over 3"));
    EXPECT_TRUE(keepers().empty());
    EXPECT_EQ(peer.readClipboard().targets, contents);
}

TEST_F(E2ECapture, WithoutAClipboardManagerAProcessOfOursKeepsTheClipboardUntilTheNextCopy) {
    const Targets contents = RichContents(true);
    Peer clipboard;
    ASSERT_TRUE(owner(clipboard, contents));
    Peer peer;
    ASSERT_TRUE(front(peer, {"--no-accessibility", "--text", "alpha beta gamma", "--select", "0:5"}));

    ASSERT_EQ(capture("--capture-quote"), 0);
    EXPECT_EQ(ReadFile(cached("quote.txt")), "alpha");
    EXPECT_EQ(keepers().size(), 1u);
    EXPECT_EQ(peer.readClipboard().targets, contents);
    EXPECT_EQ(XclipBytes("text/html"), contents[1].second);

    // The next copy takes the clipboard over, and the keeper goes.
    ASSERT_EQ(RunCommand({"sh", "-c", "printf next | xclip -selection clipboard -i"}), 0);
    EXPECT_TRUE(Pump([&] { return keepers().empty(); }, 10));
    EXPECT_EQ(XclipBytes("UTF8_STRING"), "next");
}

}  // namespace
}  // namespace folvane::desktop_test
