// Quotes for a friend: the page of a passage in a PDF the test makes, and the quote from a
// library PDF in front to the library page, in the simulated desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/Url.h"
#include "capture/FriendQuote.h"
#include "support/CaptureFixture.h"
#include "support/TestPdf.h"

namespace folvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kEighty = "The committee found that the measured effect persists across all seven cohorts!!";
const std::string kNotALibraryPdf =
    "Quotes are sent from a library PDF, the front window isn't one. Open the paper's PDF from the library first.";

class PageOfQuoteTest : public SimTest {
protected:
    PageOfQuoteTest() {
        pdf = desktop.home() + "/paper.pdf";
        std::vector<std::vector<std::string>> pages(10, std::vector<std::string>{"Filler text of an ordinary page."});
        pages[1] = {"Introduction", kEighty, "and then the line goes on differently."};
        pages[2] = {"A phrase seen twice: quantum gravity waves."};
        pages[8] = {"Again: Quantum Gravity Waves, in capitals."};
        pages[9] = {"short", "abcdefg", "abcdefgh"};
        WriteTestPdf(pdf, pages);
    }
    std::string pdf;
};

TEST_F(PageOfQuoteTest, TheLongestLineCutTo80UnitsFindsItsFirstPage) {
    ASSERT_EQ(kEighty.size(), 80u);
    const std::string longLine = kEighty + " and forty characters the PDF never shows";
    ASSERT_GT(longLine.size(), 120u - 1);
    struct Case {
        const char* name;
        std::string quote;
        std::int64_t page;
    };
    const Case cases[] = {
        {"two lines, the longer cut to 80", "Introduction\n" + longLine, 2},
        {"the first of two pages", "quantum gravity waves", 3},
        {"case differs", "QUANTUM GRAVITY WAVES, IN CAPITALS", 9},
        {"longest line of 7", "abcdefg\nshort", 0},
        {"longest line of 8", "abcdefgh\nshort", 10},
        {"lines split at CR and U+2028", "x\rquantum gravity\xE2\x80\xA8y", 3},
        {"not in the document", "a sentence nobody wrote down", 0},
        {"empty quote", "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(PageOfQuote(pdf, c.quote), c.page) << c.name;
}

TEST_F(PageOfQuoteTest, ALongDocumentSearchedInPartsStillAnswersTheFirstPage) {
    const std::string longPdf = desktop.home() + "/long.pdf";
    std::vector<std::vector<std::string>> pages(200, std::vector<std::string>{"Filler text of an ordinary page."});
    for (int page : {40, 41, 77, 199}) pages[std::size_t(page - 1)] = {"Where the rare passage appears."};
    pages[1] = {"An early line of its own."};
    pages[198] = {"A late line of its own."};
    WriteTestPdf(longPdf, pages);
    EXPECT_EQ(PageOfQuote(longPdf, "the rare passage"), 40);
    EXPECT_EQ(PageOfQuote(longPdf, "an early line"), 2);
    EXPECT_EQ(PageOfQuote(longPdf, "a late line"), 199);
    EXPECT_EQ(PageOfQuote(longPdf, "nowhere in this document"), 0);
}

TEST_F(PageOfQuoteTest, AFileThatIsNotAReadablePdfHasNoPage) {
    writeFile(desktop.home() + "/not.pdf", "plain text, not a PDF");
    EXPECT_EQ(PageOfQuote(desktop.home() + "/not.pdf", "plain text, not a PDF"), 0);
    EXPECT_EQ(PageOfQuote(desktop.home() + "/missing.pdf", "quantum gravity waves"), 0);
    EXPECT_EQ(PageOfQuote("", "quantum gravity waves"), 0);
}

TEST(PaperIdOfFile, IsTheFileNameWithoutExtensionUnderscoresMadeSlashes) {
    EXPECT_EQ(PaperIdOfFile("/lib/demo/ab_12.pdf"), "ab/12");
    EXPECT_EQ(PaperIdOfFile("/lib/demo/sub/cd_3_4.pdf"), "cd/3/4");
    EXPECT_EQ(PaperIdOfFile("/lib/demo/v1.2_x.pdf"), "v1.2/x");
    EXPECT_EQ(PaperIdOfFile("/lib/demo/plain"), "plain");
}

class FriendQuoteTest : public ReaderInFront<AppTest> {
protected:
    void SetUp() override {
        AppTest::SetUp();
        hello(lib());
        folder = app->library.store->folder();
        library = folder + "/ab_12.pdf";
        std::filesystem::create_directories(folder);
        WriteTestPdf(library, {{"Nothing here."}, {"Nothing either."}, {"the selected words are on page three"}});
        showing(library);
        app->library.libWindow->orderOut();
        lib().clearRecords();
        firstLine = log().size();
        desktop.background.hold();
    }
    // The search's worker and then the main thread run what is left of the quote.
    void settle() {
        desktop.background.runHeld();
        desktop.mainQueue.runUntilIdle();
    }
    void showing(const std::optional<std::string>& path) {
        reader->focusedWindow->document = path ? std::optional("file://" + PathEscape(*path)) : std::nullopt;
    }
    std::vector<std::string> newLog() const {
        auto lines = log();
        return {lines.begin() + long(firstLine), lines.end()};
    }
    std::string folder, library;
    std::size_t firstLine = 0;
};

TEST_F(FriendQuoteTest, AQuoteFromALibraryPdfGoesToTheLibraryPageWithItsPage) {
    app->hotkeyFriendQuote();
    settle();
    EXPECT_THAT(newLog(), ElementsAre("friend-quote: 14 chars from ab/12 (page 3)"));
    EXPECT_TRUE(app->library.libWindow->isVisible());
    auto events = lib().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], Json({{"type", "friendQuote"}, {"id", "ab/12"}, {"text", "selected words"}, {"page", 3}}));
    EXPECT_TRUE(events[0]["page"].is_number_integer());
}

