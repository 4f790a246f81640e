// The quick panel: the summons hot key, the capture files it is shown from, where it is placed,
// and the talk hot key, in the simulated desktop.
#include <fcntl.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/CaptureMain.h"
#include "capture/QuickPanel.h"
#include "support/CaptureFixture.h"
#include "support/FifoWatchdog.h"

namespace folvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kBase = "https://papers.example.org";

class QuickPanelTest : public ReaderInFront<AppTest> {
protected:
    void SetUp() override {
        AppTest::SetUp();
        desktop.app.active = false;  // the user works in the reader
        desktop.keyWindow = nullptr;
        firstLine = log().size();
        panel().clearRecords();
    }
    std::vector<std::string> newLog() const {
        auto lines = log();
        return {lines.begin() + long(firstLine), lines.end()};
    }
    sim::SimWindow& panelWindow() { return *desktop.asSim(app->panel.window.get()); }
    // Sets a file's modification time this many seconds before the simulated now.
    void ageFile(const std::string& path, double seconds) {
        auto t = desktop.clock.now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                           std::chrono::duration<double>(seconds));
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
        timespec times[2];
        times[0].tv_sec = time_t(ns / 1000000000);
        times[0].tv_nsec = long(ns % 1000000000);
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    std::string freshFile(const char* name, const std::string& content, double age = 0) {
        std::string path = caches() + "/" + name;
        writeFile(path, content);
        ageFile(path, age);
        return path;
    }
    static const Screen& left() {
        static const Screen s{1, makeRect(0, 0, 1440, 900), makeRect(0, 0, 1440, 875)};
        return s;
    }
    static const Screen& right() {
        static const Screen s{2, makeRect(1440, -100, 1000, 800), makeRect(1440, -100, 1000, 780)};
        return s;
    }
    std::size_t firstLine = 0;
};

TEST_F(QuickPanelTest, SummonsCapturesAndShowsOnTheReopenItAsksFor) {
    EXPECT_THAT(newLog(), IsEmpty());
    app->hotkeySummon();
    EXPECT_FALSE(panelWindow().isVisible()) << "shown by the reopen, not at once";
    EXPECT_TRUE(app->panel.pendingSummon);
    EXPECT_EQ(app->panel.pendingSelection, "selected words");
    EXPECT_EQ(desktop.app.ownOpens, 1);

    desktop.mainQueue.runUntilIdle();
    EXPECT_FALSE(app->panel.pendingSummon);
    EXPECT_EQ(app->panel.pendingSelection, std::nullopt);
    EXPECT_EQ(app->panel.pendingScreen, std::nullopt);
    EXPECT_THAT(panel().loads(), ElementsAre(std::string(kBase) + "/?add=selected%20words"));
    EXPECT_TRUE(panelWindow().isVisible());
    EXPECT_TRUE(panelWindow().isKey());

    desktop.mainQueue.advance(0.7);  // the timer finds nothing pending
    EXPECT_EQ(panel().loads().size(), 1u);
    auto lines = newLog();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "capture: attention at {300, 700} from focused window");
    EXPECT_EQ(lines[1], "hotkey: 14 chars from org.example.reader");
    EXPECT_EQ(lines[2], "panel opens with a 14-char selection");
    EXPECT_EQ(lines[3], "panel placed: asked {{440, 98}, {560, 680}} got {{440, 98}, {560, 680}}");
    EXPECT_EQ(lines[4], "panel shown: active=1 key=1 visible=1 onActiveSpace=1 behavior=257 level=3 policy=1 "
                        "frame={{440, 98}, {560, 680}} screens={{0, 0}, {1440, 900}}  mouse={100, 100}");
}

TEST_F(QuickPanelTest, ThePanelAppearsOnTheScreenOfAttention) {
    desktop.setScreens({left(), right()});
    desktop.mouse = {20, 20};
    // The reader's window is on the right screen: accessibility y 500 is desktop y 900 − 500.
    reader->focusedWindow->position = {1600, 500};
    reader->focusedWindow->size = {400, 200};
    app->hotkeySummon();
    desktop.mainQueue.runUntilIdle();
    Rect frame = panelWindow().frame();
    EXPECT_EQ(frame, makeRect(1660, -50, 560, 680)) << StringFromRect(frame);
    EXPECT_EQ(newLog().back(), "panel shown: active=1 key=1 visible=1 onActiveSpace=1 behavior=257 level=3 policy=1 "
                               "frame={{1660, -50}, {560, 680}} screens={{0, 0}, {1440, 900}} "
                               "{{1440, -100}, {1000, 800}}  mouse={20, 20}");
}

