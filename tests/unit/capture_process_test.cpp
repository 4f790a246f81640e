// The capture processes' two modes and the files they leave, in the simulated desktop.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/CaptureMain.h"
#include "support/CaptureFixture.h"

namespace folvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CaptureProcessTest : public ReaderInFront<SimTest> {
protected:
    int run(const char* flag) { return RunCaptureProcess(desktop.platform(), flag); }
    std::string file(const char* name) { return caches() + "/" + name; }
    static unsigned newFileMode() {
        mode_t mask = ::umask(0);
        ::umask(mask);
        return 0666u & ~unsigned(mask);
    }
};

TEST_F(CaptureProcessTest, SelectionModeLeavesThePointAndTheSelection) {
    // The window's centre is (128, 312.5): x 28 + 200/2, y 900 − (487.5 + 200/2).
    reader->focusedWindow->position = {28, 487.5};
    reader->focusedWindow->size = {200, 200};
    reader->selectedText = AXValue::ofString("héllo 😀\nline two");

    EXPECT_EQ(run("--capture-selection"), 0);
    EXPECT_EQ(readFile(file("screen.txt")), "128.000000 312.500000");
    EXPECT_EQ(readFile(file("selection.txt")), "héllo 😀\nline two");
    EXPECT_EQ(modeOf(file("selection.txt")), 0600u);
    EXPECT_THAT(log(), ElementsAre("capture: attention at {128, 312.5} from focused window",
                                   "capture: screen hint {128, 312.5} from attention",
                                   "capture: 17 chars from org.example.reader"));
    EXPECT_THAT(cachesContents(), ElementsAre("screen.txt", "selection.txt")) << "no temporary file is left";
}

TEST_F(CaptureProcessTest, SelectionModeWithNothingSelectedLeavesOnlyThePoint) {
    writeFile(file("selection.txt"), "an older selection");
    reader->selectedText = AXValue::ofString("");
    desktop.mouse = {-20.25, 3};
    reader->focusedWindow = nullptr;

    EXPECT_EQ(run("--capture-selection"), 0);
    EXPECT_EQ(readFile(file("screen.txt")), "-20.250000 3.000000");
    EXPECT_FALSE(std::filesystem::exists(file("selection.txt"))) << "the older selection was removed first";
    EXPECT_THAT(log(), ElementsAre("capture: attention at {-20.25, 3} from pointer",
                                   "capture: screen hint {-20.25, 3} from attention"));
}

// A capture process in a Wayland session: the frontmost application named (as the accessibility
// bus tells it) but none of its windows handed over by its process, no pointer, no screen, and the
// focused window's place not told. No screen hint is made up; the selection still comes.
TEST_F(CaptureProcessTest, SelectionModeWhereNoAttentionIsKnownLeavesNoScreenHint) {
    writeFile(file("screen.txt"), "1.000000 2.000000");
    desktop.platform().session = SessionAbilities{false, false, false, false};
    desktop.setScreens({});
    reader->focusedWindow->positionUntold = true;
    reader->selectedText = AXValue::ofString("the passage");

    EXPECT_EQ(run("--capture-selection"), 0);
    EXPECT_FALSE(std::filesystem::exists(file("screen.txt"))) << "the older hint was removed, none written";
    EXPECT_EQ(readFile(file("selection.txt")), "the passage");
    EXPECT_THAT(log(), ElementsAre("capture: attention not known: no screen of ours is known here (the focused "
                                   "window's position is not known in this session)",
                                   "capture: 11 chars from org.example.reader"));
}

TEST_F(CaptureProcessTest, SelectionModeTakesTheAttentionPointBeforeTheSelection) {
    desktop.accessibility.trusted = false;
    EXPECT_EQ(run("--capture-selection"), 0);
    ASSERT_EQ(log().size(), 3u);
    EXPECT_EQ(log()[1], "capture: screen hint {100, 100} from attention");
    EXPECT_EQ(log()[2], "capture: no Accessibility permission");
    EXPECT_TRUE(std::filesystem::exists(file("screen.txt")));
    EXPECT_FALSE(std::filesystem::exists(file("selection.txt")));
}

