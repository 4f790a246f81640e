// Other applications' windows on the test desktop: the test peer's windows found by document and
// by title, moved and resized so that the outer frame lands where asked, raised, taken out of full
// screen, and put back by the drift rule after the test drags them away; the running applications
// and the workspace's open calls that answer with the process they started.
// These need the test peer (tests/peer/), the other application of the test desktop.
#if defined(FOLVANE_TEST_PEER) && __has_include("tests/linux/support/Peer.h")
#include <gtest/gtest.h>

#include "base/Log.h"
#include "tiling/WindowPrimitives.h"

namespace folvane::desktop_test {
// Xlib defines Success as a macro.
constexpr int kAXSuccess = axerr::Success;
}  // namespace folvane::desktop_test

#include "tests/linux/support/BackendFixture.h"
#include "tests/linux/support/Peer.h"
#include "tests/linux/support/X11Client.h"

namespace folvane::desktop_test {
namespace {

class DesktopWindowControl : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        if (IsSkipped()) return;
        paper = folder + "/papers/paper.pdf";
        WriteFile(paper, "%PDF-1.4\n%%EOF\n");
        ASSERT_TRUE(x.display());
        ConfigureLog(xdg.state);
        std::filesystem::create_directories(xdg.state);
    }
    void TearDown() override {
        ConfigureLog("/nonexistent-folvane-log-folder");
        BackendTest::TearDown();
    }
    std::string log() const { return ReadFile(xdg.state + "/Folvane Library.log"); }
    std::string fileURL(const std::string& path) {
        platform_linux::GStr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
        return uri.str();
    }
    AXRef windowOf(Peer& peer, const std::string& file) { return CopyWindowForFile(platform(), peer.pid(), file); }
    // The root frame a desktop rectangle stands for on the test desktop's one screen.
    XFrame rootFrame(const Rect& r) {
        return {int(r.origin.x), int(x.screenHeight() - r.maxY()), int(r.size.width), int(r.size.height)};
    }
    bool frameIs(unsigned long window, const XFrame& want) {
        return Pump(
            [&] {
                XFrame f = x.frame(window);
                return f.x == want.x && f.y == want.y && f.width == want.width && f.height == want.height;
            },
            5);
    }
    static std::string describe(const XFrame& f) {
        return std::to_string(f.x) + "," + std::to_string(f.y) + " " + std::to_string(f.width) + "x" +
               std::to_string(f.height);
    }

    // The peer showing the paper, with a second window titled "Second".
    void startWithASecondWindow(Peer& peer, unsigned long& second) {
        ASSERT_TRUE(StartManaged(peer, x, {paper}));
        peer.command("second-window Second");
        ASSERT_TRUE(Pump([&] { return !peer.value("window second ").empty(); }, 10));
        second = std::stoul(peer.value("window second "), nullptr, 16);
    }

    X11Client x;
    std::string paper;
};

TEST_F(DesktopWindowControl, APeersWindowIsFoundByItsDocumentAndByItsTitle) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"document through AT-SPI", {}},
        {"document from the command line", {"--no-accessibility"}},
    };
    for (const auto& c : cases) {
        Peer peer;
        std::vector<std::string> options = c.options;
        options.push_back(paper);
        ASSERT_TRUE(StartManaged(peer, x, options)) << c.name;
        AXRef window = windowOf(peer, paper);
        ASSERT_TRUE(window) << c.name;
        EXPECT_EQ(StringAttribute(*window, ax::Document), fileURL(paper)) << c.name;
        EXPECT_EQ(StringAttribute(*window, ax::Title), "paper.pdf") << c.name;
        EXPECT_EQ(StringAttribute(*window, ax::Subrole), std::string(ax::StandardWindow)) << c.name;
        // Under an equivalent path, and by title alone for another folder's file of that name.
        EXPECT_TRUE(windowOf(peer, folder + "/papers/../papers/./paper.pdf")) << c.name;
        EXPECT_TRUE(windowOf(peer, folder + "/elsewhere/paper.pdf")) << c.name;
        EXPECT_FALSE(windowOf(peer, folder + "/papers/notes.pdf")) << c.name;
    }
}

