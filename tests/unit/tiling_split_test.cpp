// The Preview split: the paper's window on the left half of the chat window's screen, the chat
// window on the right half, the looks for the paper's window and the hold checks after the split.
#include "tests/support/AppFixture.h"

namespace folvane::testing {
namespace {

using sim::SimApp;
using sim::SimAXWindow;

const Screen kMain{1, makeRect(0, 0, 1440, 900), makeRect(0, 0, 1440, 875)};
const Screen kSecond{2, makeRect(1440, 0, 1920, 1080), makeRect(1440, 0, 1920, 1050)};
const char* const kPaper = "/home/u/Documents/Folvane Library/demo/ab_12.pdf";

class SplitTest : public AppTest {
protected:
    void SetUp() override {
        desktop.setScreens({kMain, kSecond});
        AppTest::SetUp();
        SimApp a;
        a.bundleIdentifier = "com.apple.Preview";
        preview = desktop.addApp(std::move(a));
        desktop.workspace.openWith = [this](const std::vector<std::string>&, const std::string& application) {
            return application == "com.apple.Preview" ? preview : nullptr;
        };
        paperWindow = std::make_shared<SimAXWindow>();
        paperWindow->title = "ab_12.pdf";
        paperWindow->position = {100, 100};
    }
    // The chat window, open on the second screen.
    sim::SimWindow& openChat() {
        hello(lib());
        desktop.asSim(app->library.libWindow.get())->userMove(makeRect(1500, 100, 800, 600));
        lib().post({{"action", "spar"}, {"id", "ab/12"}});
        desktop.mainQueue.runUntilIdle();
        return *desktop.asSim(app->spar.sparWindow.get());
    }
    void split(const std::string& path = kPaper) {
        lib().post({{"action", "previewSplit"}, {"path", path}});
        desktop.mainQueue.runUntilIdle();
    }
    std::string pid() const { return std::to_string(preview->pid); }
    std::vector<std::string> splitLines() const {
        std::vector<std::string> out;
        for (const auto& l : log())
            if (l.rfind("split", 0) == 0) out.push_back(l);
        return out;
    }

