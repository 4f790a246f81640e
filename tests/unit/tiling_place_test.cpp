// Place requests: the payload and its defaults, the four kinds, the waits of 0.1 s up to the last
// try, and where the window goes on the target screen.
#include "tests/support/AppFixture.h"

namespace folvane::testing {
namespace {

using sim::SimApp;
using sim::SimAXWindow;

const Screen kMain{1, makeRect(0, 0, 1440, 900), makeRect(0, 0, 1440, 875)};
const Screen kSecond{2, makeRect(1440, 0, 1920, 1080), makeRect(1440, 0, 1920, 1050)};

std::shared_ptr<SimAXWindow> windowAt(Point axPosition, Size size, const char* subrole = ax::StandardWindow) {
    auto w = std::make_shared<SimAXWindow>();
    w->title = "a window";
    w->position = axPosition;
    w->size = size;
    w->subrole = subrole;
    return w;
}

class PlaceTest : public AppTest {
protected:
    void SetUp() override {
        desktop.setScreens({kMain, kSecond});
        AppTest::SetUp();
    }
    std::shared_ptr<SimApp> addApp(const std::string& id, std::vector<std::shared_ptr<SimAXWindow>> windows) {
        SimApp a;
        a.bundleIdentifier = id;
        a.windows = std::move(windows);
        return desktop.addApp(std::move(a));
    }
    // The opened document's or application's process answers the open call.
    std::shared_ptr<SimApp> opens(std::vector<std::shared_ptr<SimAXWindow>> windows) {
        auto viewer = addApp("org.example.viewer", std::move(windows));
        desktop.workspace.opener = [viewer](const std::string&) { return viewer; };
        return viewer;
    }
    void place(const Json& payload) { place(std::optional<std::string>(payload.dump())); }
    void place(const std::optional<std::string>& object) {
        desktop.notifications.post("com.kestrin.folvanelibrary.place", object);
        desktop.mainQueue.runUntilIdle();
    }
    std::vector<std::string> placeLines() const {
        std::vector<std::string> out;
        for (const auto& l : log())
            if (l.rfind("place", 0) == 0) out.push_back(l);
        return out;
    }
    std::string pid(const std::shared_ptr<SimApp>& a) const { return std::to_string(a->pid); }
};

TEST_F(PlaceTest, APathAloneOpensTheDocumentAndPlacesItsWindowOnTheFirstScreen) {
    auto w = windowAt({2000, 100}, {800, 600});
    auto viewer = opens({w});
    place(Json{{"path", "/home/u/paper.pdf"}});
    EXPECT_EQ(desktop.workspace.openedActivating, std::vector<std::string>{"/home/u/paper.pdf"});
    // Centred in the visible frame: x 320, y 137.5 (accessibility y 900 - 737.5 = 162.5).
    EXPECT_EQ(w->changes,
              (std::vector<std::string>{"position 320,162.5", "size 800x600", "position 320,162.5", "AXRaise"}));
    EXPECT_EQ(placeLines(),
              (std::vector<std::string>{
                  "place: file /home/u/paper.pdf on screen 0",
                  "place: pid " + pid(viewer) + " window to {{320, 137.5}, {800, 600}}: placed (attempt 0)"}));
}

TEST_F(PlaceTest, TheScreenIsReadAsAnInteger) {
    struct Case {
        const char* name;
        Json screen;
        long index;
    } cases[] = {
        {"a number", 1, 1},
        {"a numeric string", "1", 1},
        {"a fraction", 1.7, 1},
        {"a list", Json::array({1}), 0},
        {"an object", Json::object(), 0},
        {"text", "second", 0},
        {"null", nullptr, 0},
        {"true", true, 1},
    };
    for (const auto& c : cases) {
        opens({windowAt({5000, 5000}, {800, 600})});
        place(Json{{"kind", "file"}, {"path", "/p.pdf"}, {"screen", c.screen}});
        EXPECT_TRUE(logHas("place: file /p.pdf on screen " + std::to_string(c.index))) << c.name;
    }
}

TEST_F(PlaceTest, BadPayloadsChangeNothing) {
    auto viewer = opens({windowAt({5000, 5000}, {800, 600})});
    struct Case {
        std::optional<std::string> object;
        std::string line;
    } cases[] = {
        {std::nullopt, "place note: bad payload"},
        {"", "place note: bad payload"},
        {"{not json", "place note: bad payload"},
        {"[\"/p.pdf\"]", "place note: bad payload"},
        {"\"/p.pdf\"", "place note: bad payload"},
        {R"({"screen": 0})", "place note: nothing to do (path (null), screen 0 of 2)"},
        {R"({"path": 7})", "place note: nothing to do (path (null), screen 0 of 2)"},
        {R"({"path": ""})", "place note: nothing to do (path , screen 0 of 2)"},
        {R"({"path": "/p.pdf", "screen": 2})", "place note: nothing to do (path /p.pdf, screen 2 of 2)"},
        {R"({"path": "/p.pdf", "screen": -1})", "place note: nothing to do (path /p.pdf, screen -1 of 2)"},
    };
    for (const auto& c : cases) place(std::optional<std::string>(c.object));
    std::vector<std::string> expected;
    for (const auto& c : cases) expected.push_back(c.line);
    EXPECT_EQ(placeLines(), expected);
    EXPECT_TRUE(desktop.workspace.openedActivating.empty());
    EXPECT_TRUE(viewer->windows[0]->changes.empty());
}

TEST_F(PlaceTest, AWindowAlreadyOnTheTargetScreenStaysAndLaterWindowsAreNotLookedAt) {
    // Centre at 1390,300: on screen 0 although the window hangs over onto screen 1.
    auto first = windowAt({1000, 0}, {780, 600});
    auto second = windowAt({3000, 0}, {800, 600});
    opens({first, second});
    place(Json{{"path", "/p.pdf"}});
    EXPECT_TRUE(first->changes.empty());
    EXPECT_TRUE(second->changes.empty());
    EXPECT_EQ(placeLines().size(), 1u);
}

TEST_F(PlaceTest, TheNewFrameIsClippedToTheVisibleFrameOrGivenTheDefaultSizeAndCentred) {
    struct Case {
        const char* name;
        Size size;
        int screen;
        Rect frame;
    } cases[] = {
        {"fits", {800, 600}, 0, makeRect(320, 137.5, 800, 600)},
        {"narrower than 200", {150, 600}, 0, makeRect(170, 57.5, 1100, 760)},
        {"lower than 120", {800, 100}, 0, makeRect(170, 57.5, 1100, 760)},
        {"larger than the visible frame", {3000, 2000}, 0, makeRect(0, 0, 1440, 875)},
        {"wide on the second screen", {2500, 500}, 1, makeRect(1440, 275, 1920, 500)},
        {"default size on the second screen", {100, 100}, 1, makeRect(1850, 145, 1100, 760)},
    };
    for (const auto& c : cases) {
        // Off both screens, so it is always moved.
        auto w = windowAt({-5000, -5000}, c.size);
        auto viewer = opens({w});
        place(Json{{"path", "/p.pdf"}, {"screen", c.screen}});
        EXPECT_TRUE(
            logHas("place: pid " + pid(viewer) + " window to " + StringFromRect(c.frame) + ": placed (attempt 0)"))
            << c.name;
    }
}

TEST_F(PlaceTest, DialogsAreSkippedAndARefusedFrameIsLogged) {
    auto dialog = windowAt({-5000, 0}, {400, 300}, "AXDialog");
    auto unknown = windowAt({-5000, 0}, {800, 600});
    unknown->subrole.reset();
    unknown->refusesSize = true;
    auto viewer = opens({dialog, unknown});
    place(Json{{"path", "/p.pdf"}});
    EXPECT_TRUE(dialog->changes.empty());
    EXPECT_TRUE(logHas("place: pid " + pid(viewer) + " window to {{320, 137.5}, {800, 600}}: REFUSED (attempt 0)"));
    EXPECT_EQ(unknown->changes.back(), "AXRaise");
}

TEST_F(PlaceTest, AWindowThatComesLateIsPlacedAtTheTryThatSeesIt) {
    auto viewer = opens({});
    place(Json{{"path", "/p.pdf"}});
    auto w = windowAt({-5000, 0}, {800, 600});
    desktop.at(desktop.mainQueue.elapsed() + 0.75, [&] { viewer->windows.push_back(w); });
    desktop.mainQueue.advance(2);
    EXPECT_TRUE(logHas("place: pid " + pid(viewer) + " window to {{320, 137.5}, {800, 600}}: placed (attempt 8)"));
}

TEST_F(PlaceTest, GivesUpAfterTheLastTryAndListsTheWindows) {
    auto viewer = opens({});
    place(Json{{"path", "/p.pdf"}});
    desktop.mainQueue.advance(3.95);
    EXPECT_FALSE(logHas("place: gave up waiting for a window of pid " + pid(viewer)));
    desktop.mainQueue.advance(0.1);
    EXPECT_EQ(placeLines(), (std::vector<std::string>{"place: file /p.pdf on screen 0",
                                                      "place: gave up waiting for a window of pid " + pid(viewer),
                                                      "place:   pid " + pid(viewer) + " has 0 window(s)"}));
    desktop.mainQueue.advance(5);
    EXPECT_EQ(placeLines().size(), 3u) << "the chain has ended";
}

TEST_F(PlaceTest, AFailedOpenIsLogged) {
    desktop.workspace.openError = "The file does not exist.";
    place(Json{{"path", "/missing.pdf"}});
    EXPECT_TRUE(logHas("place: open failed: The file does not exist."));
    place(Json{{"kind", "app"}, {"path", "/usr/share/applications/none.desktop"}});
    EXPECT_TRUE(logHas("place: open failed: The application could not be opened."));
}

TEST_F(PlaceTest, AppOpensTheApplicationAndPlacesItsWindow) {
    auto w = windowAt({-5000, 0}, {800, 600});
    auto viewer = opens({w});
    place(Json{{"kind", "app"}, {"path", "/usr/share/applications/viewer.desktop"}, {"screen", "1"}});
    EXPECT_EQ(desktop.workspace.openedActivating, std::vector<std::string>{"/usr/share/applications/viewer.desktop"});
    EXPECT_TRUE(logHas("place: pid " + pid(viewer) + " window to {{2000, 225}, {800, 600}}: placed (attempt 0)"));
}

TEST_F(PlaceTest, FrontWaitsForOneMoreStandardWindow) {
    auto dialog = windowAt({-5000, 0}, {400, 300}, "AXDialog");
    auto old = windowAt({100, 100}, {800, 600});  // on screen 0 already
    auto editor = addApp("org.example.editor", {old, dialog});
    place(Json{{"kind", "front"}, {"path", "org.example.editor"}, {"screen", 1}});
    desktop.mainQueue.advance(1.0);
    editor->windows.push_back(windowAt({-5000, 0}, {400, 300}, "AXDialog"));  // a dialog does not count
    desktop.mainQueue.advance(0.45);
    EXPECT_FALSE(logHas("place: pid " + pid(editor) + " made no new window in time"));
    // The new window opens in front at 1.5 s: seen at try 15, placed at try 0 of the placing.
    auto fresh = windowAt({200, 200}, {800, 600});
    desktop.at(desktop.mainQueue.elapsed() + 0.05, [&] { editor->windows.insert(editor->windows.begin(), fresh); });
    desktop.mainQueue.advance(0.1);
    EXPECT_TRUE(logHas("place: pid " + pid(editor) + " window to {{2000, 225}, {800, 600}}: placed (attempt 0)"));
    EXPECT_TRUE(old->changes.empty());
}

TEST_F(PlaceTest, FrontForAnApplicationThatIsNotRunningOrMakesNoWindow) {
    place(Json{{"kind", "front"}, {"path", "org.example.absent"}});
    EXPECT_TRUE(logHas("place: org.example.absent is not running"));
    auto editor = addApp("org.example.editor", {windowAt({100, 100}, {800, 600})});
    place(Json{{"kind", "front"}, {"path", "org.example.editor"}});
    desktop.mainQueue.advance(3.95);
    EXPECT_FALSE(logHas("place: pid " + pid(editor) + " made no new window in time"));
    desktop.mainQueue.advance(0.1);
    EXPECT_TRUE(logHas("place: pid " + pid(editor) + " made no new window in time"));
}

TEST_F(PlaceTest, RevealShowsTheFileAndPlacesTheFileManagersFirstEligibleWindow) {
    auto dialog = windowAt({-5000, 0}, {400, 300}, "AXDialog");
    auto first = windowAt({-5000, 0}, {900, 500});
    auto second = windowAt({-5000, 0}, {900, 500});
    auto finder = addApp("com.apple.finder", {dialog, first, second});
    place(Json{{"kind", "reveal"}, {"path", "/home/u/paper.pdf"}});
    EXPECT_EQ(desktop.workspace.revealed, std::vector<std::vector<std::string>>{{"/home/u/paper.pdf"}});
    EXPECT_TRUE(dialog->changes.empty());
    EXPECT_FALSE(first->changes.empty());
    EXPECT_TRUE(second->changes.empty());
    EXPECT_TRUE(logHas("place: pid " + pid(finder) + " window to {{270, 187.5}, {900, 500}}: placed (attempt 0)"));
}

TEST_F(PlaceTest, RevealWithoutARunningFileManagerOnlyShowsTheFile) {
    place(Json{{"kind", "reveal"}, {"path", "/home/u/paper.pdf"}});
    EXPECT_EQ(desktop.workspace.revealed.size(), 1u);
    desktop.mainQueue.advance(5);
    EXPECT_EQ(placeLines(), std::vector<std::string>{"place: reveal /home/u/paper.pdf on screen 0"});
}

TEST_F(PlaceTest, TileWithoutAPathIsLogged) {
    desktop.notifications.post("com.kestrin.folvanelibrary.tile", std::nullopt);
    desktop.notifications.post("com.kestrin.folvanelibrary.tile", "");
    desktop.mainQueue.runUntilIdle();
    EXPECT_EQ(logCount("tile note: no path"), 2u);
}

}  // namespace
}  // namespace folvane::testing