TEST_F(FriendQuoteTest, ThePdfIsSearchedOnAWorkerAndTheQuoteFollowsOnTheMainThread) {
    app->hotkeyFriendQuote();
    EXPECT_THAT(newLog(), IsEmpty());
    EXPECT_THAT(lib().events(), IsEmpty());
    ASSERT_EQ(desktop.background.heldCount(), 1u);
    desktop.background.runHeld();
    EXPECT_THAT(newLog(), IsEmpty()) << "the worker only searches";
    desktop.mainQueue.runUntilIdle();
    EXPECT_THAT(newLog(), ElementsAre("friend-quote: 14 chars from ab/12 (page 3)"));
    EXPECT_THAT(lib().eventTypes(), ElementsAre("friendQuote"));

    // Two quotes: the second's search waits for the first's, so they arrive in order.
    const std::string other = folder + "/cd_34.pdf";
    WriteTestPdf(other, {{"selected words"}});
    lib().clearRecords();
    app->hotkeyFriendQuote();
    showing(other);
    app->hotkeyFriendQuote();
    EXPECT_EQ(desktop.background.heldCount(), 1u);
    settle();
    EXPECT_EQ(desktop.background.heldCount(), 1u);
    settle();
    EXPECT_THAT(newLog(),
                ElementsAre("friend-quote: 14 chars from ab/12 (page 3)", "friend-quote: 14 chars from ab/12 (page 3)",
                            "friend-quote: 14 chars from cd/34 (page 1)"));
    ASSERT_EQ(lib().events().size(), 2u);
    EXPECT_EQ(lib().events()[1]["id"], "cd/34");

    // The application gone before its search ends: the answer finds nobody to go to.
    app->hotkeyFriendQuote();
    app.reset();
    settle();
    EXPECT_EQ(newLog().size(), 3u);
}

TEST_F(FriendQuoteTest, APdfInASubfolderCountsAndItsIdIsFromTheFileName) {
    const std::string nested = folder + "/reading list/cd_34.pdf";
    std::filesystem::create_directories(folder + "/reading list");
    WriteTestPdf(nested, {{"selected words"}});
    showing(nested);
    app->hotkeyFriendQuote();
    settle();
    ASSERT_EQ(lib().events().size(), 1u);
    EXPECT_EQ(lib().events()[0]["id"], "cd/34");
    EXPECT_EQ(lib().events()[0]["page"], 1);
}