TEST_F(CaptureProcessTest, EitherModeDoesNothingWhileThisApplicationIsInFront) {
    for (const char* flag : {"--capture-selection", "--capture-quote"}) {
        for (const char* name : {"selection.txt", "screen.txt", "quote.txt"}) writeFile(file(name), "left over");
        desktop.frontmostPid = sim::SimDesktop::OwnPid;
        EXPECT_EQ(run(flag), 0) << flag;
        EXPECT_THAT(log(), IsEmpty()) << flag;
        EXPECT_THAT(desktop.notifications.posted, IsEmpty()) << flag;
        EXPECT_THAT(desktop.keyboard.presses, IsEmpty()) << flag;
        const std::vector<std::string> otherModes = std::string(flag) == "--capture-selection"
                                                        ? std::vector<std::string>{"quote.txt"}
                                                        : std::vector<std::string>{"screen.txt", "selection.txt"};
        EXPECT_EQ(cachesContents(), otherModes) << flag << ": only its own files are removed";
        std::filesystem::remove_all(caches());
    }
}

TEST_F(CaptureProcessTest, AnApplicationWithoutAnIdentifierIsNotThisOne) {
    reader->bundleIdentifier = "";
    EXPECT_EQ(run("--capture-quote"), 0);
    EXPECT_EQ(readFile(file("quote.txt")), "selected words");
    EXPECT_THAT(log(), ElementsAre("quote: 14 chars from ?"));
}

TEST_F(CaptureProcessTest, QuoteModeLeavesTheQuoteAndAnnouncesIt) {
    writeFile(file("screen.txt"), "1 2");
    EXPECT_EQ(run("--capture-quote"), 0);
    EXPECT_EQ(readFile(file("quote.txt")), "selected words");
    EXPECT_EQ(modeOf(file("quote.txt")), newFileMode());
    ASSERT_EQ(desktop.notifications.posted.size(), 1u);
    EXPECT_EQ(desktop.notifications.posted[0].name, "com.kestrin.folvanelibrary.quote");
    EXPECT_EQ(desktop.notifications.posted[0].object, std::nullopt);
    EXPECT_THAT(log(), ElementsAre("quote: 14 chars from org.example.reader")) << "no attention point is taken";
    EXPECT_EQ(readFile(file("screen.txt")), "1 2") << "another mode's files stay";
}

TEST_F(CaptureProcessTest, QuoteModeWithNothingSelectedSaysSo) {
    writeFile(file("quote.txt"), "an older quote");
    desktop.accessibility.trusted = false;
    EXPECT_EQ(run("--capture-quote"), 0);
    EXPECT_FALSE(std::filesystem::exists(file("quote.txt")));
    EXPECT_THAT(desktop.notifications.posted, IsEmpty());
    EXPECT_THAT(log(),
                ElementsAre("capture: no Accessibility permission", "quote: nothing selected in org.example.reader"));
}

TEST_F(CaptureProcessTest, AFileThatCannotBeWrittenIsIgnoredButStillLoggedAndAnnounced) {
    // The caches folder's place is taken by a file: nothing can be written there.
    std::filesystem::create_directories(std::filesystem::path(caches()).parent_path());
    writeFile(caches(), "not a folder");
    EXPECT_EQ(run("--capture-quote"), 0);
    EXPECT_EQ(desktop.notifications.posted.size(), 1u);
    EXPECT_THAT(log(), ElementsAre("quote: 14 chars from org.example.reader"));
}

TEST_F(CaptureProcessTest, TheScreenHintIsTheSameInEveryLocale) {
    EXPECT_EQ(FormatScreenHint({128, 312.5}), "128.000000 312.500000");
    EXPECT_EQ(FormatScreenHint({-0.0000004, 1e7}), "-0.000000 10000000.000000");
}

}  // namespace
}  // namespace folvane::testing
