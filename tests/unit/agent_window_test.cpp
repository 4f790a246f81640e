// The chat window: its screen and frame, the page address, closing and the page role.
#include "app/AppSettings.h"
#include "tests/support/AppFixture.h"

namespace folvane::testing {
namespace {

const Screen kLeft{1, makeRect(0, 0, 1440, 900), makeRect(0, 0, 1440, 875)};
const Screen kRight{2, makeRect(1440, 0, 1920, 1080), makeRect(1440, 0, 1920, 1050)};

Rect centred90(const Screen& s) {
    const Rect& v = s.visibleFrame;
    return v.insetBy(v.size.width * 0.05, v.size.height * 0.05);
}

class SparWindowTest : public AppTest {
protected:
    void SetUp() override {
        desktop.setScreens({kLeft, kRight});
        AppTest::SetUp();
    }
    void putOn(Window& w, const Screen& s) {
        desktop.asSim(&w)->userMove(makeRect(s.visibleFrame.origin.x + 50, s.visibleFrame.origin.y + 50, 800, 600));
    }
    sim::SimWindow& spar() { return *desktop.asSim(app->spar.sparWindow.get()); }
    sim::SimWebView& sparPage() { return *desktop.asSim(app->spar.sparWeb.get()); }
    void open(const std::string& id) {
        lib().post({{"action", "spar"}, {"id", id}});
        desktop.mainQueue.runUntilIdle();
    }
};

TEST_F(SparWindowTest, OpensFromTheLibraryOnItsScreenAndClosesBackToIt) {
    putOn(*app->library.libWindow, kRight);
    ASSERT_TRUE(app->library.libWindow->isKey());
    hello(lib());
    open("ab/12");
    ASSERT_TRUE(app->spar.sparWindow);
    const auto& spec = spar().spec();
    EXPECT_EQ(spec.role, WindowRole::Chat);
    EXPECT_EQ(spec.title, "Agent sparring mode");
    EXPECT_EQ(spec.minSize, (Size{900, 600}));
    EXPECT_TRUE(spec.fullScreenPrimary && spec.movesToActiveSpace && spec.titled && spec.closable &&
                spec.miniaturizable && spec.resizable);
    EXPECT_TRUE(app->spar.sparFromLibrary);
    EXPECT_EQ(spar().frame(), centred90(kRight));
    EXPECT_TRUE(spar().isKey());
    EXPECT_FALSE(app->panel.window->isVisible());
    EXPECT_EQ(desktop.app.activationPolicy(), ActivationPolicy::Regular);
    EXPECT_EQ(sparPage().currentURL(), "https://papers.example.org/?sparwin=1#spar/ab/12");
    EXPECT_TRUE(logHas("spar window -> screen {{1440, 0}, {1920, 1080}} frame " + StringFromRect(centred90(kRight))));

    hello(sparPage());
    ASSERT_EQ(app->bridge.primaryWeb.lock(), app->spar.sparWeb);
    EXPECT_FALSE(spar().clickClose()) << "hidden, not closed";
    EXPECT_FALSE(spar().isVisible());
    EXPECT_EQ(sparPage().loads().back(), "(html) ");
    EXPECT_EQ(app->bridge.primaryWeb.lock(), app->library.libWeb);
    EXPECT_TRUE(app->library.libWindow->isKey());
    EXPECT_TRUE(logHas("spar window closed"));
}

// Where the compositor places our windows and does not say where (Wayland), the log names the
// screen and the size only.
TEST_F(SparWindowTest, WhereOurWindowsPlacesAreNotKnownTheLogGivesTheScreenAndTheSize) {
    desktop.platform().session.ownWindowPlaces = false;
    putOn(*app->library.libWindow, kRight);
    hello(lib());
    open("ab/12");
    EXPECT_TRUE(logHas("spar window -> screen {{1440, 0}, {1920, 1080}} frame size " +
                       StringFromSize(centred90(kRight).size) + " (placed by the compositor)"));
}

TEST_F(SparWindowTest, OpensFromTheQuickPanelWhenTheLibraryIsNotKey) {
    putOn(*app->panel.window, kRight);
    app->panel.window->makeKeyAndOrderFront();  // the quick panel is key: the library is not
    hello(panel());
    open("p1");
    EXPECT_FALSE(app->spar.sparFromLibrary);
    EXPECT_EQ(spar().frame(), centred90(kRight));
    EXPECT_FALSE(app->panel.window->isVisible());

    hello(sparPage());
    lib().post({{"action", "closeSpar"}});
    EXPECT_TRUE(app->panel.window->isVisible()) << "the quick panel is shown again";
    EXPECT_EQ(app->bridge.primaryWeb.lock(), app->panel.web);
}

TEST_F(SparWindowTest, ThePageRoleIsHandedBackOnlyWhenTheChatHeldIt) {
    open("p1");
    hello(lib());  // the library page spoke last
    lib().post({{"action", "closeSpar"}});
    EXPECT_EQ(app->bridge.primaryWeb.lock(), app->library.libWeb);
    open("p1");
    app->showPanel();
    hello(panel());
    lib().post({{"action", "closeSpar"}});
    EXPECT_EQ(app->bridge.primaryWeb.lock(), app->panel.web) << "still the quick panel's page";
}

TEST_F(SparWindowTest, MovesOnlyWhenOnAnotherScreenAndNotFullScreen) {
    open("p1");
    ASSERT_EQ(spar().frame(), centred90(kLeft));
    Rect placed = makeRect(100, 100, 1000, 700);
    spar().userMove(placed);
    app->library.libWindow->makeKeyAndOrderFront();
    open("p2");
    EXPECT_EQ(spar().frame(), placed) << "on the target screen: the user's place is kept";
    EXPECT_EQ(desktop.windows.size(), 3u) << "one chat window, reused";
    EXPECT_EQ(sparPage().currentURL(), "https://papers.example.org/?sparwin=1#spar/p2");

    putOn(spar(), kRight);
    app->library.libWindow->makeKeyAndOrderFront();
    open("p2");
    EXPECT_EQ(spar().frame(), centred90(kLeft)) << "moved back to the target screen";

    putOn(spar(), kRight);
    Rect fullScreenFrame = spar().frame();
    spar().toggleFullScreen();
    app->library.libWindow->makeKeyAndOrderFront();
    int framesSet = spar().setFrameCount;
    open("p2");
    EXPECT_EQ(spar().setFrameCount, framesSet);
    EXPECT_EQ(spar().frame(), fullScreenFrame) << "a full-screen window stays where it is";
    lib().post({{"action", "closeSpar"}});
    EXPECT_FALSE(spar().isFullScreen()) << "closing leaves full screen";
}

TEST_F(SparWindowTest, EveryOpeningReloadsThePage) {
    open("p1");
    open("p1");
    auto loads = sparPage().loads();
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0], loads[1]);
}

