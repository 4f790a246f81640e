// Reading the frontmost application's selection, the point of attention, the screen of a point
// and the focused document, in the simulated desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/Capture.h"
#include "support/CaptureFixture.h"

namespace folvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CaptureTest : public ReaderInFront<SimTest> {
protected:
    Platform& p() { return desktop.platform(); }
    std::string marker() { return caches() + "/asked-for-accessibility"; }
};

TEST_F(CaptureTest, UntrustedAsksForThePromptOnceAndLogsEveryTime) {
    desktop.accessibility.trusted = false;
    EXPECT_EQ(CaptureSelection(p()), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(marker()));
    EXPECT_EQ(readFile(marker()), "");
    EXPECT_EQ(CaptureSelection(p()), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(marker()));
    EXPECT_THAT(desktop.accessibility.promptOptions, ElementsAre(true, false));
    EXPECT_EQ(desktop.accessibility.prompts, 1);
    EXPECT_THAT(log(), ElementsAre("capture: no Accessibility permission", "capture: no Accessibility permission"));
    EXPECT_THAT(desktop.keyboard.presses, IsEmpty());
    EXPECT_THAT(cachesContents(), ElementsAre("asked-for-accessibility")) << "no temporary file is left";
}

TEST_F(CaptureTest, TrustedWithTheMarkerDoesNotAsk) {
    writeFile(marker(), "");
    EXPECT_EQ(CaptureSelection(p()), "selected words");
    EXPECT_THAT(desktop.accessibility.promptOptions, ElementsAre(false));
    EXPECT_THAT(log(), IsEmpty());
}

TEST_F(CaptureTest, AnAnswerOverAccessibilityIsBelievedAndOtherAnswersFallBackToCopying) {
    struct Case {
        const char* name;
        bool focusedElement;
        std::optional<AXValue> selected;
        std::optional<std::string> expected;
        bool keystroke;
    };
    const Case cases[] = {
        {"a string", true, AXValue::ofString("the passage"), "the passage", false},
        {"an empty string", true, AXValue::ofString(""), std::nullopt, false},
        {"another kind of value", true, AXValue::ofBoolean(true), "copied text", true},
        {"a failed read", true, std::nullopt, "copied text", true},
        {"no focused element", false, AXValue::ofString("unseen"), "copied text", true},
    };
    for (const Case& c : cases) {
        desktop.keyboard.presses.clear();
        desktop.pasteboard.writeItems(UsersClipboard());
        long before = desktop.pasteboard.changeCount();
        onlyTheCopyKeystrokeReaches("copied text");
        reader->hasFocusedElement = c.focusedElement;
        reader->selectedText = c.selected;

        EXPECT_EQ(CaptureSelection(p()), c.expected) << c.name;
        EXPECT_EQ(desktop.keyboard.presses.size(), c.keystroke ? 1u : 0u) << c.name;
        if (!c.keystroke) { EXPECT_EQ(desktop.pasteboard.changeCount(), before) << c.name << ": pasteboard untouched"; }
        desktop.pasteboard.clearContents();
    }
}

TEST_F(CaptureTest, TheCopyFallbackRestoresEveryItemAndType) {
    desktop.pasteboard.writeItems(UsersClipboard());
    onlyTheCopyKeystrokeReaches("from the copy", 0.05);
    double start = desktop.clock.sleptSeconds();

    EXPECT_EQ(CaptureSelection(p()), "from the copy");
    ASSERT_EQ(desktop.keyboard.presses.size(), 1u);
    EXPECT_EQ(desktop.keyboard.presses[0].key, "c");
    EXPECT_EQ(desktop.keyboard.presses[0].modifiers, unsigned(Modifier::Command)) << "no other modifier";
    EXPECT_EQ(desktop.pasteboard.items(), UsersClipboard());
    EXPECT_NEAR(desktop.clock.sleptSeconds() - start, 0.06, 1e-9) << "three polls until the change was seen";
}

TEST_F(CaptureTest, AnEmptyPasteboardIsLeftEmpty) {
    onlyTheCopyKeystrokeReaches("from the copy");
    EXPECT_EQ(CaptureSelection(p()), "from the copy");
    EXPECT_THAT(desktop.pasteboard.items(), IsEmpty());
    EXPECT_EQ(desktop.pasteboard.writes, 0);
}