// A window that names an owner (WM_TRANSIENT_FOR) and no window type is a dialog, not one of the
// process's standard windows, which are the ones a place request moves.
TEST_F(DesktopWindowControl, AWindowWithAnOwnerAndNoTypeIsADialog) {
    Peer peer;
    unsigned long second = 0;
    ASSERT_NO_FATAL_FAILURE(startWithASecondWindow(peer, second));
    ASSERT_TRUE(Pump([&] { return StandardWindowCount(platform(), peer.pid()) == 2; }, 5));
    XDeleteProperty(x.display(), second, XInternAtom(x.display(), "_NET_WM_WINDOW_TYPE", False));
    XSetTransientForHint(x.display(), second, peer.window());
    XSync(x.display(), False);
    EXPECT_TRUE(Pump([&] { return StandardWindowCount(platform(), peer.pid()) == 1; }, 5))
        << StandardWindowCount(platform(), peer.pid()) << " standard windows";
}

// A window's place counts from the primary monitor's top-left corner, wherever that monitor is.
TEST_F(DesktopWindowControl, AWindowsPositionCountsFromThePrimaryMonitorsCorner) {
    struct PrimaryOnTheRight {
        explicit PrimaryOnTheRight(X11Client& x) : x_(x) {
            x_.splitMonitors({{600, 100, 1000, 900}, {0, 0, 600, 1000}});
        }
        ~PrimaryOnTheRight() { x_.joinMonitors(); }
        X11Client& x_;
    };
    Peer peer;
    ASSERT_TRUE(StartManaged(peer, x, {paper}));
    AXRef window = windowOf(peer, paper);
    ASSERT_TRUE(window);
    PrimaryOnTheRight monitors(x);
    const XFrame f = x.frame(peer.window());
    AXValue position;
    ASSERT_EQ(window->copyAttributeValue(ax::Position, position), kAXSuccess);
    EXPECT_EQ(position.point.x, f.x - 600);
    EXPECT_EQ(position.point.y, f.y - 100);
}

TEST_F(DesktopWindowControl, TheWindowsOfAProcessComeFrontToBackWithTheFocusedOne) {
    Peer peer;
    unsigned long second = 0;
    ASSERT_NO_FATAL_FAILURE(startWithASecondWindow(peer, second));
    AXRef app = platform().accessibility.applicationElement(peer.pid());
    ASSERT_TRUE(app);
    EXPECT_EQ(StandardWindowCount(platform(), peer.pid()), 2);

    auto titles = [&] {
        std::vector<std::string> out;
        AXValue windows;
        if (app->copyAttributeValue(ax::Windows, windows) == kAXSuccess)
            for (const auto& w : windows.elements) out.push_back(StringAttribute(*w, ax::Title).value_or("?"));
        return out;
    };
    x.activate(second);
    ASSERT_TRUE(Pump(
        [&] {
            return titles() == std::vector<std::string>{"Second", "paper.pdf"};
        },
        5))
        << "got " << ::testing::PrintToString(titles());
    x.activate(peer.window());
    ASSERT_TRUE(Pump([&] { return titles() == std::vector<std::string>{"paper.pdf", "Second"}; }, 5));
    ASSERT_TRUE(Pump([&] { return x.activeWindow() == peer.window(); }, 5));
    AXValue focused;
    ASSERT_EQ(app->copyAttributeValue(ax::FocusedWindow, focused), kAXSuccess);
    EXPECT_EQ(StringAttribute(*focused.element, ax::Title), "paper.pdf");

    // Another process's windows are not this one's; a process that is gone has none.
    Peer other;
    ASSERT_TRUE(StartManaged(other, x, {folder + "/papers/other.pdf"}));
    EXPECT_FALSE(windowOf(other, paper));
    AXValue none;
    EXPECT_NE(app->copyAttributeValue(ax::FocusedWindow, none), kAXSuccess) << "the other peer has the focus";
    const int gone = other.pid();
    other.stop();
    AXRef goneApp = platform().accessibility.applicationElement(gone);
    EXPECT_TRUE(!goneApp || goneApp->copyAttributeValue(ax::Windows, none) != kAXSuccess);
    LogWindowTitles(platform(), gone, "split");
    EXPECT_NE(log().find("split:   AXWindows on pid " + std::to_string(gone) + " failed, AXError -25202"),
              std::string::npos)
        << log();
}

