// What the quick panel asks of the backend: opening our own application is a reopen, and a
// window knows whether it is on the workspace now shown.
#include <gtest/gtest.h>

#include "app/WindowSettings.h"
#include "tests/linux/support/BackendFixture.h"
#include "tests/linux/support/X11Client.h"

namespace folvane::desktop_test {
namespace {

// The application owns its id on the session bus, as the program does.
class DesktopOwnOpen : public BackendTest {
protected:
    DesktopOwnOpen() : BackendTest(true) {}
};

TEST_F(DesktopOwnOpen, OpeningOurOwnApplicationArrivesAsAReopenThenAnswers) {
    int answers = 0;
    std::optional<std::string> error = "unanswered";
    platform().app.openOwnApplication([&](std::optional<std::string> e) {
        ++answers;
        error = e;
    });
    EXPECT_EQ(recorder.reopens, 0) << "the reopen comes later, from the main loop";
    ASSERT_TRUE(Pump([&] { return answers == 1; }));
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(recorder.reopens, 1) << "the running instance was activated over the session bus";
    PumpFor(0.3);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(recorder.reopens, 1);
}

// Without a name on the bus the reopen is delivered from the main loop.
class DesktopOwnOpenUnnamed : public BackendTest {};

TEST_F(DesktopOwnOpenUnnamed, OpeningOurOwnApplicationWithoutANameOnTheBusIsStillAReopen) {
    std::optional<std::string> error = "unanswered";
    platform().app.openOwnApplication([&](std::optional<std::string> e) { error = e; });
    EXPECT_EQ(recorder.reopens, 0);
    ASSERT_TRUE(Pump([&] { return recorder.reopens == 1; }));
    EXPECT_EQ(error, std::nullopt);
}

class DesktopWorkspaces : public BackendTest {
protected:
    std::shared_ptr<Window> make(const WindowSpec& spec) {
        auto view = platform().desktop.makeWebView(WebViewSpec{spec.contentRect, "panel", ""}, recorder);
        view->loadHTMLString("<html><body>x</body></html>");
        return platform().desktop.makeWindow(spec, view, &recorder);
    }
    void TearDown() override {
        if (x.currentWorkspace() > 0) {
            x.showWorkspace(0);
            Pump([&] { return x.currentWorkspace() == 0; });
        }
        BackendTest::TearDown();
    }
    X11Client x;
};

TEST_F(DesktopWorkspaces, AWindowIsOnTheActiveWorkspaceUnlessItWasLeftOnAnother) {
    auto library = make(LibraryWindowSpec());
    auto panel = make(QuickPanelSpec());
    EXPECT_FALSE(library->isOnActiveSpace()) << "hidden";
    library->makeKeyAndOrderFront();
    panel->orderFrontRegardless();
    ASSERT_TRUE(Pump([&] { return library->isOnActiveSpace() && panel->isOnActiveSpace(); }));
    EXPECT_EQ(panel->collectionBehavior(), 0x101ul) << "every workspace, over full-screen applications";
    EXPECT_EQ(library->collectionBehavior(), 0x80ul);
    panel->orderOut();
    EXPECT_FALSE(panel->isOnActiveSpace()) << "hidden";

    x.showWorkspace(1);
    ASSERT_TRUE(Pump([&] { return x.currentWorkspace() == 1; })) << "the window manager has one workspace";
    EXPECT_TRUE(Pump([&] { return !library->isOnActiveSpace(); })) << "the library stayed on the first";
    x.showWorkspace(0);
    EXPECT_TRUE(Pump([&] { return library->isOnActiveSpace(); }));
}

}  // namespace
}  // namespace folvane::desktop_test
