// The test peer is what the capture and window tests stand on: check that it shows the desktop
// what they rely on (its document and selection over AT-SPI, or no AT-SPI at all; the copy
// keystroke; rich clipboard contents; its windows).
#include <gtest/gtest.h>

#include "tests/linux/support/Accessible.h"
#include "tests/linux/support/Peer.h"
#include "tests/linux/support/X11Client.h"

namespace folvane::desktop_test {
namespace {

class DesktopPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!InTestDesktop()) GTEST_SKIP() << "needs the test desktop (scripts/test-desktop.sh)";
        folder = TempFolder("folvane-peer-test");
    }
    void TearDown() override { RemoveFolder(folder); }
    bool waitForActive(Peer& peer) {
        return Pump([&] { return x.activeWindow() == peer.window(); }, 10) && peer.waitForFocus();
    }
    std::string file(const std::string& name, const std::string& bytes) {
        WriteFile(folder + "/" + name, bytes);
        return folder + "/" + name;
    }

    std::string folder;
    X11Client x;
};

std::string DocumentAddress(int pid) {
    std::string address;
    detail::forEachOf(pid, [&](AtspiAccessible* node) {
        if (AtspiDocument* doc = atspi_accessible_get_document_iface(node)) {
            gchar* v = atspi_document_get_document_attribute_value(doc, const_cast<gchar*>("DocURL"), nullptr);
            if (v) address = v;
            g_free(v);
            g_object_unref(doc);
        }
        return address.empty();
    });
    return address;
}

TEST_F(DesktopPeer, ShowsItsDocumentAndSelectionOverAccessibility) {
    Peer peer;
    ASSERT_TRUE(peer.start({"--text", "alpha beta gamma", "--select", "6:10", folder + "/a paper.pdf"}));
    EXPECT_EQ(x.title(peer.window()), "a paper.pdf");
    EXPECT_EQ(x.cardinals(peer.window(), "_NET_WM_PID"),
              std::vector<unsigned long>{static_cast<unsigned long>(peer.pid())});
    EXPECT_EQ(x.atomNames(peer.window(), "_NET_WM_WINDOW_TYPE"),
              std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NORMAL"});
    ASSERT_TRUE(waitForActive(peer));
    EXPECT_TRUE(Pump([&] { return FocusedSelection(peer.pid()) == "beta"; }, 10)) << FocusedSelection(peer.pid());
    EXPECT_EQ(DocumentAddress(peer.pid()), "file://" + folder + "/a%20paper.pdf");

    peer.command("select 0 5");
    EXPECT_TRUE(Pump([&] { return FocusedSelection(peer.pid()) == "alpha"; }, 10));
    peer.command("select-none");
    EXPECT_TRUE(Pump([&] { return FocusedSelection(peer.pid()).empty(); }, 10));
}

TEST_F(DesktopPeer, WithoutAccessibilityOnlyTheCopyKeystrokeReachesTheSelection) {
    Peer peer;
    ASSERT_TRUE(peer.start({"--no-accessibility", "--text", "alpha beta gamma", "--select", "11:16"}));
    ASSERT_TRUE(waitForActive(peer));
    EXPECT_EQ(AccessibleNodes(peer.pid()).size(), 0u);

    x.chord({"Control_L", "c"});
    ASSERT_TRUE(peer.waitFor("copied 5"));
    EXPECT_TRUE(peer.reported("key c ctrl"));
    EXPECT_EQ(Output({"xclip", "-o", "-selection", "clipboard"}), "gamma");
}

TEST_F(DesktopPeer, OwnsRichClipboardContentsTargetForTarget) {
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    Peer peer;
    ASSERT_TRUE(peer.start({"--own", "UTF8_STRING=" + file("text", "plain words"), "--own",
                            "text/html=" + file("html", "<b>rich</b>"), "--own", "image/png=" + file("png", png)}));
    ASSERT_TRUE(peer.waitFor("owned 3"));
    EXPECT_EQ(Output({"xclip", "-o", "-selection", "clipboard", "-t", "text/html"}), "<b>rich</b>");
    EXPECT_EQ(Output({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}), png);

    // Its own reading sees the same, in the owner's order.
    auto contents = peer.readClipboard();
    ASSERT_EQ(contents.targets.size(), 3u);
    EXPECT_EQ(contents.targets[0], (std::pair<std::string, std::string>{"UTF8_STRING", "plain words"}));
    EXPECT_EQ(contents.bytesOf("image/png"), png);

    // Another owner takes it over.
    ASSERT_EQ(RunCommand({"sh", "-c", "printf other | xclip -selection clipboard -i"}), 0);
    EXPECT_TRUE(peer.waitFor("clipboard-lost"));
}

TEST_F(DesktopPeer, GoesFullScreenAndTakesASecondWindowOnRequest) {
    Peer peer;
    ASSERT_TRUE(peer.start({"--geometry", "500x400+100+80"}));
    peer.command("fullscreen");
    ASSERT_TRUE(peer.waitFor("fullscreen 1"));
    EXPECT_TRUE(Pump([&] { return x.hasState(peer.window(), "_NET_WM_STATE_FULLSCREEN"); }));
    peer.command("unfullscreen");
    ASSERT_TRUE(peer.waitFor("fullscreen 0"));

    peer.command("second-window Notes");
    ASSERT_TRUE(Pump([&] { return !peer.value("window second ").empty(); }));
    ::Window second = std::stoul(peer.value("window second "), nullptr, 16);
    EXPECT_EQ(x.title(second), "Notes");
    // The window manager lists the new window once it has managed it.
    EXPECT_TRUE(Pump([&] { return x.windowsOf(peer.pid()).size() == 2u; })) << x.windowsOf(peer.pid()).size();
}

}  // namespace
}  // namespace folvane::desktop_test
