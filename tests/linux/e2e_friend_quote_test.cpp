// Quotes for a friend from the built program end to end, in the test desktop: a passage selected in
// a library PDF that the test peer shows reaches the library page as "friendQuote" with the paper
// and the page the passage is on, from a real Alt+Q and from the services action over D-Bus; a
// selection in anything that is not a library PDF gets the page's "error" event; a library PDF with
// nothing selected gets neither.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

#include "tests/linux/support/PageServer.h"
#include "tests/linux/support/Accessible.h"
#include "tests/linux/support/Peer.h"
#include "tests/linux/support/ProgramFixture.h"
#include "tests/linux/support/Responsiveness.h"
#include "tests/support/TestPdf.h"

namespace folvane::desktop_test {
namespace {

const char* kNotALibraryPdf =
    "Quotes are sent from a library PDF, the front window isn't one. Open the paper's PDF from the library first.";

// What the peer shows: a note and the passage, of which the passage is selected.
const std::string kPassage = "the measured effect persists across cohorts";
const std::string kPeerText = "Reading notes: " + kPassage + ". More notes.";
const std::string kSelect = "15:" + std::to_string(15 + kPassage.size());

class E2EFriendQuote : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        // The library page: says hello as "ada" and hands every event it is given back to its
        // server, which keeps the quotes and errors in order.
        site.get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string("<!DOCTYPE html><html><body>Library<script>") + kPost +
                                     "window.panelEvent = function (e) {"
                                     " var r = new XMLHttpRequest();"
                                     " r.open('GET', '/event?e=' + encodeURIComponent(JSON.stringify(e))); r.send();"
                                     "};"
                                     "post({action: 'hello', account: 'ada'});</script></body></html>",
                                 "text/html; charset=utf-8");
        });
        site.get("/event", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            Json event = Json::parse(request.get_param_value("e"), nullptr, false);
            const std::string type = event.is_object() ? event.value("type", "") : "";
            if (type == "friendQuote" || type == "error") received.push_back(event);
            response.set_content("", "text/plain");
        });
        writeSettings({{"AppURL", site.base()}});
        // The paper ab/12 in the account's folder: the passage on pages 3 and 5, in other case.
        std::vector<std::vector<std::string>> pages(6, {"An ordinary page of the paper."});
        pages[2] = {"Results", "We find that The Measured Effect Persists Across Cohorts."};
        pages[4] = {"Discussion", "Again, the measured effect persists across cohorts."};
        std::filesystem::create_directories(accountFolder());
        testing::WriteTestPdf(libraryPdf(), pages);
    }

    std::string accountFolder() const { return home + "/Documents/Folvane Library/ada"; }
    std::string libraryPdf() const { return accountFolder() + "/ab_12.pdf"; }

    // The program with its library page, which has said hello.
    Child& startProgram() {
        Child& program = start();
        EXPECT_TRUE(waitForLog("message: hello")) << ReadFile(logPath());
        EXPECT_TRUE(waitForWindows(program, 1));
        return program;
    }

    // The peer in front showing this document (none: no document), the passage selected.
    bool peerShowing(Peer& peer, const std::optional<std::string>& document, bool selected = true) {
        std::vector<std::string> options{"--text", kPeerText};
        if (selected) options.insert(options.end(), {"--select", kSelect});
        if (document) options.push_back(*document);
        // In front, and its accessible has the focus (a moment after its window).
        return StartInFront(peer, x, options) &&
               Pump([&] { return FocusedSelection(peer.pid()) == (selected ? kPassage : ""); }, 10);
    }

    std::vector<Json> events() {
        std::lock_guard lock(mutex);
        return received;
    }
    bool waitForEvents(std::size_t n) {
        return Pump([&] { return events().size() >= n; }, 20);
    }

    Json friendQuote(const std::string& text, int page) const {
        return {{"type", "friendQuote"}, {"id", "ab/12"}, {"text", text}, {"page", page}};
    }
    const Json notALibraryPdf{{"type", "error"}, {"id", ""}, {"message", kNotALibraryPdf}};

    PageServer site;
    std::mutex mutex;
    std::vector<Json> received;  // the events the library page was given, in order
};

TEST_F(E2EFriendQuote, AltQOverALibraryPdfSendsThePassageWithItsPageToTheLibraryPage) {
    Child& program = startProgram();
    Peer peer;
    ASSERT_TRUE(peerShowing(peer, libraryPdf()));

    // Held as a user holds it: while the key is down the application in front has lost its focus
    // to the hot key's grab.
    x.key("Alt_L", true);
    x.key("q", true);
    PumpFor(0.3);
    x.key("q", false);
    x.key("Alt_L", false);
    ASSERT_TRUE(waitForEvents(1)) << ReadFile(logPath());
    EXPECT_EQ(events()[0], friendQuote(kPassage, 3));
    EXPECT_TRUE(events()[0]["page"].is_number_integer());
    EXPECT_TRUE(logHas("friend-quote: " + std::to_string(kPassage.size()) + " chars from ab/12 (page 3)"))
        << ReadFile(logPath());
    EXPECT_FALSE(peer.reported("key c ctrl")) << "an application that answers over AT-SPI gets no keystroke\n"
                                              << ReadFile(logPath());
    // The library window comes forward with the quote.
    ASSERT_TRUE(Pump([&] {
        auto windows = windowsOf(program);
        return !windows.empty() && x.activeWindow() == windows.front();
    })) << "the library window did not come forward";
}