TEST_F(DesktopWindowControl, FramesLandWhereAskedOuterFrameIncluded) {
    Peer peer;
    ASSERT_TRUE(StartManaged(peer, x, {"--geometry", "500x300+40+40", paper}));
    AXRef window = windowOf(peer, paper);
    ASSERT_TRUE(window);
    const Rect targets[] = {makeRect(100, 200, 700, 500), makeRect(0, 0, 800, 1000 - 0), makeRect(812, 37, 640, 410)};
    for (const Rect& target : targets) {
        Rect t = target;
        if (t.maxY() > x.screenHeight()) t.size.height = x.screenHeight() - t.origin.y;
        EXPECT_TRUE(SetAXWindowFrame(platform(), *window, t));
        EXPECT_TRUE(frameIs(peer.window(), rootFrame(t)))
            << StringFromRect(t) << " got " << describe(x.frame(peer.window()));
        // Read back as the accessibility interface reports it.
        Rect seen = WindowAXFrame(*window);
        EXPECT_EQ(seen, DesktopToAX(platform(), t));
    }
}

TEST_F(DesktopWindowControl, ARaisedWindowBecomesActive) {
    Peer back, front;
    ASSERT_TRUE(StartManaged(back, x, {paper}));
    ASSERT_TRUE(StartManaged(front, x, {folder + "/papers/front.pdf"}));
    ASSERT_TRUE(Pump([&] { return x.activeWindow() == front.window(); }, 5));
    AXRef window = windowOf(back, paper);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->performAction(ax::Raise), kAXSuccess);
    EXPECT_TRUE(Pump([&] { return x.activeWindow() == back.window(); }, 5));
    EXPECT_EQ(window->performAction("AXPress"), axerr::ActionUnsupported);
}

TEST_F(DesktopWindowControl, AFullScreenWindowIsTakenOutOfFullScreen) {
    Peer peer;
    ASSERT_TRUE(StartManaged(peer, x, {"--fullscreen", paper}));
    ASSERT_TRUE(Pump([&] { return x.hasState(peer.window(), "_NET_WM_STATE_FULLSCREEN"); }, 5));
    AXRef window = windowOf(peer, paper);
    ASSERT_TRUE(window);
    AXValue state;
    ASSERT_EQ(window->copyAttributeValue(ax::FullScreen, state), kAXSuccess);
    EXPECT_EQ(state.kind, AXValue::Kind::Boolean);
    EXPECT_TRUE(state.boolean);
    EXPECT_EQ(window->setAttributeValue(ax::FullScreen, AXValue::ofBoolean(false)), kAXSuccess);
    EXPECT_TRUE(Pump([&] { return !x.hasState(peer.window(), "_NET_WM_STATE_FULLSCREEN"); }, 5));
    EXPECT_TRUE(peer.waitFor("fullscreen 0", 5));
    ASSERT_EQ(window->copyAttributeValue(ax::FullScreen, state), kAXSuccess);
    EXPECT_FALSE(state.boolean);
}