TEST_F(SparWindowTest, AWindowOnNoScreenOpensOnTheMainScreen) {
    app->library.libWindow->makeKeyAndOrderFront();
    desktop.asSim(app->library.libWindow.get())->userMove(makeRect(-5000, -5000, 800, 600));
    open("p1");
    EXPECT_EQ(spar().frame(), centred90(kLeft));
}

TEST_F(SparWindowTest, ThePaperIdIsEncodedForThePath) {
    struct Case {
        std::string appUrl, id, address;
    };
    const Case cases[] = {
        {"https://papers.example.org", "a b", "https://papers.example.org/?sparwin=1#spar/a%20b"},
        {"https://papers.example.org", "x#y", "https://papers.example.org/?sparwin=1#spar/x%23y"},
        {"https://papers.example.org", "ab/12", "https://papers.example.org/?sparwin=1#spar/ab/12"},
        {"https://papers.example.org", "semi;colon?", "https://papers.example.org/?sparwin=1#spar/semi%3Bcolon%3F"},
        {"https://papers.example.org", "caf\xc3\xa9", "https://papers.example.org/?sparwin=1#spar/caf%C3%A9"},
        {"https://papers.example.org//", "p", "https://papers.example.org/?sparwin=1#spar/p"},
        {"https://papers.example.org/base///", "p", "https://papers.example.org/base/?sparwin=1#spar/p"},
    };
    for (const auto& c : cases) {
        desktop.settings.setString(settings::AppURL, c.appUrl);
        app->openSparWindowFor(c.id);
        EXPECT_EQ(sparPage().currentURL(), c.address) << c.appUrl << " " << c.id;
    }
}

TEST_F(SparWindowTest, TheNotificationNeedsAPaperId) {
    for (std::optional<std::string> object : {std::optional<std::string>(), std::optional<std::string>("")}) {
        desktop.notifications.post("com.kestrin.folvanelibrary.spar", object);
        desktop.mainQueue.runUntilIdle();
    }
    EXPECT_EQ(logCount("spar note: no paper id"), 2u);
    EXPECT_FALSE(app->spar.sparWindow);

    // Another application in front: the library is not key, the quick panel is the origin.
    putOn(*app->panel.window, kRight);
    app->library.libWindow->orderOut();
    desktop.notifications.post("com.kestrin.folvanelibrary.spar", std::string("ab/12"));
    desktop.mainQueue.runUntilIdle();
    EXPECT_TRUE(logHas("spar note: ab/12"));
    ASSERT_TRUE(app->spar.sparWindow);
    EXPECT_FALSE(app->spar.sparFromLibrary);
    EXPECT_EQ(spar().frame(), centred90(kRight));
    EXPECT_FALSE(spar().clickClose());
    EXPECT_TRUE(app->panel.window->isVisible());
}

}  // namespace
}  // namespace folvane::testing