TEST_F(E2EFriendQuote, ASelectionInAnythingButALibraryPdfGetsTheErrorEventAndNothingSelectedGetsNone) {
    startProgram();
    const std::string outside = home + "/Downloads/ab_12.pdf";       // the same file name, outside the library
    const std::string sibling = accountFolder() + "-old/ab_12.pdf";  // a folder whose name extends the account's
    for (const std::string& pdf : {outside, sibling}) {
        std::filesystem::create_directories(std::filesystem::path(pdf).parent_path());
        testing::WriteTestPdf(pdf, {{kPassage}});
    }
    const std::string notLibrary = " is not a library PDF";
    struct Case {
        const char* name;
        std::optional<std::string> document;
        bool selected;
        std::string logged;  // the friend-quote line
        bool error;          // the page gets the error event
    };
    const Case cases[] = {
        // First, so that an event it sent by mistake would be the next one the page got.
        {"a library PDF with nothing selected", libraryPdf(), false, "friend-quote: nothing selected", false},
        {"a PDF outside the library", outside, true, "friend-quote: focused document " + outside + notLibrary, true},
        {"a sibling folder", sibling, true, "friend-quote: focused document " + sibling + notLibrary, true},
        // The peer shows no document; the one file on its command line is its report.
        {"no document", std::nullopt, true, "", true},
    };
    std::size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        ASSERT_TRUE(peerShowing(peer, c.document, c.selected));
        const std::string logged =
            c.logged.empty() ? "friend-quote: focused document " + peer.folder() + "/report" + notLibrary : c.logged;
        x.chord({"Alt_L", "q"});
        ASSERT_TRUE(waitForLog(logged, 20)) << ReadFile(logPath());
        if (c.error) {
            ASSERT_TRUE(waitForEvents(++expected)) << ReadFile(logPath());
            EXPECT_EQ(events()[expected - 1], notALibraryPdf);
        }
    }
    EXPECT_EQ(events().size(), expected) << "an event went to the page for nothing selected";
    EXPECT_EQ(count("friend-quote: "), std::size(cases));
}

TEST_F(E2EFriendQuote, TheServicesActionSendsItsTextAsAQuoteFromTheDocumentInFront) {
    startProgram();
    Peer peer;
    ASSERT_TRUE(peerShowing(peer, libraryPdf(), false));
    auto service = [](const std::string& text) {
        // The action's one parameter, a string in GVariant's text form.
        return RunCommand(
            {"gapplication", "action", "com.kestrin.folvanelibrary", "send-quote-to-friend", Json(text).dump()});
    };

    // An empty text with the library PDF in front: only the line that nothing was selected.
    ASSERT_EQ(service(""), 0);
    ASSERT_TRUE(waitForLog("friend-quote: 0 chars via the Services menu")) << ReadFile(logPath());
    EXPECT_TRUE(waitForLog("friend-quote: nothing selected"));

    // The action's text, not the peer's selection, is the quote; its longest line finds page 5.
    const std::string text =
        "Again, THE MEASURED EFFECT persists across cohorts\n\xE2\x80\x94 \xE2\x80\x9Cquoted\xE2\x80\x9D";
    const std::string units = "61";  // UTF-16 code units: every character is one
    ASSERT_EQ(service(text), 0);
    ASSERT_TRUE(waitForEvents(1)) << ReadFile(logPath());
    EXPECT_EQ(events()[0], friendQuote(text, 5)) << "the first event the page got";
    EXPECT_TRUE(logHas("friend-quote: " + units + " chars via the Services menu")) << ReadFile(logPath());
    EXPECT_TRUE(logHas("friend-quote: " + units + " chars from ab/12 (page 5)"));
}

// The search of a very large library PDF for the quote's page holds up nothing else: the main
// loop answers all along, and the quote arrives with its page when the search is done.
TEST_F(E2EFriendQuote, TheMainLoopAnswersWhileAVeryLargePdfIsSearched) {
    constexpr int kPages = 100000;  // empty pages, the passage on the last
    std::vector<std::vector<std::string>> pages(kPages);
    pages.back() = {kPassage};
    const std::string large = accountFolder() + "/cd_34.pdf";
    testing::WriteTestPdf(large, pages);
    startProgram();
    Peer peer;
    ASSERT_TRUE(peerShowing(peer, large, false));
    Responsiveness probe;
    ASSERT_TRUE(Pump([&] { return probe.settled(); }, 30)) << "the program never settled";
    probe.reset();

    Child quote =
        Spawn({"gapplication", "action", "com.kestrin.folvanelibrary", "send-quote-to-friend", Json(kPassage).dump()});
    ASSERT_TRUE(Pump([&] { return !events().empty(); }, 120)) << ReadFile(logPath());
    probe.stop();
    const std::string figures = probe.describe("a friend quote over a PDF of 100,000 pages");
    std::printf("responsiveness: %s\n", figures.c_str());
    EXPECT_EQ(events()[0], Json({{"type", "friendQuote"}, {"id", "cd/34"}, {"text", kPassage}, {"page", kPages}}));
    EXPECT_TRUE(probe.mainLoop().responsive()) << figures;
    EXPECT_EQ(quote.wait(20), 0);
}

}  // namespace
}  // namespace folvane::desktop_test
