// Selection capture on the real desktop: the X11 clipboard (its owner's every type, read and
// served back byte for byte, INCR transfers included), the XTest copy keystroke with the user's
// held modifiers out of the way, AT-SPI's focused element and selection, the frontmost
// application as the window manager names it, and the capture logic over all of them, against
// the test peer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/Capture.h"

// Before the X11 headers, whose Success macro hides the platform's.
namespace {
constexpr int kAXSuccess = folvane::axerr::Success;
constexpr int kAXNoValue = folvane::axerr::NoValue;
}  // namespace
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/linux/session/AtspiFocus.h"
#include "platform/linux/session/Ewmh.h"
#include "tests/linux/support/BackendFixture.h"
#include "tests/linux/support/Clipboard.h"
#include "tests/linux/support/Peer.h"
#include "tests/linux/support/X11Client.h"

namespace folvane::desktop_test {
namespace {

PasteboardItem ItemOf(const Targets& targets) {
    PasteboardItem item;
    for (const auto& [t, bytes] : targets) item.types.emplace_back(t, Bytes(bytes.begin(), bytes.end()));
    return item;
}

Targets TargetsOf(const PasteboardItem& item) {
    Targets out;
    for (const auto& [t, bytes] : item.types) out.emplace_back(t, std::string(bytes.begin(), bytes.end()));
    return out;
}

class DesktopCapture : public BackendTest {
protected:
    // A peer in front, its window active (and its accessible focused).
    bool front(Peer& peer, const std::vector<std::string>& options, const std::map<std::string, std::string>& env = {},
               const std::vector<std::string>& launcher = {}) {
        return StartInFront(peer, x, options, env, launcher);
    }
    // A peer that owns these contents, in a corner out of the way.
    bool owner(Peer& peer, const Targets& contents) {
        std::vector<std::string> options = OwnOptions(contents, folder);
        options.insert(options.end(), {"--geometry", "200x150+1300+800"});
        return peer.start(options) && peer.waitFor("owned " + std::to_string(contents.size()));
    }
    Pasteboard& board() { return platform().pasteboard; }

    X11Client x;
};

// --- The clipboard -------------------------------------------------------------------------------

TEST_F(DesktopCapture, TheClipboardReadsEveryTypeItsOwnerOffersByteForByte) {
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "1 MB image (INCR)" : "small");
        const Targets contents = RichContents(large);
        Peer peer;
        ASSERT_TRUE(owner(peer, contents));
        auto items = board().items();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(TargetsOf(items[0]), contents);
        EXPECT_EQ(board().plainText(), contents[0].second);
    }
}

TEST_F(DesktopCapture, WhatTheProgramWritesIsServedToOtherApplicationsTypeForType) {
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "1 MB image (INCR)" : "small");
        const Targets contents = RichContents(large);
        const long before = board().changeCount();
        board().writeItems({ItemOf(contents)});
        EXPECT_GT(board().changeCount(), before);

        Peer reader;  // a GTK client
        ASSERT_TRUE(reader.start({"--geometry", "200x150+1300+800"}));
        auto read = reader.readClipboard();
        EXPECT_EQ(read.targets, contents);
        EXPECT_EQ(XclipBytes("text/html"), contents[1].second);
        EXPECT_EQ(board().items().size(), 1u);
        EXPECT_EQ(board().plainText(), contents[0].second);
    }

    // Cleared: the program owns an empty clipboard.
    board().clearContents();
    EXPECT_TRUE(XclipTargets().empty());
    EXPECT_TRUE(board().items().empty());
    EXPECT_EQ(board().plainText(), std::nullopt);
}

// Text offered only as STRING is Latin-1: it is read as UTF-8, from another client and from us.
TEST_F(DesktopCapture, PlainTextOfferedOnlyAsLatin1IsReadAsUtf8) {
    const Targets latin1{{"STRING", "caf\xE9 cr\xE8me"}};
    {
        Peer peer;
        ASSERT_TRUE(owner(peer, latin1));
        EXPECT_EQ(board().plainText(), "caf\xC3\xA9 cr\xC3\xA8me");
    }
    board().writeItems({ItemOf(latin1)});
    EXPECT_EQ(board().plainText(), "caf\xC3\xA9 cr\xC3\xA8me");
}