// Where the compositor places our windows and keeps the pointer to itself (Wayland), the panel's
// lines give what is known: the frame asked for, the size it got, no pointer.
TEST_F(QuickPanelTest, WhereThePlacesAreNotToldThePanelsLinesGiveOnlyWhatIsKnown) {
    desktop.platform().session.ownWindowPlaces = false;
    desktop.platform().session.pointerLocation = false;
    app->showPanelWithSelection(std::nullopt, desktop.screens().front());
    auto lines = newLog();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "panel placed: asked {{440, 98}, {560, 680}} got size {560, 680} (placed by the compositor)");
    EXPECT_EQ(lines.back(), "panel shown: active=1 key=1 visible=1 onActiveSpace=1 behavior=257 level=3 policy=1 "
                            "frame=size {560, 680} (placed by the compositor) screens={{0, 0}, {1440, 900}}  "
                            "mouse=(not told)");
}

TEST_F(QuickPanelTest, SummonsAgainWhileThePanelIsInFrontHidesIt) {
    app->hotkeySummon();
    desktop.mainQueue.runUntilIdle();
    ASSERT_TRUE(desktop.app.isActive() && panelWindow().isKey());
    std::size_t lines = log().size();
    desktop.keyboard.presses.clear();

    app->hotkeySummon();
    EXPECT_FALSE(panelWindow().isVisible());
    EXPECT_EQ(log().size(), lines) << "nothing captured or logged";
    EXPECT_EQ(desktop.app.ownOpens, 1);
    EXPECT_FALSE(app->panel.pendingSummon);

    // Shown but behind the reader (the user clicked there): a summons captures again.
    app->panel.window->makeKeyAndOrderFront();
    desktop.keyWindow = nullptr;
    desktop.app.active = false;
    app->hotkeySummon();
    EXPECT_TRUE(panelWindow().isVisible());
    EXPECT_TRUE(app->panel.pendingSummon);
}

TEST_F(QuickPanelTest, WithThisApplicationInFrontNothingIsCaptured) {
    desktop.setScreens({left(), right()});
    desktop.frontmostPid = sim::SimDesktop::OwnPid;
    app->library.libWindow->setFrame(makeRect(1500, 0, 800, 600), false);
    app->library.libWindow->makeKeyAndOrderFront();  // the library window is key on the right screen
    desktop.app.active = true;

    app->hotkeySummon();
    EXPECT_EQ(desktop.app.ownOpens, 0) << "no open request";
    EXPECT_FALSE(app->panel.pendingSummon);
    EXPECT_THAT(panel().loads(), ElementsAre(kBase));
    EXPECT_EQ(panelWindow().frame(), makeRect(1660, -50, 560, 680));
    EXPECT_THAT(newLog(), ::testing::Not(::testing::Contains(::testing::HasSubstr("capture:"))));

    // No key window: the main screen.
    app->panel.window->orderOut();
    desktop.keyWindow = nullptr;
    app->hotkeySummon();
    EXPECT_EQ(panelWindow().frame(), makeRect(440, 98, 560, 680));
}

