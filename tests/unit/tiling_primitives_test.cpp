// The window primitives over other applications' windows: finding the window of a file, counting
// standard windows, setting frames in accessibility coordinates, the drift rule and the window list.
#include "tests/support/AppFixture.h"
#include "tiling/WindowPrimitives.h"

namespace folvane::testing {
namespace {

using sim::SimApp;
using sim::SimAXWindow;

std::shared_ptr<SimAXWindow> win(std::optional<std::string> title, std::optional<std::string> document = {}) {
    auto w = std::make_shared<SimAXWindow>();
    w->title = std::move(title);
    w->document = std::move(document);
    return w;
}

class PrimitivesTest : public SimTest {
protected:
    Platform& p() { return desktop.platform(); }
    std::shared_ptr<SimApp> app(std::vector<std::shared_ptr<SimAXWindow>> windows) {
        SimApp a;
        a.bundleIdentifier = "com.apple.Preview";
        a.windows = std::move(windows);
        return desktop.addApp(std::move(a));
    }
    // Which of the windows the file finds: its index, or -1 for none.
    int found(const std::shared_ptr<SimApp>& a, const std::string& file) {
        AXRef w = CopyWindowForFile(p(), a->pid, file);
        if (!w) return -1;
        for (std::size_t i = 0; i < a->windows.size(); ++i) {
            w->performAction(ax::Raise);
            if (!a->windows[i]->changes.empty()) return int(i);
        }
        return -2;
    }
};

TEST_F(PrimitivesTest, FindsTheWindowOfAFileByDocumentThenByTitle) {
    struct Case {
        const char* name;
        std::optional<std::string> title, document;
        bool matches;
    } cases[] = {
        {"same document", "whatever", "file:///home/u/papers/paper.pdf", true},
        {"a document path without scheme", "whatever", "/home/u/papers/paper.pdf", true},
        {"document with . and ..", "whatever", "file:///home/u/other/../papers/./paper.pdf", true},
        {"escaped space in the document", "whatever", "file:///home/u/papers/my%20paper.pdf", false},
        {"title is the file name", "paper.pdf", std::nullopt, true},
        {"title begins with the stem", "paper — Page 3 of 12", std::nullopt, true},
        {"title in another case", "Paper.pdf", std::nullopt, false},
        {"title before the stem", "my paper.pdf", std::nullopt, false},
        {"another document, another title", "notes.pdf", "file:///home/u/papers/notes.pdf", false},
        {"nothing readable", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto a = app({win(c.title, c.document)});
        EXPECT_EQ(found(a, "/home/u/papers/paper.pdf"), c.matches ? 0 : -1) << c.name;
    }
    auto spaced = app({win("x", "file:///home/u/papers/my%20paper.pdf")});
    EXPECT_EQ(found(spaced, "/home/u/papers/my paper.pdf"), 0) << "escapes are decoded";
    auto dotted = app({win("x", "file:///home/u/papers/paper.pdf")});
    EXPECT_EQ(found(dotted, "/home/u/papers/../papers/paper.pdf"), 0) << "the wanted path is standardised too";
}

TEST_F(PrimitivesTest, BothTestsAreMadeOnAWindowBeforeTheNextIsLookedAt) {
    auto a = app({win("notes.pdf", "file:///p/notes.pdf"), win("paper (2 pages)"), win("x", "file:///p/paper.pdf")});
    EXPECT_EQ(found(a, "/p/paper.pdf"), 1);
}

TEST_F(PrimitivesTest, WindowsThatCannotBeReadFindNothingAndCountNothing) {
    auto failing = app({win("paper.pdf")});
    failing->windowsError = axerr::CannotComplete;
    auto unaddressable = app({win("paper.pdf")});
    unaddressable->addressable = false;
    for (const auto& a : {failing, unaddressable}) {
        EXPECT_FALSE(CopyWindowForFile(p(), a->pid, "/p/paper.pdf"));
        EXPECT_EQ(StandardWindowCount(p(), a->pid), 0);
    }
    EXPECT_FALSE(CopyWindowForFile(p(), 9999, "/p/paper.pdf")) << "no such process";
    desktop.accessibility.trusted = false;
    auto a = app({win("paper.pdf")});
    EXPECT_FALSE(CopyWindowForFile(p(), a->pid, "/p/paper.pdf"));
    EXPECT_EQ(StandardWindowCount(p(), a->pid), 0);
}

TEST_F(PrimitivesTest, CountsOnlyStandardWindows) {
    auto dialog = win("Print");
    dialog->subrole = "AXDialog";
    auto unknown = win("?");
    unknown->subrole.reset();
    auto a = app({win("one"), dialog, win("two"), unknown});
    EXPECT_EQ(StandardWindowCount(p(), a->pid), 2);
}

TEST_F(PrimitivesTest, SetsPositionSizeAndPositionAgainInAccessibilityCoordinates) {
    // Two screens: the primary defines the accessibility origin, whatever screen the target is on.
    desktop.setScreens({Screen{1, makeRect(0, 0, 1440, 900), makeRect(0, 0, 1440, 875)},
                        Screen{2, makeRect(1440, -200, 1920, 1200), makeRect(1440, -200, 1920, 1200)}});
    struct Case {
        Rect target;
        std::vector<std::string> changes;
    } cases[] = {
        // Left edge at 0, top edge 25 below the top of the primary screen: 0,25 whatever the height.
        {makeRect(0, 100, 700, 775), {"position 0,25", "size 700x775", "position 0,25"}},
        {makeRect(0, 500, 300, 375), {"position 0,25", "size 300x375", "position 0,25"}},
        {makeRect(1500, -100, 800, 600), {"position 1500,400", "size 800x600", "position 1500,400"}},
    };
    for (const auto& c : cases) {
        auto w = win("paper.pdf");
        auto a = app({w});
        AXRef element = CopyWindowForFile(p(), a->pid, "/paper.pdf");
        ASSERT_TRUE(element);
        EXPECT_TRUE(SetAXWindowFrame(p(), *element, c.target));
        EXPECT_EQ(w->changes, c.changes) << StringFromRect(c.target);
    }
}

TEST_F(PrimitivesTest, AFrameIsAcceptedOnlyWhenPositionAndSizeBothAre) {
    struct Case {
        bool refusesPosition, refusesSize, accepted;
    } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    for (const auto& c : cases) {
        auto w = win("paper.pdf");
        w->refusesPosition = c.refusesPosition;
        w->refusesSize = c.refusesSize;
        auto a = app({w});
        AXRef element = CopyWindowForFile(p(), a->pid, "/paper.pdf");
        EXPECT_EQ(SetAXWindowFrame(p(), *element, makeRect(0, 0, 100, 100)), c.accepted);
    }
}

TEST_F(PrimitivesTest, PutsADriftedWindowBackOnlyBeyondTwoPoints) {
    const Rect target = makeRect(0, 0, 720, 875);  // accessibility 0,25 720x875
    struct Case {
        const char* name;
        Point position;
        Size size;
        bool checkSize;
        bool putBack;
    } cases[] = {
        {"in place", {0, 25}, {720, 875}, false, false},
        {"1.5 points off", {1.5, 26.5}, {720, 875}, false, false},
        {"exactly 2 points off", {2, 23}, {720, 875}, true, false},
        {"3 points off in x", {3, 25}, {720, 875}, false, true},
        {"3 points off in y", {0, 22}, {720, 875}, false, true},
        {"half as wide, size not checked", {0, 25}, {360, 875}, false, false},
        {"half as wide, size checked", {0, 25}, {360, 875}, true, true},
        {"2.5 points lower, size checked", {0, 25}, {720, 872.5}, true, true},
    };
    for (const auto& c : cases) {
        auto w = win("paper.pdf");
        w->position = c.position;
        w->size = c.size;
        auto a = app({w});
        ReassertWindowFrame(p(), a->pid, "/p/paper.pdf", c.checkSize, "split", target);
        if (c.putBack) {
            EXPECT_EQ(w->changes, (std::vector<std::string>{"position 0,25", "size 720x875", "position 0,25"}))
                << c.name;
            char line[128];
            std::snprintf(line, sizeof line, "split: the window drifted to %.0f,%.0f %.0fx%.0f — put it back",
                          c.position.x, c.position.y, c.size.width, c.size.height);
            EXPECT_TRUE(logHas(line)) << c.name;
        } else {
            EXPECT_TRUE(w->changes.empty()) << c.name;
        }
    }
    EXPECT_EQ(log().size(), 4u) << "one line for each window put back";
}

TEST_F(PrimitivesTest, WithoutAWindowForTheFileNothingIsPutBack) {
    auto w = win("notes.pdf");
    w->position = {300, 300};
    auto a = app({w});
    ReassertWindowFrame(p(), a->pid, "/p/paper.pdf", true, "ask", makeRect(0, 0, 720, 875));
    EXPECT_TRUE(w->changes.empty());
    EXPECT_TRUE(log().empty());
}

TEST_F(PrimitivesTest, LogsTheWindowListOrWhyThereIsNone) {
    auto a = app({win("paper.pdf", "file:///p/paper.pdf"), win(std::nullopt)});
    LogWindowTitles(p(), a->pid, "split");
    EXPECT_EQ(log(), (std::vector<std::string>{"split:   pid " + std::to_string(a->pid) + " has 2 window(s)",
                                               "split:   [0] title=paper.pdf doc=file:///p/paper.pdf",
                                               "split:   [1] title=(none) doc=(none)"}));

    auto failing = app({});
    failing->windowsError = axerr::CannotComplete;
    LogWindowTitles(p(), failing->pid, "ask");
    EXPECT_TRUE(logHas("ask:   AXWindows on pid " + std::to_string(failing->pid) + " failed, AXError -25204"));
    LogWindowTitles(p(), 9999, "place");
    EXPECT_TRUE(logHas("place:   could not address pid 9999"));
    desktop.accessibility.trusted = false;
    LogWindowTitles(p(), a->pid, "ask split");
    EXPECT_TRUE(logHas("ask split:   AXWindows on pid " + std::to_string(a->pid) + " failed, AXError -25211"));
}

}  // namespace
}  // namespace folvane::testing
