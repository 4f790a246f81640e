// Asking the desktop application: the paper's window on the left half of the attention's screen,
// the free half as fractions of the whole screen, the hold checks, and the payload posted.
#include <sys/stat.h>

#include "tests/support/CaptureFixture.h"
#include "tests/support/TestPdf.h"

namespace folvane::testing {
namespace {

using sim::SimAXWindow;

constexpr const char* kAsk = "nl.kestrin.folvanedesktop.ask";

class AskTest : public ReaderInFront<AppTest> {
protected:
    void SetUp() override {
        AppTest::SetUp();
        paper = reader->windows[0];
        paper->document = "file:///home/u/papers/paper.pdf";
    }
    void ask() {
        desktop.app.pressHotKey("c", unsigned(Modifier::Option));
        desktop.mainQueue.runUntilIdle();
    }
    std::vector<Json> payloads() const {
        std::vector<Json> out;
        for (const auto& n : desktop.notifications.posted)
            if (n.name == kAsk) out.push_back(n.object ? Json::parse(*n.object) : Json());
        return out;
    }
    std::string pid() const { return std::to_string(reader->pid); }
    std::shared_ptr<SimAXWindow> paper;
};

TEST_F(AskTest, APdfInFrontIsTiledLeftAndTheDesktopIsAskedWithTheFreeHalf) {
    ask();
    // The reader's focused window is at accessibility 100,50 400x300: its centre is 300,700.
    ASSERT_EQ(payloads().size(), 1u);
    EXPECT_EQ(payloads()[0], Json({{"path", "/home/u/papers/paper.pdf"},
                                   {"title", "paper.pdf"},
                                   {"quote", "selected words"},
                                   {"page", 0},
                                   {"x", 300},
                                   {"y", 700},
                                   {"splitX", 0.5},
                                   {"splitW", 0.5}}));
    EXPECT_EQ(paper->changes, (std::vector<std::string>{"position 0,25", "size 720x875", "position 0,25", "AXRaise"}));
    EXPECT_TRUE(logHas("ask: paper=placed raise=ok fullscreen=no, free half {{720, 0}, {720, 875}}"));
    EXPECT_TRUE(logHas("ask: paper.pdf, 14 chars quoted, to the desktop (split 0.500+0.500)"));
}

TEST_F(AskTest, TheHalvesComeFromTheVisibleFrameAndTheFractionsFromTheWholeScreen) {
    struct Case {
        const char* name;
        std::vector<Screen> screens;
        Point windowAt;  // accessibility position of the 400 × 300 reader window
        std::vector<std::string> changes;
        std::string freeHalf, split;
    } cases[] = {
        {"dock on the left",
         {Screen{1, makeRect(0, 0, 900, 700), makeRect(50, 0, 850, 675)}},
         {100, 50},
         {"position 50,25", "size 425x675", "position 50,25"},
         "{{475, 0}, {425, 675}}",
         "(split 0.528+0.472)"},
        {"a second screen to the right",
         {Screen{1, makeRect(0, 0, 900, 700), makeRect(0, 0, 900, 675)},
          Screen{2, makeRect(900, 0, 600, 700), makeRect(900, 0, 600, 700)}},
         {1000, 100},
         {"position 900,0", "size 300x700", "position 900,0"},
         "{{1200, 0}, {300, 700}}",
         "(split 0.500+0.500)"},
    };
    for (const auto& c : cases) {
        desktop.setScreens(c.screens);
        paper->position = c.windowAt;
        paper->changes.clear();
        ask();
        EXPECT_EQ(std::vector<std::string>(paper->changes.begin(), paper->changes.begin() + 3), c.changes) << c.name;
        EXPECT_TRUE(logHas("ask: paper=placed raise=ok fullscreen=no, free half " + c.freeHalf)) << c.name;
        EXPECT_TRUE(logHas("ask: paper.pdf, 14 chars quoted, to the desktop " + c.split)) << c.name;
    }
}

TEST_F(AskTest, OnlyAPdfInFrontIsAskedAbout) {
    struct Case {
        std::optional<std::string> document;
        bool asked;
        std::string line;
    } cases[] = {
        {"file:///home/u/Paper.PDF", true, "ask: Paper.PDF, 14 chars quoted, to the desktop (split 0.500+0.500)"},
        {"file:///home/u/notes.txt", false, "ask: the front window is not a pdf (/home/u/notes.txt)"},
        {"file:///home/u/pdf", false, "ask: the front window is not a pdf (/home/u/pdf)"},
        {std::nullopt, false, "ask: the front window is not a pdf (no document)"},
    };
    std::size_t asked = 0;
    for (const auto& c : cases) {
        paper->document = c.document;
        ask();
        if (c.asked) ++asked;
        EXPECT_EQ(payloads().size(), asked) << c.line;
        EXPECT_TRUE(logHas(c.line)) << c.line;
    }
}

TEST_F(AskTest, NothingSelectedAsksWithAnEmptyQuote) {
    reader->selectedText = AXValue::ofString("");
    ask();
    ASSERT_EQ(payloads().size(), 1u);
    EXPECT_EQ(payloads()[0]["quote"], "");
    EXPECT_EQ(payloads()[0]["page"], 0);
    EXPECT_TRUE(logHas("ask: paper.pdf, 0 chars quoted, to the desktop (split 0.500+0.500)"));
}

TEST_F(AskTest, ThePayloadCarriesThePageOfTheQuote) {
    const std::string pdf = desktop.home() + "/papers/paper.pdf";
    std::filesystem::create_directories(desktop.home() + "/papers");
    WriteTestPdf(pdf, {{"An opening page."}, {"Nothing here either."}, {"The selected words are on this page."}});
    paper->document = "file://" + pdf;
    ask();
    reader->selectedText = AXValue::ofString("words that are nowhere");
    ask();
    ASSERT_EQ(payloads().size(), 2u);
    EXPECT_EQ(payloads()[0]["page"], 3);
    EXPECT_EQ(payloads()[1]["page"], 0);
}

TEST_F(AskTest, AFullScreenPaperIsAskedToLeaveAndHeldForSixteenChecks) {
    paper->fullScreen = true;
    ask();
    EXPECT_FALSE(paper->fullScreen);
    EXPECT_TRUE(logHas("ask: the paper was full screen, asked it to leave: ok"));
    EXPECT_TRUE(logHas("ask: paper=placed raise=ok fullscreen=left, free half {{720, 0}, {720, 875}}"));
    // Leaving full screen puts the window back where it was before; the checks put it on its half.
    desktop.at(desktop.mainQueue.elapsed() + 4.6, [&] {
        paper->position = {100, 50};
        paper->size = {400, 300};
    });
    desktop.mainQueue.advance(4.85);
    EXPECT_TRUE(logHas("ask: the window drifted to 100,50 400x300 — put it back"));
    EXPECT_EQ(paper->position, (Point{0, 25}));
    paper->position = {100, 50};
    desktop.mainQueue.advance(2);
    EXPECT_EQ(paper->position, (Point{100, 50})) << "no seventeenth check";
}

TEST_F(AskTest, AWindowAskedFourTimesPutsBackAResizeToo) {
    ask();
    paper->size = {300, 300};
    desktop.mainQueue.advance(0.35);
    EXPECT_TRUE(logHas("ask: the window drifted to 0,25 300x300 — put it back"));
    EXPECT_EQ(paper->size, (Size{720, 875}));
    desktop.mainQueue.advance(0.9);  // past the fourth check at 1.2 s
    paper->size = {300, 300};
    desktop.mainQueue.advance(2);
    EXPECT_EQ(paper->size, (Size{300, 300}));
}

TEST_F(AskTest, AWindowThatRefusesItsFrameReportsNoSplitUnlessItLeftFullScreen) {
    paper->refusesSize = true;
    ask();
    EXPECT_TRUE(logHas("ask: paper=REFUSED raise=ok fullscreen=no, free half {{720, 0}, {720, 875}}"));
    EXPECT_EQ(payloads().back()["splitW"], 0);
    paper->fullScreen = true;
    ask();
    EXPECT_TRUE(logHas("ask: paper=REFUSED raise=ok fullscreen=left, free half {{720, 0}, {720, 875}}"));
    EXPECT_EQ(payloads().back()["splitW"], 0.5);
}

TEST_F(AskTest, WithoutTheFilesWindowTheScreenIsLeftAloneAndTheAskStillGoes) {
    reader->windows.clear();  // the focused window is not among the windows the reader lists
    ask();
    EXPECT_TRUE(logHas("ask: pid " + pid() + " has no window showing paper.pdf, leaving the screen alone"));
    EXPECT_TRUE(logHas("ask:   pid " + pid() + " has 0 window(s)"));
    ASSERT_EQ(payloads().size(), 1u);
    EXPECT_EQ(payloads()[0]["splitX"], 0);
    EXPECT_EQ(payloads()[0]["splitW"], 0);
    desktop.setScreens({});
    app->askDesktopWith(std::string("q"), "/home/u/papers/paper.pdf", reader->pid, Point{1, 1});
    EXPECT_TRUE(logHas("ask: no front app or no screen to split, leaving the screen alone"));
    app->askDesktopWith(std::string("q"), "/home/u/papers/paper.pdf", 0, Point{1, 1});
    EXPECT_EQ(payloads().size(), 3u);
}

// The tile route: another process asks for a PDF beside the desktop application.
class TileAskTest : public AskTest {
protected:
    void SetUp() override {
        AskTest::SetUp();
        sim::SimApp a;
        a.bundleIdentifier = "com.apple.Preview";
        preview = desktop.addApp(std::move(a));
        desktop.workspace.openWith = [this](const std::vector<std::string>&, const std::string&) { return preview; };
        shown = std::make_shared<SimAXWindow>();
        shown->title = "ab_12.pdf";
        shown->position = {300, 300};
        paper = desktop.home() + "/ab_12.pdf";
        writeFile(paper, "%PDF-1.4\n%%EOF\n");
    }
    void tile(const std::string& path) {
        desktop.notifications.post("com.kestrin.folvanelibrary.tile", path);
        desktop.mainQueue.runUntilIdle();
    }
    std::shared_ptr<sim::SimApp> preview;
    std::shared_ptr<SimAXWindow> shown;
    std::string paper;  // a file the request names
};

TEST_F(TileAskTest, PreviewsWindowFoundAtTheFifthLookIsTiledAndAskedAboutWithAnEmptyQuote) {
    tile(paper);
    EXPECT_TRUE(logHas("tile note: " + paper));
    EXPECT_TRUE(logHas("ask split: looking for pid " + std::to_string(preview->pid) + " showing " + paper));
    desktop.at(desktop.mainQueue.elapsed() + 0.35, [&] { preview->windows = {shown}; });
    desktop.mainQueue.advance(0.45);
    ASSERT_EQ(payloads().size(), 1u);
    // The attention point was taken before Preview opened: the reader's window centre.
    EXPECT_EQ(payloads()[0], Json({{"path", paper},
                                   {"title", "ab_12.pdf"},
                                   {"quote", ""},
                                   {"page", 0},
                                   {"x", 300},
                                   {"y", 700},
                                   {"splitX", 0.5},
                                   {"splitW", 0.5}}));
    EXPECT_EQ(shown->position, (Point{0, 25}));
}

// Only an existing file is tiled: any other string another process posts (an address, an option,
// a folder, a FIFO, a path with a NUL in it) is not handed to the launcher.
TEST_F(TileAskTest, OnlyAnExistingRegularFileIsTiled) {
    int opens = 0;
    desktop.workspace.openWith = [&](const std::vector<std::string>&, const std::string&) {
        ++opens;
        return preview;
    };
    const std::string fifo = desktop.home() + "/fifo.pdf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = desktop.home() + "/missing.pdf";
    const std::string cut = paper + std::string("\0", 1) + "x";
    for (const std::string& object :
         {missing, desktop.home(), fifo, std::string("https://evil.example.net/x.pdf"), std::string("--help"), cut}) {
        tile(object);
        EXPECT_TRUE(logHas("tile note: no file at " + FormatLogMessage("%@", Outside(object)))) << object;
        EXPECT_FALSE(logHas("tile note: " + FormatLogMessage("%@", Outside(object)))) << object;
    }
    EXPECT_EQ(opens, 0);
    tile(paper);
    EXPECT_EQ(opens, 1);
}

TEST_F(TileAskTest, GivesUpAfterAttemptHundredAndPostsNothing) {
    tile(paper);
    desktop.mainQueue.advance(9.95);
    EXPECT_FALSE(logHas("ask split: gave up waiting for Preview's window for ab_12.pdf"));
    desktop.mainQueue.advance(0.1);
    EXPECT_TRUE(logHas("ask split: gave up waiting for Preview's window for ab_12.pdf"));
    EXPECT_TRUE(logHas("ask split:   pid " + std::to_string(preview->pid) + " has 0 window(s)"));
    EXPECT_TRUE(payloads().empty());
}

TEST_F(TileAskTest, NoPreviewOrAFailedOpenEndsTheTile) {
    desktop.workspace.applications.erase("com.apple.Preview");
    tile(paper);
    EXPECT_TRUE(logHas("ask split: Preview not installed?"));
    desktop.workspace.applications.insert("com.apple.Preview");
    desktop.workspace.openError = "No such file.";
    tile(paper);
    EXPECT_TRUE(logHas("ask split: open failed: No such file."));
    EXPECT_TRUE(payloads().empty());
}

}  // namespace
}  // namespace folvane::testing