TEST_F(DesktopCapture, TheChangeCountRisesWithEveryNewOwnerAndOnlyThen) {
    const long start = board().changeCount();
    EXPECT_EQ(board().changeCount(), start);
    ASSERT_EQ(RunCommand({"sh", "-c", "printf one | xclip -selection clipboard -i"}), 0);
    ASSERT_TRUE(Pump([&] { return board().changeCount() > start; }, 5));
    const long afterOne = board().changeCount();
    EXPECT_EQ(board().plainText(), "one");
    PumpFor(0.2);
    EXPECT_EQ(board().changeCount(), afterOne);
    ASSERT_EQ(RunCommand({"sh", "-c", "printf two | xclip -selection clipboard -i"}), 0);
    EXPECT_TRUE(Pump([&] { return board().changeCount() > afterOne; }, 5));
    EXPECT_EQ(board().plainText(), "two");
}

// --- The copy keystroke --------------------------------------------------------------------------

TEST_F(DesktopCapture, TheKeystrokeCarriesExactlyItsModifiersWhateverTheUserHolds) {
    struct Case {
        unsigned modifiers;
        const char* seen;
    };
    for (const Case& c : {Case{unsigned(Modifier::Command), "key c ctrl"},
                          Case{Modifier::Command | Modifier::Shift, "key c ctrl,shift"}}) {
        SCOPED_TRACE(c.seen);
        Peer peer;
        ASSERT_TRUE(front(peer, {"--no-accessibility", "--text", "alpha beta", "--select", "0:5"}));
        x.key("Alt_L", true);  // the hot key's Alt, still held
        platform().keyboard.postKeyPress("c", c.modifiers);
        EXPECT_TRUE(peer.waitFor(c.seen, 5));
        EXPECT_FALSE(peer.reported(std::string(c.seen) + ",alt") || peer.reported("key c ctrl,alt"));
        EXPECT_TRUE(x.isDown("Alt_L")) << "the held key is put back";
        x.key("Alt_L", false);
    }
}

// --- The focused element and the frontmost application ------------------------------------------