TEST_F(QuickPanelTest, TheSelectionIsEscapedIntoTheAddress) {
    struct Case {
        const char* selection;
        const char* query;
    };
    const Case cases[] = {
        {"a b&c", "a%20b%26c"},          {"é", "%C3%A9"},
        {"line\nbreak", "line%0Abreak"}, {"+=/?#%~._-", "%2B%3D%2F%3F%23%25~._-"},
        {"😀", "%F0%9F%98%80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QueryEscape(c.selection), c.query) << c.selection;
        panel().clearRecords();
        app->showPanelWithSelection(std::string(c.selection), std::nullopt);
        EXPECT_THAT(panel().loads(), ElementsAre(std::string(kBase) + "/?add=" + c.query)) << c.selection;
    }
}

TEST_F(QuickPanelTest, AnEmptySelectionLoadsTheBareAddress) {
    reader->selectedText = AXValue::ofString("");
    app->hotkeySummon();
    desktop.mainQueue.runUntilIdle();
    EXPECT_THAT(panel().loads(), ElementsAre(kBase));
    for (const auto& line : newLog()) {
        EXPECT_THAT(line, ::testing::Not(::testing::StartsWith("hotkey:")));
        EXPECT_THAT(line, ::testing::Not(::testing::StartsWith("panel opens with")));
    }
    // The page is loaded again on every showing, also without a selection.
    app->showPanelWithSelection(std::nullopt, std::nullopt);
    EXPECT_THAT(panel().loads(), ElementsAre(kBase, kBase));
}

TEST_F(QuickPanelTest, ARefusedOpenShowsThePanelDirectlyOnce) {
    desktop.app.ownOpenError = "no such application";
    app->hotkeySummon();
    desktop.mainQueue.runUntilIdle();
    EXPECT_TRUE(logHas("hotkey: LaunchServices refused (no such application) — showing directly"));
    EXPECT_EQ(panel().loads().size(), 1u);
    desktop.mainQueue.advance(1);
    EXPECT_EQ(panel().loads().size(), 1u);
}

TEST_F(QuickPanelTest, WithoutAReopenTheTimerShowsThePanel) {
    desktop.app.ownOpenReopens = false;
    app->hotkeySummon();
    desktop.mainQueue.advance(0.69);
    EXPECT_FALSE(panelWindow().isVisible());
    desktop.mainQueue.advance(0.01);
    EXPECT_TRUE(panelWindow().isVisible());
    EXPECT_EQ(panel().loads().size(), 1u);
}

TEST_F(QuickPanelTest, ASecondSummonsWhilePendingShowsTheNewerCaptureOnce) {
    desktop.app.ownOpenReopens = false;
    app->hotkeySummon();
    desktop.mainQueue.advance(0.3);
    reader->selectedText = AXValue::ofString("newer");
    app->hotkeySummon();
    desktop.mainQueue.advance(0.4);  // the first timer
    EXPECT_THAT(panel().loads(), ElementsAre(std::string(kBase) + "/?add=newer"));
    desktop.mainQueue.advance(0.3);  // the second finds nothing
    EXPECT_EQ(panel().loads().size(), 1u);
}

TEST_F(QuickPanelTest, WithoutPermissionThePanelOpensEmptyUnderThePointer) {
    desktop.setScreens({left(), right()});
    desktop.accessibility.trusted = false;
    desktop.mouse = {1500, 0};
    app->hotkeySummon();
    desktop.mainQueue.runUntilIdle();
    EXPECT_THAT(panel().loads(), ElementsAre(kBase));
    EXPECT_EQ(panelWindow().frame(), makeRect(1660, -50, 560, 680));
    EXPECT_TRUE(logHas("capture: no Accessibility permission"));
}

TEST_F(QuickPanelTest, ThePanelIsBroughtForwardInOrderAndTheLibraryLeavesAnotherSpace) {
    auto& library = *desktop.asSim(app->library.libWindow.get());
    ASSERT_TRUE(library.isVisible());
    app->showPanelWithSelection(std::nullopt, left());
    EXPECT_TRUE(library.isVisible()) << "on the active space it stays";
    EXPECT_EQ(desktop.app.activationPolicy(), ActivationPolicy::Accessory);
    EXPECT_THAT(panelWindow().calls,
                ElementsAre("makeKeyAndOrderFront", "setFrame", "orderFrontRegardless", "makeKeyWindow"));

    library.onActiveSpace = false;
    app->showPanelWithSelection(std::nullopt, left());
    EXPECT_FALSE(library.isVisible());
}

TEST_F(QuickPanelTest, CentringKeepsThePanelInsideTheVisibleFrame) {
    struct Case {
        const char* name;
        Rect visible;
        Size panel;
        Rect expected;
    };
    const Case cases[] = {
        {"centred, halves away from zero", makeRect(0, 0, 1000, 800), {301, 400}, makeRect(350, 200, 301, 400)},
        {"taller than the screen", makeRect(0, 25, 1000, 600), {560, 680}, makeRect(220, 25, 560, 600)},
        {"wider than the screen", makeRect(0, 0, 500, 800), {560, 680}, makeRect(0, 60, 500, 680)},
        {"left of the primary", makeRect(-1000, 0, 1000, 800), {301, 401}, makeRect(-651, 200, 301, 401)},
    };
    for (const Case& c : cases) {
        app->panel.window->setFrame(Rect{{5, 5}, c.panel}, false);
        app->centrePanelOnScreen(Screen{9, c.visible, c.visible});
        EXPECT_EQ(app->panel.window->frame(), c.expected)
            << c.name << ": " << StringFromRect(app->panel.window->frame());
        EXPECT_EQ(log().back(),
                  "panel placed: asked " + StringFromRect(c.expected) + " got " + StringFromRect(c.expected))
            << c.name;
    }
    std::size_t lines = log().size();
    app->centrePanelOnScreen(std::nullopt);
    EXPECT_EQ(app->panel.window->frame(), makeRect(-651, 200, 301, 401)) << "no screen: the panel stays";
    EXPECT_EQ(log().size(), lines);
}

// --- The capture files ---------------------------------------------------------------------------

TEST_F(QuickPanelTest, AHandoffFileIsTakenOnceAndOnlyWhileFresh) {
    struct Case {
        const char* name;
        std::string content;
        double age;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"fresh", "some words", 1, "some words"},
        {"exactly 15 s old", "some words", 15.0, "some words"},
        {"from the future", "some words", -60, "some words"},
        {"16 s old", "some words", 16, std::nullopt},
        {"empty", "", 0, std::nullopt},
        {"not UTF-8", std::string("caf\xe9", 4), 0, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string path = freshFile("selection.txt", c.content, c.age);
        EXPECT_EQ(app->takeHandoffFile(path), c.expected) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name << ": taken files are deleted";
    }
    EXPECT_EQ(app->takeHandoffFile(caches() + "/missing.txt"), std::nullopt);
}

// A capture file is read only when it is a regular file of at most 1 MiB: a link (to a secret file
// of the user's), a FIFO (which would hold the main thread until someone writes) or a larger file
// is named in the log and taken away unread; the panel opens without a selection.
TEST_F(QuickPanelTest, OnlyARegularCaptureFileOfAtMostAMebibyteIsRead) {
    const std::string path = caches() + "/selection.txt";
    const std::string secret = desktop.home() + "/secret.txt";
    writeFile(secret, "the user's secret");
    std::filesystem::create_symlink(secret, path);
    app->showPanel();
    EXPECT_TRUE(logHas("capture: selection.txt is a link — not read"));
    {
        FifoWatchdog fifo(path);
        ASSERT_TRUE(fifo.made());
        app->showPanel();
        EXPECT_FALSE(fifo.fired()) << "the panel waited for someone to write into the FIFO";
    }
    EXPECT_TRUE(logHas("capture: selection.txt is a FIFO — not read"));
    freshFile("selection.txt", std::string(kMaxPayloadBytes + 1, 'a'));
    app->showPanel();
    EXPECT_TRUE(logHas("capture: selection.txt holds more than 1048576 bytes — not read"));
    EXPECT_THAT(panel().loads(), ElementsAre(kBase, kBase, kBase));
    EXPECT_THAT(cachesContents(), IsEmpty());
    EXPECT_TRUE(std::filesystem::exists(secret));
    // At the bound the selection is taken.
    freshFile("selection.txt", std::string(kMaxPayloadBytes, 'a'));
    EXPECT_EQ(app->takeHandoffFile(path), std::string(kMaxPayloadBytes, 'a'));
}

TEST_F(QuickPanelTest, ThePressScreenIsTheOneHoldingTheHintElseThePointers) {
    desktop.setScreens({left(), right()});
    desktop.mouse = {1500, 0};
    struct Case {
        std::optional<std::string> hint;
        Point point;
        int screen;
    };
    const Case cases[] = {
        {"100.000000 200.000000", {100, 200}, 1},
        {"1500.000000 -50.500000", {1500, -50.5}, 2},
        {"\t7abc 8", {7, 8}, 1},
        {" 7 8", {1500, 0}, 2},  // three pieces
        {"abc 9", {0, 9}, 1},
        {"100", {1500, 0}, 2},
        {"100  200", {1500, 0}, 2},
        {"100 200 300", {1500, 0}, 2},
        {std::nullopt, {1500, 0}, 2},
    };
    for (const Case& c : cases) {
        if (c.hint) freshFile("screen.txt", *c.hint);
        auto screen = app->takePressScreen();
        ASSERT_TRUE(screen) << c.hint.value_or("(no file)");
        EXPECT_EQ(screen->id, c.screen) << c.hint.value_or("(no file)");
        const Rect& frame = c.screen == 1 ? left().frame : right().frame;
        EXPECT_EQ(log().back(), "panel screen: point " + StringFromPoint(c.point) + " -> " + StringFromRect(frame));
        EXPECT_FALSE(std::filesystem::exists(caches() + "/screen.txt"));
    }
    desktop.setScreens({});
    EXPECT_EQ(app->takePressScreen(), std::nullopt);
    EXPECT_EQ(log().back(), "panel screen: point {1500, 0} -> (no screens)");
}

// Where the session keeps the pointer to itself (Wayland), a capture process there leaves no hint:
// the panel goes to the screen of our own last window, not to wherever the pointer's stand-in is.
TEST_F(QuickPanelTest, WithoutAHintOrAPointerThePressScreenIsTheScreenOfOurLastWindow) {
    desktop.setScreens({left(), right()});
    desktop.mouse = {0, 0};
    desktop.platform().session.pointerLocation = false;
    desktop.asSim(app->library.libWindow.get())->userMove(makeRect(1500, 100, 800, 600));
    app->library.libWindow->makeKeyAndOrderFront();
    auto screen = app->takePressScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->id, 2);
    EXPECT_EQ(log().back(), "panel screen: point " + StringFromPoint({right().frame.midX(), right().frame.midY()}) +
                                " -> " + StringFromRect(right().frame));
    // A hint still counts.
    freshFile("screen.txt", "100.000000 200.000000");
    EXPECT_EQ(app->takePressScreen()->id, 1);
}