TEST_F(DesktopWindowControl, AWindowDraggedAwayIsPutBackAndAResizeAloneIsLeft) {
    Peer peer;
    ASSERT_TRUE(StartManaged(peer, x, {paper}));
    const Rect half = makeRect(0, 0, 800, 1000);
    AXRef window = windowOf(peer, paper);
    ASSERT_TRUE(window);
    ASSERT_TRUE(SetAXWindowFrame(platform(), *window, half));
    ASSERT_TRUE(frameIs(peer.window(), rootFrame(half)));

    // Another client (the user) drags it away.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = peer.window();
    e.xclient.message_type = x.atom("_NET_MOVERESIZE_WINDOW");
    e.xclient.format = 32;
    e.xclient.data.l[0] = NorthWestGravity | (1 << 8) | (1 << 9) | (2 << 12);
    e.xclient.data.l[1] = 500;
    e.xclient.data.l[2] = 150;
    XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(x.display(), False);
    ASSERT_TRUE(Pump([&] { return x.frame(peer.window()).x == 500; }, 5));
    ReassertWindowFrame(platform(), peer.pid(), paper, false, "split", half);
    EXPECT_TRUE(frameIs(peer.window(), rootFrame(half))) << describe(x.frame(peer.window()));
    EXPECT_NE(log().find("split: the window drifted to 500,150 800x1000 — put it back"), std::string::npos) << log();

    // Only narrower: left alone without the size check, put back with it.
    Rect narrower = makeRect(0, 0, 500, 1000);
    ASSERT_TRUE(SetAXWindowFrame(platform(), *window, narrower));
    ReassertWindowFrame(platform(), peer.pid(), paper, false, "split", half);
    EXPECT_TRUE(frameIs(peer.window(), rootFrame(narrower)));
    ReassertWindowFrame(platform(), peer.pid(), paper, true, "ask", half);
    EXPECT_TRUE(frameIs(peer.window(), rootFrame(half)));
}

TEST_F(DesktopWindowControl, RunningApplicationsAreFoundByTheirIdentifier) {
    Peer peer;
    ASSERT_TRUE(StartManaged(peer, x, {"--app-id", "org.example.PeerReader", paper}));
    auto running = platform().workspace.runningApplications("org.example.PeerReader");
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].pid, peer.pid());
    EXPECT_EQ(running[0].bundleIdentifier, "org.example.PeerReader");
    EXPECT_TRUE(platform().workspace.runningApplications("org.example.NotRunning").empty());
}

TEST_F(DesktopWindowControl, OpenCallsAnswerWithTheProcessTheyStarted) {
    struct Answer {
        std::optional<RunningApplication> app;
        std::optional<std::string> error;
    };
    std::vector<Answer> answers;
    auto record = [&](std::optional<RunningApplication> app, std::optional<std::string> error) {
        answers.push_back({app, error});
    };
    // An application by its desktop entry: the peer on the paper.
    const std::string entry = folder + "/folvane-test-peer-reader.desktop";
    WriteFile(entry, "[Desktop Entry]\nType=Application\nName=Peer Reader\nExec=" + std::string(FOLVANE_TEST_PEER) +
                         " --no-accessibility '" + paper + "'\n");
    platform().workspace.openApplication(entry, record);
    // A bare program is not an application: it is not run.
    platform().workspace.openApplication(FOLVANE_TEST_PEER, record);
    platform().workspace.openApplication(folder + "/no-such.desktop", record);
    ASSERT_TRUE(Pump([&] { return answers.size() == 3; }));
    ASSERT_TRUE(answers[0].app) << answers[0].error.value_or("");
    EXPECT_GT(answers[0].app->pid, 0);
    std::vector<Child> started;
    started.emplace_back(answers[0].app->pid);
    for (int i = 1; i < 3; ++i) {
        EXPECT_FALSE(answers[i].app) << i;
        EXPECT_TRUE(answers[i].error) << i;
    }

    // The reader's window is the paper's.
    EXPECT_TRUE(Pump([&] { return CopyWindowForFile(platform(), answers[0].app->pid, paper) != nullptr; }, 10));

    // A document with its default application (the test desktop's PDF viewer).
    ClearRecords();
    answers.clear();
    platform().workspace.openURLActivating(paper, record);
    platform().workspace.openURLActivating(folder + "/missing.pdf", record);
    ASSERT_TRUE(Pump([&] { return answers.size() == 2; }));
    ASSERT_TRUE(answers[0].app) << answers[0].error.value_or("");
    EXPECT_GT(answers[0].app->pid, 0);
    EXPECT_TRUE(Pump([&] { return Records("pdf-viewer") == std::vector<std::string>{paper}; }));
    EXPECT_FALSE(answers[1].app);
    EXPECT_TRUE(answers[1].error);
    for (auto& c : started) ::kill(c.pid(), SIGTERM);
}

}  // namespace
}  // namespace folvane::desktop_test

#endif  // FOLVANE_TEST_PEER