TEST_F(DesktopCapture, TheFocusedElementIsTheFrontApplicationsAndAnswersItsSelection) {
    struct Case {
        std::vector<std::string> options;
        std::string selected;
    };
    for (const Case& c : {Case{{"--select", "6:10"}, "beta"}, Case{{"--select-all"}, "alpha beta gamma"}, Case{{}, ""},
                          Case{{"--selections", "0:5,11:16"}, "alpha\ngamma"}}) {
        SCOPED_TRACE(c.selected);
        Peer peer;
        std::vector<std::string> options{"--text", "alpha beta gamma"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ASSERT_TRUE(front(peer, options));
        // The peer's accessible takes the focus state a moment after its window has the focus.
        AXValue focused;
        ASSERT_TRUE(Pump(
            [&] {
                return platform().accessibility.systemWideElement()->copyAttributeValue(ax::FocusedUIElement,
                                                                                        focused) == kAXSuccess;
            },
            10));
        ASSERT_EQ(focused.kind, AXValue::Kind::Element);
        AXValue selected;
        ASSERT_EQ(focused.element->copyAttributeValue(ax::SelectedText, selected), kAXSuccess);
        EXPECT_EQ(selected.kind, AXValue::Kind::String);
        EXPECT_EQ(selected.string, c.selected);
    }

    Peer silent;
    ASSERT_TRUE(front(silent, {"--no-accessibility", "--select-all"}));
    AXValue none;
    EXPECT_NE(platform().accessibility.systemWideElement()->copyAttributeValue(ax::FocusedUIElement, none), kAXSuccess);
}

TEST_F(DesktopCapture, TheFrontmostApplicationIsNamedByItsWindowItsLauncherOrItsClass) {
    const std::string desktopFile = "/usr/share/applications/org.example.Viewer.desktop";
    // Sets the launcher's record as GIO's launcher does: naming the launched process itself.
    const std::vector<std::string> launched{"sh", "-c", "export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec \"$0\" \"$@\""};
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::map<std::string, std::string> env;
        std::vector<std::string> launcher;
        std::string identifier;
    };
    const std::vector<Case> cases{
        {"application id", {"--app-id", "org.example.Reader"}, {}, {}, "org.example.Reader"},
        {"launcher's desktop file", {}, {{"GIO_LAUNCHED_DESKTOP_FILE", desktopFile}}, launched, "org.example.Viewer"},
        {"inherited record",
         {},
         {{"GIO_LAUNCHED_DESKTOP_FILE", desktopFile}, {"GIO_LAUNCHED_DESKTOP_FILE_PID", "1"}},
         {},
         "Folvane-test-peer"},
        {"window class", {}, {}, {}, "Folvane-test-peer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer;
        ASSERT_TRUE(front(peer, c.options, c.env, c.launcher));
        auto front = platform().workspace.frontmostApplication();
        ASSERT_TRUE(front.has_value());
        EXPECT_EQ(front->pid, peer.pid());
        EXPECT_EQ(front->bundleIdentifier, c.identifier);
    }
}

// A window of our own process in front is our own application whatever class it gives itself (a
// window without the toolkit's application id, as a dialog or a helper's window may be); a window
// of another process is that process's, even with our toolkit's class.
TEST_F(DesktopCapture, AWindowInFrontIsOurApplicationByItsProcessNotItsClass) {
    Child other = Spawn({"sleep", "600"});
    ASSERT_GT(other.pid(), 0);
    const int own = int(::getpid());
    const std::string ourClass = gdk_get_program_class();
    struct Case {
        const char* what;
        int pid;
        std::string windowClass;
        std::string identifier;
        bool ours;
    };
    const std::vector<Case> cases{
        {"our process, another class", own, "Elsewhere", info.id, true},
        {"another process, our class", other.pid(), ourClass, ourClass, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ::Window w = x.makeWindow(c.pid, "plain", c.windowClass);
        ASSERT_TRUE(Pump(
            [&] {
                auto clients = x.clients();
                return std::find(clients.begin(), clients.end(), w) != clients.end();
            },
            10));
        x.activate(w);
        ASSERT_TRUE(Pump([&] { return x.activeWindow() == w; }, 10)) << x.activeWindow();
        auto front = platform().workspace.frontmostApplication();
        ASSERT_TRUE(front.has_value());
        EXPECT_EQ(front->pid, c.pid);
        EXPECT_EQ(front->bundleIdentifier, c.identifier);
        EXPECT_EQ(OwnApplicationInFront(platform()), c.ours);
        x.destroyWindow(w);
    }
}

// Where the window manager names no active window (a session without X11 windows), the active
// application is the one whose window AT-SPI reports active, and our own process is never it: with
// our own window active, a capture would read our own selection. Asked from another thread than
// the one that serves our accessibles, so that ours would answer if they were asked.
TEST_F(DesktopCapture, TheApplicationActiveOverAccessibilityIsNeverOurOwnProcess) {
    struct Answer {
        std::optional<RunningApplication> active;
        int focused = kAXSuccess - 1;  // none yet
        std::string selected;
    };
    auto ask = [&] {
        Answer answer;
        std::atomic<bool> done{false};
        std::thread asking([&] {
            answer.active = platform_linux::AtspiActiveApplication(info.id);
            AXValue focused, selected;
            answer.focused = platform_linux::AtspiSystemWideElement([] {
                                 return std::optional<int>();
                             })->copyAttributeValue(ax::FocusedUIElement, focused);
            if (answer.focused == kAXSuccess &&
                focused.element->copyAttributeValue(ax::SelectedText, selected) == kAXSuccess)
                answer.selected = selected.string;
            done = true;
        });
        Pump([&] { return done.load(); }, 20);
        asking.join();
        return answer;
    };

    Peer peer;
    ASSERT_TRUE(front(peer, {"--text", "alpha beta gamma", "--select", "6:10"}));
    Answer peers = ask();
    ASSERT_TRUE(peers.active.has_value());
    EXPECT_EQ(peers.active->pid, peer.pid());
    EXPECT_EQ(peers.selected, "beta");

    // Our own window in front, its entry's text selected; the peer's window no longer active.
    std::unique_ptr<GtkWidget, void (*)(GtkWidget*)> own(gtk_window_new(GTK_WINDOW_TOPLEVEL), gtk_widget_destroy);
    GtkWidget* window = own.get();
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), "our own words");
    gtk_container_add(GTK_CONTAINER(window), entry);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    const ::Window ours = GDK_WINDOW_XID(gtk_widget_get_window(window));
    ASSERT_TRUE(Pump([&] { return x.activeWindow() == ours && gtk_window_is_active(GTK_WINDOW(window)); }, 10));
    gtk_widget_grab_focus(entry);
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
    ASSERT_TRUE(Pump(
        [&] {
            AtkStateSet* states = atk_object_ref_state_set(gtk_widget_get_accessible(window));
            const bool active = atk_state_set_contains_state(states, ATK_STATE_ACTIVE);
            g_object_unref(states);
            return active && !peer.focused();
        },
        10));
    Answer ourOwn = ask();
    EXPECT_FALSE(ourOwn.active.has_value()) << ourOwn.active->pid << " " << ourOwn.active->bundleIdentifier;
    EXPECT_EQ(ourOwn.focused, kAXNoValue) << ourOwn.selected;
}