TEST_F(QuickPanelTest, ShowPanelTakesBothFilesOfACapture) {
    desktop.setScreens({left(), right()});
    freshFile("selection.txt", "from the capture");
    freshFile("screen.txt", "1500.000000 -50.000000");
    app->showPanel();
    EXPECT_THAT(panel().loads(), ElementsAre(std::string(kBase) + "/?add=from%20the%20capture"));
    EXPECT_EQ(panelWindow().frame(), makeRect(1660, -50, 560, 680));
    EXPECT_THAT(cachesContents(), IsEmpty());
}

TEST_F(QuickPanelTest, AStaleSelectionAtReopenIsDeletedAndThePanelOpensEmpty) {
    app->library.libWindow->orderOut();
    freshFile("selection.txt", "old words", 60);
    app->applicationShouldHandleReopen(false);
    EXPECT_TRUE(panelWindow().isVisible());
    EXPECT_THAT(panel().loads(), ElementsAre(kBase));
    EXPECT_FALSE(std::filesystem::exists(caches() + "/selection.txt"));
}

// --- Talk ------------------------------------------------------------------------------------------

TEST_F(QuickPanelTest, TalkRunsTheVoiceScriptOrBeeps) {
    const std::string project = desktop.home() + "/project";
    const std::string script = project + "/voice/Talk.command";
    desktop.settings.setString(settings::ProjectDir, project);

    app->hotkeyTalk();
    EXPECT_EQ(log().back(), "talk: nothing runnable at " + script + ", is the venv built?");
    EXPECT_EQ(desktop.app.beeps, 1);

    writeFile(script, "#!/bin/sh\n");
    ::chmod(script.c_str(), 0644);
    app->hotkeyTalk();
    EXPECT_EQ(desktop.app.beeps, 2) << "a file that may not be run";

    ::chmod(script.c_str(), 0755);
    app->hotkeyTalk();
    EXPECT_EQ(log().back(), "talk: opened " + script);
    EXPECT_THAT(desktop.workspace.openedURLs, ElementsAre(script));

    desktop.workspace.openURLFails = true;
    app->hotkeyTalk();
    EXPECT_EQ(log().back(), "talk: The talk script could not be started.");
    EXPECT_EQ(desktop.app.beeps, 2);

    desktop.workspace.openURLFails = false;
    desktop.settings.setString(settings::ProjectDir, "");
    // An installed bundle has no project folder of its own: nothing is run, not even from the
    // working folder.
    app->hotkeyTalk();
    EXPECT_EQ(log().back(), "talk: no project folder (the ProjectDir setting) to run voice/Talk.command from");
    EXPECT_EQ(desktop.app.beeps, 3);
    EXPECT_EQ(desktop.workspace.openedURLs.size(), 2u);
    // The program in its build folder has the source tree's reference site.
    desktop.platform().folders.bundle = desktop.home() + "/build";
    app->hotkeyTalk();
    EXPECT_EQ(log().back(), "talk: opened " + std::string(FOLVANE_SOURCE_DIR) + "/examples/site/voice/Talk.command")
        << "the built-in folder";
}

}  // namespace
}  // namespace folvane::testing
