// Quotes into the chat: the quote hot key with the chat showing or not, the capture process's
// quote notification, and the script that hands any text to the page unchanged.
#include "capture/CaptureMain.h"
#include "tests/support/CaptureFixture.h"
#include "tests/support/FifoWatchdog.h"

namespace folvane::testing {
namespace {

class QuotesTest : public ReaderInFront<AppTest> {
protected:
    sim::SimWindow& openChat() {
        hello(lib());
        lib().post({{"action", "spar"}, {"id", "ab/12"}});
        desktop.mainQueue.runUntilIdle();
        chatPage().clearRecords();
        return *desktop.asSim(app->spar.sparWindow.get());
    }
    sim::SimWebView& chatPage() { return *desktop.asSim(app->spar.sparWeb.get()); }
    void pressQuote() {
        desktop.app.pressHotKey("c", unsigned(Modifier::Option));
        desktop.mainQueue.runUntilIdle();
    }
    void quoteFile(const std::string& bytes) { writeFile(caches() + "/quote.txt", bytes); }
    void notify() {
        desktop.notifications.post("com.kestrin.folvanelibrary.quote", std::nullopt);
        desktop.mainQueue.runUntilIdle();
    }
    // The quotes the chat page received, read back from the scripts as a page would run them.
    std::vector<std::string> quotesReceived() {
        const std::string head = "window.sparQuote && window.sparQuote(", tail = "[0])";
        std::vector<std::string> out;
        for (const auto& s : chatPage().scripts()) {
            if (s.rfind(head, 0) != 0 || s.size() < head.size() + tail.size() ||
                s.compare(s.size() - tail.size(), tail.size(), tail) != 0)
                continue;
            Json argument = Json::parse(s.substr(head.size(), s.size() - head.size() - tail.size()));
            out.push_back(argument.at(0).get<std::string>());
        }
        return out;
    }
    std::size_t asks() const {
        std::size_t n = 0;
        for (const auto& p : desktop.notifications.posted) n += p.name == "nl.kestrin.folvanedesktop.ask";
        return n;
    }
};

TEST_F(QuotesTest, TheHotKeyHandsTheSelectionToAVisibleChat) {
    openChat();
    reader->selectedText = AXValue::ofString("a \"quoted\" line\\n and é");
    pressQuote();
    EXPECT_EQ(quotesReceived(), std::vector<std::string>{"a \"quoted\" line\\n and é"});
    EXPECT_TRUE(logHas("quote: delivered 23 chars"));
    EXPECT_EQ(asks(), 0u);
}

TEST_F(QuotesTest, TheHotKeyWithNothingSelectedLogsTheApplicationAndRunsNoScript) {
    openChat();
    reader->selectedText = AXValue::ofString("");
    pressQuote();
    EXPECT_TRUE(logHas("quote: nothing selected in org.example.reader"));
    EXPECT_TRUE(chatPage().scripts().empty());
    reader->bundleIdentifier = "";
    pressQuote();
    EXPECT_TRUE(logHas("quote: nothing selected in ?"));
    EXPECT_EQ(asks(), 0u);
}

TEST_F(QuotesTest, TheHotKeyWithOurOwnApplicationInFrontDoesNothing) {
    openChat();
    desktop.frontmostPid = sim::SimDesktop::OwnPid;
    const auto before = log();
    pressQuote();
    EXPECT_EQ(log(), before);
    EXPECT_TRUE(chatPage().scripts().empty());
}

TEST_F(QuotesTest, WithoutAVisibleChatTheHotKeyAsksTheDesktop) {
    reader->windows[0]->document = "file:///home/u/paper.pdf";
    pressQuote();  // no chat opened yet
    EXPECT_EQ(asks(), 1u);
    auto& chat = openChat();
    chat.orderOut();
    reader->selectedText = AXValue::ofString("");
    pressQuote();  // a hidden chat: to the desktop, an empty capture included
    EXPECT_EQ(asks(), 2u);
    EXPECT_TRUE(chatPage().scripts().empty());
    EXPECT_FALSE(chat.isVisible());
}

TEST_F(QuotesTest, AQuoteFromTheCaptureProcessArrivesUnchanged) {
    auto& chat = openChat();
    const std::string texts[] = {
        "\"double\" and 'single' quotes, a \\ backslash",
        "lines\nand\r\nbreaks\tand a \u2028 separator",
        "Ελληνικά, 中文的引用, and an emoji 📄",
        "</script><script>alert(1)</script>",
        "${not} `a template`",
    };
    for (const auto& text : texts) {
        quoteFile(text);
        notify();
        EXPECT_FALSE(std::filesystem::exists(caches() + "/quote.txt"));
    }
    EXPECT_EQ(quotesReceived(), std::vector<std::string>(std::begin(texts), std::end(texts)));
    EXPECT_TRUE(logHas("quote: delivered 35 chars")) << "the emoji counts two";
    EXPECT_TRUE(chat.isVisible());
}

TEST_F(QuotesTest, ANotificationBringsAHiddenChatBack) {
    auto& chat = openChat();
    chat.orderOut();
    quoteFile("words");
    notify();
    EXPECT_TRUE(chat.isVisible());
    EXPECT_FALSE(chat.isKey()) << "brought to the front without activating";
    auto lines = log();
    auto hidden = std::find(lines.begin(), lines.end(), "quote: chat was hidden, brought it back");
    ASSERT_NE(hidden, lines.end());
    EXPECT_EQ(*(hidden + 1), "quote: delivered 5 chars");
}

TEST_F(QuotesTest, AChatSentToAnotherSitesPageGetsNoQuote) {
    openChat();
    chatPage().setCurrentURL("https://elsewhere.example/chat");
    reader->selectedText = AXValue::ofString("my private notes");
    pressQuote();
    quoteFile("from the capture process");
    notify();
    EXPECT_TRUE(quotesReceived().empty());
    EXPECT_EQ(logCount("quote: the chat shows a page outside the site — not delivered"), 2u);
}

TEST_F(QuotesTest, NothingToDeliverIsLoggedAndTheFileIsGone) {
    struct Case {
        const char* name;
        bool chat;
        std::optional<std::string> file;
    } cases[] = {
        {"no quote.txt", true, std::nullopt},
        {"an empty quote.txt", true, ""},
        {"not UTF-8", true, std::string("caf\xe9", 4)},
        {"no chat opened", false, "words"},
    };
    for (const auto& c : cases) {
        if (c.chat && !app->spar.sparWeb) openChat();
        if (!c.chat) {
            app->spar.sparWeb.reset();
            app->spar.sparWindow.reset();
        }
        if (c.file) quoteFile(*c.file);
        const std::size_t before = logCount("quote: no chat open");
        notify();
        EXPECT_EQ(logCount("quote: no chat open"), before + 1) << c.name;
        EXPECT_FALSE(std::filesystem::exists(caches() + "/quote.txt")) << c.name;
    }
    EXPECT_FALSE(logHas("quote: delivered 0 chars"));
}

// quote.txt is read only when it is a regular file of at most 1 MiB: a link (to a secret file of
// the user's), a FIFO (which would hold the main thread until someone writes) or a larger file is
// named in the log and taken away unread, and nothing reaches the chat.
TEST_F(QuotesTest, OnlyARegularQuoteFileOfAtMostAMebibyteIsRead) {
    openChat();
    const std::string file = caches() + "/quote.txt";
    const std::string secret = desktop.home() + "/secret.txt";
    writeFile(secret, "the user's secret");
    std::filesystem::create_symlink(secret, file);
    notify();
    EXPECT_TRUE(logHas("quote: quote.txt is a link — not read"));
    {
        FifoWatchdog fifo(file);
        ASSERT_TRUE(fifo.made());
        notify();
        EXPECT_FALSE(fifo.fired()) << "the quote waited for someone to write into the FIFO";
    }
    EXPECT_TRUE(logHas("quote: quote.txt is a FIFO — not read"));
    quoteFile(std::string(kMaxPayloadBytes + 1, 'a'));
    notify();
    EXPECT_TRUE(logHas("quote: quote.txt holds more than 1048576 bytes — not read"));
    EXPECT_TRUE(quotesReceived().empty());
    EXPECT_EQ(logCount("quote: no chat open"), 3u);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(std::filesystem::exists(secret));
    // At the bound the quote arrives.
    quoteFile(std::string(kMaxPayloadBytes, 'a'));
    notify();
    EXPECT_EQ(quotesReceived(), std::vector<std::string>{std::string(kMaxPayloadBytes, 'a')});
}

}  // namespace
}  // namespace folvane::testing