// --- The capture over all of it ------------------------------------------------------------------

TEST_F(DesktopCapture, AnApplicationThatAnswersOverAccessibilityIsBelievedAndTheClipboardIsLeftAlone) {
    Peer clipboard;
    ASSERT_TRUE(owner(clipboard, RichContents(false)));
    Peer peer;
    ASSERT_TRUE(front(peer, {"--text", "alpha beta gamma", "--select", "6:10"}));
    const long before = board().changeCount();
    EXPECT_EQ(CaptureSelection(platform()), "beta");
    EXPECT_EQ(board().changeCount(), before);
    PumpFor(0.2);
    EXPECT_FALSE(peer.reported("key c ctrl"));
    EXPECT_FALSE(clipboard.reported("clipboard-lost"));

    // Nothing selected is believed too: no keystroke.
    peer.command("select-none");
    ASSERT_TRUE(Pump([&] {
        AXValue f, s;
        return platform().accessibility.systemWideElement()->copyAttributeValue(ax::FocusedUIElement, f) == 0 &&
               f.element->copyAttributeValue(ax::SelectedText, s) == 0 && s.string.empty();
    }));
    EXPECT_EQ(CaptureSelection(platform()), std::nullopt);
    PumpFor(0.2);
    EXPECT_FALSE(peer.reported("key c ctrl"));
}

TEST_F(DesktopCapture, TheCopyFallbackReadsTheSelectionAndPutsEveryTypeBack) {
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "1 MB image (INCR)" : "small");
        const Targets contents = RichContents(large);
        Peer clipboard;
        ASSERT_TRUE(owner(clipboard, contents));
        Peer peer;
        ASSERT_TRUE(front(peer, {"--no-accessibility", "--text", "alpha beta gamma", "--select", "11:16"}));
        EXPECT_EQ(CaptureSelection(platform()), "gamma");
        EXPECT_TRUE(peer.reported("copied 5"));
        // Read by another client: what the clipboard held before, every type, byte for byte.
        EXPECT_EQ(peer.readClipboard().targets, contents);
    }
}

TEST_F(DesktopCapture, AnEmptyClipboardIsEmptyAgainAfterTheCopyFallback) {
    {
        Peer gone;  // owns something, then goes away: nobody owns the clipboard
        ASSERT_TRUE(owner(gone, {{"UTF8_STRING", "soon gone"}}));
    }
    ASSERT_TRUE(Pump([&] { return board().items().empty(); }, 5));
    Peer peer;
    ASSERT_TRUE(front(peer, {"--no-accessibility", "--text", "alpha beta", "--select", "0:5"}));
    EXPECT_EQ(CaptureSelection(platform()), "alpha");
    EXPECT_TRUE(XclipTargets().empty());
    EXPECT_EQ(peer.readClipboard().targets, Targets{});
}

TEST_F(DesktopCapture, AnApplicationThatDoesNotCopyLeavesTheClipboardAsItWas) {
    const Targets contents = RichContents(false);
    Peer clipboard;
    ASSERT_TRUE(owner(clipboard, contents));
    Peer peer;  // nothing selected: its copy does nothing
    ASSERT_TRUE(front(peer, {"--no-accessibility", "--text", "alpha beta"}));
    EXPECT_EQ(CaptureSelection(platform()), std::nullopt);
    EXPECT_TRUE(peer.reported("key c ctrl"));
    EXPECT_FALSE(clipboard.reported("clipboard-lost"));
    EXPECT_EQ(peer.readClipboard().targets, contents);
}

}  // namespace
}  // namespace folvane::desktop_test