TEST_F(CaptureTest, NoReactionWithinHalfASecondLeavesThePasteboardAlone) {
    desktop.pasteboard.writeItems(UsersClipboard());
    onlyTheCopyKeystrokeReaches(std::nullopt);
    long count = desktop.pasteboard.changeCount();
    double start = desktop.clock.sleptSeconds();

    EXPECT_EQ(CaptureSelection(p()), std::nullopt);
    EXPECT_NEAR(desktop.clock.sleptSeconds() - start, 0.5, 1e-9) << "25 polls of 0.02 s";
    EXPECT_EQ(desktop.pasteboard.changeCount(), count);
    EXPECT_EQ(desktop.pasteboard.items(), UsersClipboard());
}

TEST_F(CaptureTest, ACopyAfterTheWaitStaysOnThePasteboard) {
    desktop.pasteboard.writeItems(UsersClipboard());
    onlyTheCopyKeystrokeReaches("too late", 0.6);
    EXPECT_EQ(CaptureSelection(p()), std::nullopt);
    desktop.mainQueue.advance(1);
    EXPECT_EQ(desktop.pasteboard.plainText(), "too late");
}

TEST_F(CaptureTest, ACopyWithoutPlainTextGivesNothingAndRestores) {
    desktop.pasteboard.writeItems(UsersClipboard());
    reader->hasFocusedElement = false;
    reader->onKeyPress = [this](const std::string&, unsigned) {
        desktop.pasteboard.clearContents();
        desktop.pasteboard.writeItems({PasteboardItem{{{"image/png", Bytes{1, 2, 3}}}}});
    };
    EXPECT_EQ(CaptureSelection(p()), std::nullopt);
    EXPECT_EQ(desktop.pasteboard.items(), UsersClipboard());
}

TEST_F(CaptureTest, AttentionIsTheFocusedWindowsCentreElseThePointer) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Point expected;
        const char* from;
    };
    desktop.mouse = {7, 9};
    const Case cases[] = {
        // x 100 + 400/2; y 900 − (50 + 300/2)
        {"a focused window", [] {}, {300, 700}, "focused window"},
        {"zero width",
         [this] {
             reader->focusedWindow->size = {0, 300};
         },
         {7, 9},
         "pointer"},
        {"zero height",
         [this] {
             reader->focusedWindow->size = {400, 0};
         },
         {7, 9},
         "pointer"},
        {"no focused window", [this] { reader->focusedWindow = nullptr; }, {7, 9}, "pointer"},
        {"reads fail", [this] { reader->focusedWindow->readError = axerr::CannotComplete; }, {7, 9}, "pointer"},
        {"no element", [this] { reader->addressable = false; }, {7, 9}, "pointer"},
        {"nothing in front", [this] { desktop.frontmostPid = 0; }, {7, 9}, "pointer"},
        {"not trusted", [this] { desktop.accessibility.trusted = false; }, {7, 9}, "pointer"},
    };
    for (const Case& c : cases) {
        auto window = std::make_shared<sim::SimAXWindow>(*reader->windows[0]);
        reader->focusedWindow = window;
        reader->addressable = true;
        desktop.frontmostPid = reader->pid;
        desktop.accessibility.trusted = true;
        c.arrange();
        std::size_t lines = log().size();

        EXPECT_EQ(AttentionPoint(p()), c.expected) << c.name;
        ASSERT_EQ(log().size(), lines + 1) << c.name;
        EXPECT_EQ(log().back(), "capture: attention at " + StringFromPoint(c.expected) + " from " + c.from) << c.name;
    }
}