TEST_F(FriendQuoteTest, AnythingButALibraryPdfGetsTheErrorEvent) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string shown;
    };
    const std::string sibling = folder + "-old/ab_12.pdf";
    const Case cases[] = {
        {"a sibling folder whose name extends the account folder's", [&] { showing(sibling); }, sibling},
        {"the account folder itself", [&] { showing(folder); }, folder},
        {"no document", [&] { showing(std::nullopt); }, "(none)"},
        {"no permission", [&] { desktop.accessibility.trusted = false; }, "(none)"},
    };
    for (const Case& c : cases) {
        showing(library);
        desktop.accessibility.trusted = true;
        c.arrange();
        app->library.libWindow->orderOut();
        lib().clearRecords();
        std::size_t lines = log().size();

        app->hotkeyFriendQuote();

        settle();
        EXPECT_THAT(lib().events(), ElementsAre(Json({{"type", "error"}, {"id", ""}, {"message", kNotALibraryPdf}})))
            << c.name;
        EXPECT_TRUE(app->library.libWindow->isVisible()) << c.name;
        EXPECT_EQ(log().back(), "friend-quote: focused document " + c.shown + " is not a library PDF") << c.name;
        EXPECT_GT(log().size(), lines) << c.name;
    }
}

TEST_F(FriendQuoteTest, BeforeAnyPageSaidHelloNothingIsALibraryPdf) {
    // A fresh application: no account yet; the error waits for a page.
    app.reset();
    desktop.webViews.clear();
    desktop.windows.clear();
    desktop.keyWindow = nullptr;
    app = std::make_unique<AppDelegate>(desktop.platform());
    desktop.app.run(*app);
    app->friendQuoteWithText(std::string("selected words"));
    settle();
    EXPECT_TRUE(logHas("friend-quote: focused document " + library + " is not a library PDF"));
    ASSERT_EQ(app->bridge.queuedEvents.size(), 1u);
    EXPECT_EQ(app->bridge.queuedEvents[0]["type"], "error");
}

TEST_F(FriendQuoteTest, ALibraryPdfWithNothingSelectedOnlySaysSo) {
    reader->selectedText = AXValue::ofString("");
    app->hotkeyFriendQuote();
    settle();
    EXPECT_THAT(newLog(), ElementsAre("friend-quote: nothing selected"));
    EXPECT_THAT(lib().events(), IsEmpty());
    EXPECT_FALSE(app->library.libWindow->isVisible());

    // Without a library PDF in front an empty selection gets the error event.
    showing(std::nullopt);
    app->hotkeyFriendQuote();
    settle();
    EXPECT_THAT(lib().eventTypes(), ElementsAre("error"));
}

TEST_F(FriendQuoteTest, TheHotKeyWithThisApplicationInFrontDoesNothing) {
    desktop.frontmostPid = sim::SimDesktop::OwnPid;
    app->hotkeyFriendQuote();
    settle();
    EXPECT_THAT(newLog(), IsEmpty());
    EXPECT_THAT(lib().events(), IsEmpty());
    EXPECT_THAT(desktop.keyboard.presses, IsEmpty());
}

TEST_F(FriendQuoteTest, TheServicesEntryTakesItsTextWithoutCapturing) {
    reader->hasFocusedElement = false;  // a capture would post a keystroke
    desktop.app.provideServices();
    app->serviceSendQuoteToFriend("the selected words are on page three");
    settle();
    EXPECT_THAT(newLog(), ElementsAre("friend-quote: 36 chars via the Services menu",
                                      "friend-quote: 36 chars from ab/12 (page 3)"));
    EXPECT_THAT(lib().eventTypes(), ElementsAre("friendQuote"));
    EXPECT_THAT(desktop.keyboard.presses, IsEmpty());

    lib().clearRecords();
    app->serviceSendQuoteToFriend("");
    settle();
    EXPECT_EQ(log()[log().size() - 2], "friend-quote: 0 chars via the Services menu");
    EXPECT_EQ(log().back(), "friend-quote: nothing selected");
    showing(std::nullopt);
    app->serviceSendQuoteToFriend("");
    settle();
    EXPECT_THAT(lib().eventTypes(), ElementsAre("error"));
}

}  // namespace
}  // namespace folvane::testing