    std::shared_ptr<SimApp> preview;
    std::shared_ptr<SimAXWindow> paperWindow;
};

TEST_F(SplitTest, APaperAlreadyShownIsSplitAtOnceWithTheChatOnTheRight) {
    auto& chat = openChat();
    preview->windows = {paperWindow};
    split();
    ASSERT_EQ(desktop.workspace.openedWith.size(), 1u);
    EXPECT_EQ(desktop.workspace.openedWith[0].paths, std::vector<std::string>{kPaper});
    // The second screen's halves: left 1440..2400, right 2400..3360; accessibility y 1080 above 900: -180.
    EXPECT_EQ(paperWindow->changes,
              (std::vector<std::string>{"position 1440,-150", "size 960x1050", "position 1440,-150", "AXRaise"}));
    EXPECT_EQ(chat.frame(), makeRect(2400, 0, 960, 1050));
    EXPECT_TRUE(chat.isKey());
    EXPECT_EQ(splitLines(),
              (std::vector<std::string>{"split: looking for pid " + pid() + " showing " + kPaper,
                                        "split: preview=placed raise=ok, chat asked {{2400, 0}, {960, 1050}} got "
                                        "{{2400, 0}, {960, 1050}} (attempt 0)"}));
}

TEST_F(SplitTest, AWindowThatShowsUpLateIsTiledAtTheAttemptThatSeesIt) {
    openChat();
    split();
    desktop.at(desktop.mainQueue.elapsed() + 0.35, [&] { preview->windows = {paperWindow}; });
    desktop.mainQueue.advance(1);
    EXPECT_TRUE(logHas("split: preview=placed raise=ok, chat asked {{2400, 0}, {960, 1050}} got "
                       "{{2400, 0}, {960, 1050}} (attempt 4)"));
}

TEST_F(SplitTest, GivesUpAfterTheLookAtAttemptHundredAndListsTheWindows) {
    openChat();
    auto other = std::make_shared<SimAXWindow>();
    other->title = "notes.pdf";
    preview->windows = {other};
    split();
    desktop.mainQueue.advance(9.95);
    EXPECT_FALSE(logHas("split: gave up waiting for Preview's window for ab_12.pdf"));
    desktop.mainQueue.advance(0.1);
    EXPECT_EQ(splitLines(), (std::vector<std::string>{"split: looking for pid " + pid() + " showing " + kPaper,
                                                      "split: gave up waiting for Preview's window for ab_12.pdf",
                                                      "split:   pid " + pid() + " has 1 window(s)",
                                                      "split:   [0] title=notes.pdf doc=(none)"}));
    EXPECT_TRUE(other->changes.empty());
}

TEST_F(SplitTest, TheChatLeavesFullScreenBeforeTheHalvesAreSet) {
    auto& chat = openChat();
    chat.toggleFullScreen();
    ASSERT_TRUE(chat.isFullScreen());
    preview->windows = {paperWindow};
    split();
    EXPECT_FALSE(chat.isFullScreen());
    EXPECT_EQ(chat.frame(), makeRect(2400, 0, 960, 1050));
}

TEST_F(SplitTest, TheHoldPutsAMovedWindowBackButLeavesAResize) {
    auto& chat = openChat();
    preview->windows = {paperWindow};
    split();
    const int fronts = chat.orderFrontCount;
    // The user drags the window away at 0.5 s: put back at the check at 0.6 s.
    desktop.at(desktop.mainQueue.elapsed() + 0.5, [&] { paperWindow->position = {1700, 300}; });
    desktop.mainQueue.advance(0.65);
    EXPECT_TRUE(logHas("split: the window drifted to 1700,300 960x1050 — put it back"));
    EXPECT_EQ(paperWindow->position, (Point{1440, -150}));
    // A resize alone is left as it is.
    paperWindow->size = {500, 700};
    desktop.mainQueue.advance(2);
    EXPECT_EQ(paperWindow->size, (Size{500, 700}));
    EXPECT_EQ(logCount("split: the window drifted to 1700,300 960x1050 — put it back"), 1u);
    EXPECT_EQ(chat.orderFrontCount - fronts, 4) << "the chat is ordered front at each of the four checks";
    // After the four checks (at 1.2 s) nothing looks any more.
    paperWindow->position = {0, 0};
    desktop.mainQueue.advance(2);
    EXPECT_EQ(paperWindow->position, (Point{0, 0}));
}

TEST_F(SplitTest, WithoutAChatWindowThePaperGetsTheLeftHalfOfTheMainScreen) {
    preview->windows = {paperWindow};
    split();
    EXPECT_EQ(paperWindow->changes,
              (std::vector<std::string>{"position 0,25", "size 720x875", "position 0,25", "AXRaise"}));
    EXPECT_TRUE(logHas("split: preview=placed raise=ok, chat asked {{720, 0}, {720, 875}} got "
                       "{{0, 0}, {0, 0}} (attempt 0)"));
    desktop.mainQueue.advance(2);  // the hold checks run without a chat window
}

TEST_F(SplitTest, ARefusedFrameIsLoggedAndTheSplitGoesOn) {
    auto& chat = openChat();
    paperWindow->refusesPosition = true;
    preview->windows = {paperWindow};
    split();
    EXPECT_EQ(chat.frame(), makeRect(2400, 0, 960, 1050));
    EXPECT_TRUE(logHas("split: preview=REFUSED raise=ok, chat asked {{2400, 0}, {960, 1050}} got "
                       "{{2400, 0}, {960, 1050}} (attempt 0)"));
}

TEST_F(SplitTest, NoPreviewOrAFailedOpenEndsTheSplit) {
    desktop.workspace.applications.erase("com.apple.Preview");
    split();
    EXPECT_TRUE(logHas("split: Preview not installed?"));
    EXPECT_TRUE(desktop.workspace.openedWith.empty());
    desktop.workspace.applications.insert("com.apple.Preview");
    desktop.workspace.openError = "The file could not be opened.";
    split();
    EXPECT_TRUE(logHas("split: open failed: The file could not be opened."));
}

TEST_F(SplitTest, AnEmptyPathWithAnIdUsesThePaperOfTheId) {
    hello(lib());
    lib().clearRecords();
    lib().post({{"action", "previewSplit"}, {"path", ""}, {"id", "abc"}});
    desktop.mainQueue.runUntilIdle();
    // No address to fetch from: the fetch's failure reaches the page, nothing is opened.
    ASSERT_EQ(lib().events().size(), 1u);
    EXPECT_EQ(lib().events()[0], Json({{"type", "error"}, {"id", "abc"}, {"message", "No PDF to fetch"}}));
    EXPECT_TRUE(desktop.workspace.openedWith.empty());
}

TEST_F(SplitTest, TwoSplitsRunSideBySide) {
    openChat();
    auto second = std::make_shared<SimAXWindow>();
    second->title = "cd_34.pdf";
    split();
    split("/home/u/cd_34.pdf");
    desktop.at(desktop.mainQueue.elapsed() + 0.25, [&] { preview->windows = {paperWindow, second}; });
    desktop.mainQueue.advance(0.5);
    EXPECT_FALSE(paperWindow->changes.empty());
    EXPECT_FALSE(second->changes.empty());
}

}  // namespace
}  // namespace folvane::testing