// A session that lets no program send keystrokes or learn the pointer's place (Wayland): the
// accessibility answer is still believed; without one nothing is typed into the application, and
// the attention falls back to the screen of our own windows.
TEST_F(CaptureTest, ASessionWithoutKeystrokesOrPointerReadsOnlyWhatIsExposed) {
    p().session.syntheticKeys = false;
    p().session.pointerLocation = false;
    reader->selectedText = AXValue::ofString("the passage");
    EXPECT_EQ(CaptureSelection(p()), "the passage");

    desktop.pasteboard.writeItems(UsersClipboard());
    const long before = desktop.pasteboard.changeCount();
    onlyTheCopyKeystrokeReaches("copied text");
    std::size_t lines = log().size();
    EXPECT_EQ(CaptureSelection(p()), std::nullopt);
    EXPECT_THAT(desktop.keyboard.presses, IsEmpty());
    EXPECT_EQ(desktop.pasteboard.changeCount(), before);
    ASSERT_EQ(log().size(), lines + 1);
    EXPECT_EQ(log().back(),
              "capture: no copy keystroke in this session: only a selection the application exposes can be read");

    // The focused window still counts where the session tells it.
    EXPECT_EQ(AttentionPoint(p()), (Point{300, 700}));
    reader->focusedWindow = nullptr;
    desktop.mouse = {7, 9};
    EXPECT_EQ(AttentionPoint(p()), (Point{720, 450}));
    EXPECT_EQ(log().back(), "capture: attention at {720, 450} from the screen of our last window");
}

// A session that keeps the pointer to itself and shows no program the others' windows (Wayland),
// whether or not it names the frontmost application: the application the accessibility interface
// says has the focus tells its window's place only where it knows it (a client through XWayland);
// a native client's window has a size and no place, and the screen of our own last window stands
// in, saying why. A capture process there knows no screen at all and makes up no point.
TEST_F(CaptureTest, WithoutOtherWindowsTheFocusedApplicationsWindowCountsWhereItsPlaceIsKnown) {
    p().session.pointerLocation = false;
    p().session.otherWindows = false;
    desktop.mouse = {7, 9};
    const std::string ours = "the screen of our last window";
    const std::string untold = " (the focused window's position is not known in this session)";
    const Screen only{1, makeRect(0, 0, 1440, 900), makeRect(0, 0, 1440, 875)};
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<Point> expected;
        std::string line;
    };
    const Case cases[] = {
        {"a window whose place is known", [] {}, Point{300, 700}, "attention at {300, 700} from focused window"},
        {"a window without a place", [this] { reader->focusedWindow->positionUntold = true; }, Point{720, 450},
         "attention at {720, 450} from " + ours + untold},
        {"no focused window", [this] { reader->focusedWindow = nullptr; }, Point{720, 450},
         "attention at {720, 450} from " + ours},
        {"no application with the focus", [this] { desktop.frontmostPid = 0; }, Point{720, 450},
         "attention at {720, 450} from " + ours},
        {"no screen known, a window without a place",
         [this] {
             desktop.setScreens({});
             reader->focusedWindow->positionUntold = true;
         },
         std::nullopt, "attention not known: no screen of ours is known here" + untold},
        {"no screen known, a window with a place", [this] { desktop.setScreens({}); }, std::nullopt,
         "attention not known: no screen of ours is known here"},
    };
    for (bool namesFrontmost : {false, true}) {
        desktop.namesFrontmost = namesFrontmost;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (namesFrontmost ? ", the frontmost named" : ", none named"));
            desktop.setScreens({only});
            reader->focusedWindow = std::make_shared<sim::SimAXWindow>(*reader->windows[0]);
            desktop.frontmostPid = reader->pid;
            c.arrange();
            std::size_t lines = log().size();

            EXPECT_EQ(KnownAttentionPoint(p()), c.expected);
            ASSERT_EQ(log().size(), lines + 1);
            EXPECT_EQ(log().back(), "capture: " + c.line);
        }
    }
    // Where a point must be given, the pointer as the session reports it, said as such.
    EXPECT_EQ(AttentionPoint(p()), (Point{7, 9}));
    EXPECT_EQ(log().back(), "capture: attention at {7, 9} from pointer");
}

TEST_F(CaptureTest, AttentionConvertsFromTheTopOfThePrimaryScreen) {
    // The primary screen is the first in the list, whatever its place among the others.
    desktop.setScreens({Screen{1, makeRect(0, 0, 1000, 600), makeRect(0, 0, 1000, 575)},
                        Screen{2, makeRect(1000, 0, 1000, 1200), makeRect(1000, 0, 1000, 1200)}});
    reader->focusedWindow->position = {1200.5, 100};
    reader->focusedWindow->size = {301, 200};
    EXPECT_EQ(AttentionPoint(p()), (Point{1351, 400}));
    EXPECT_EQ(log().back(), "capture: attention at {1351, 400} from focused window");
}

TEST_F(CaptureTest, ScreenOfAPointContainsElseNearest) {
    const Screen left{1, makeRect(0, 0, 1000, 800), makeRect(0, 0, 1000, 775)};
    const Screen right{2, makeRect(1000, 0, 1000, 800), makeRect(1000, 0, 1000, 800)};
    const Screen far{3, makeRect(1200, 0, 1000, 800), makeRect(1200, 0, 1000, 800)};
    const Screen above{4, makeRect(0, 800, 1000, 800), makeRect(0, 800, 1000, 800)};
    struct Case {
        const char* name;
        std::vector<Screen> screens;
        Point point;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"inside the first", {left, right}, {10, 10}, 1},
        {"on the boundary x", {left, right}, {1000, 100}, 2},
        {"just left of the boundary", {left, right}, {999.999, 100}, 1},
        {"on the bottom-left corner", {left, right}, {0, 0}, 1},
        {"on the top edge", {left, above}, {500, 800}, 4},
        {"in the gap, equally far", {left, far}, {1100, 100}, 1},
        {"in the gap, equally far, other order", {far, left}, {1100, 100}, 3},
        {"in the gap, nearer the second", {left, far}, {1150, 100}, 3},
        {"below and left of everything", {right, left}, {-50, -50}, 1},
        {"far above, nearest by both axes", {left, far}, {2300, 5000}, 3},
        {"no screens", {}, {0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        desktop.setScreens(c.screens);
        auto screen = ScreenContainingPoint(p(), c.point);
        EXPECT_EQ(screen ? std::optional(screen->id) : std::nullopt, c.expected) << c.name;
    }
}

TEST_F(CaptureTest, TheFocusedDocumentIsTheDecodedPathOfItsAddress) {
    struct Case {
        std::optional<std::string> document;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"file:///home/u/My%20Paper.pdf", "/home/u/My Paper.pdf"},
        {"file:///home/u/%E2%80%94%20dash.pdf", "/home/u/— dash.pdf"},
        {"file://localhost/home/u/ab_12.pdf", "/home/u/ab_12.pdf"},
        {"/home/u/plain.pdf", "/home/u/plain.pdf"},
        {"/home/u/with space.pdf", "/home/u/with space.pdf"},  // not an address: unchanged
        {"file:///home/u/bad%zzescape.pdf", "file:///home/u/bad%zzescape.pdf"},
        {"file:///home/u/é.pdf", "file:///home/u/é.pdf"},
        {"https://example.org", "https://example.org"},  // an address without a path
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        reader->focusedWindow->document = c.document;
        EXPECT_EQ(FocusedDocumentPath(p()), c.expected) << c.document.value_or("(none)");
    }
}

// Where no program is shown the others' windows (Wayland), the document is that of the window the
// focused application reports, named frontmost or not.
TEST_F(CaptureTest, WithoutOtherWindowsTheDocumentIsTheFocusedApplicationsWindows) {
    p().session.otherWindows = false;
    reader->focusedWindow->document = "file:///home/u/My%20Paper.pdf";
    for (bool namesFrontmost : {false, true}) {
        desktop.namesFrontmost = namesFrontmost;
        EXPECT_EQ(FocusedDocumentPath(p()), "/home/u/My Paper.pdf") << namesFrontmost;
    }
    desktop.frontmostPid = 0;
    EXPECT_EQ(FocusedDocumentPath(p()), std::nullopt) << "no application has the focus";
}

TEST_F(CaptureTest, NoDocumentWithoutAFocusedWindowOrTrust) {
    reader->focusedWindow->document = "file:///home/u/a.pdf";
    desktop.accessibility.trusted = false;
    EXPECT_EQ(FocusedDocumentPath(p()), std::nullopt);
    desktop.accessibility.trusted = true;
    reader->focusedWindow = nullptr;
    EXPECT_EQ(FocusedDocumentPath(p()), std::nullopt);
    desktop.frontmostPid = 0;
    EXPECT_EQ(FocusedDocumentPath(p()), std::nullopt);
    EXPECT_THAT(log(), IsEmpty());
}

}  // namespace
}  // namespace folvane::testing
