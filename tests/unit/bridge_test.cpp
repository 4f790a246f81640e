// The page bridge: messages in, the hello handshake, events out and their queue.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "bridge/Catalogue.h"
#include "support/AppFixture.h"

namespace folvane::testing {
namespace {

using ::testing::ElementsAre;

class BridgeTest : public AppTest {};

TEST_F(BridgeTest, EventsSentBeforeAnyPageArriveInOrderAfterTheHello) {
    app->sendEvent({{"type", "pdfReady"}, {"id", "a"}});
    app->sendEvent({{"type", "pdfOpened"}, {"id", "b"}});
    EXPECT_TRUE(logHas("event pdfReady queued (no page yet)"));
    EXPECT_TRUE(logHas("event pdfOpened queued (no page yet)"));
    EXPECT_TRUE(lib().events().empty());

    hello(lib());
    auto events = lib().events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], Json({{"type", "pdfReady"}, {"id", "a"}}));
    EXPECT_EQ(events[1], Json({{"type", "pdfOpened"}, {"id", "b"}}));
    EXPECT_EQ(events[2]["type"], "claudeStatus");
    EXPECT_EQ(events[2]["path"], "");
    EXPECT_EQ(events[2]["sparRoot"], desktop.home() + "/Documents/Folvane Library/demo/.spar");
    EXPECT_TRUE(app->bridge.queuedEvents.empty());
}

TEST_F(BridgeTest, EventScriptIsTheExactCallWithCompactJson) {
    hello(lib());
    lib().clearRecords();
    app->sendEvent({{"type", "pdfChanged"}, {"id", "ab/12"}, {"mtime", 1.5}, {"size", 7}});
    ASSERT_EQ(lib().scripts().size(), 1u);
    EXPECT_EQ(lib().scripts()[0],
              R"(window.panelEvent && window.panelEvent({"id":"ab/12","mtime":1.5,"size":7,"type":"pdfChanged"}))");
}

TEST_F(BridgeTest, SeveralEventsGoInOneScriptInOrderOrQueueEach) {
    std::vector<Json> lines;
    for (const char* l : {"one", "two", "three"}) lines.push_back({{"type", "claudeLine"}, {"turn", "t"}, {"line", l}});
    bool taken = false;
    app->sendEvents(lines, [&] { taken = true; });
    EXPECT_EQ(app->bridge.queuedEvents.size(), 3u);
    // Queued events count as taken, so a stream without a page never waits for one.
    desktop.mainQueue.runUntilIdle();
    EXPECT_TRUE(taken);
    EXPECT_EQ(logCount("event claudeLine queued (no page yet)"), 3u);

    hello(lib());
    lib().clearRecords();
    lines.push_back({{"type", "claudeLine"}, {"turn", "t"}, {"line", "a\nb with a line feed"}});
    app->sendEvents(lines);
    ASSERT_EQ(lib().scripts().size(), 1u);
    auto events = lib().events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["line"], "one");
    EXPECT_EQ(events[2]["line"], "three");
    EXPECT_EQ(events[3]["line"], "a\nb with a line feed");
}

TEST_F(BridgeTest, StringEventsReachThePageExactlyAsTheirJsonWould) {
    // Values that need each kind of escape, and fixed fields whose keys sort before and after.
    const std::vector<std::string> values = {"plain",
                                             "say \"hi\"",
                                             "back\\slash",
                                             "tab\tcr\rlf\nbs\bff\f",
                                             std::string("nul\0one\x01us\x1f del\x7f", 16),
                                             "é ✓ 𝄞",
                                             ""};
    hello(lib());
    for (const Json& fixed :
         {Json{{"type", "claudeLine"}, {"turn", "t \"1\""}}, Json{{"a", 1}, {"type", "x"}, {"z", {{"k", "v"}}}}}) {
        lib().clearRecords();
        std::vector<Json> events;
        for (const auto& v : values) {
            Json e = fixed;
            e["line"] = v;
            events.push_back(e);
        }
        app->sendStringEvents(fixed, "line", values, nullptr);
        ASSERT_EQ(lib().scripts().size(), 1u);
        EXPECT_EQ(lib().events(), events);
    }
}

TEST_F(BridgeTest, InvalidUtf8InAnEventStillReachesThePage) {
    hello(lib());
    lib().clearRecords();
    app->sendEvent({{"type", "claudeLine"}, {"turn", "t"}, {"line", std::string("ok \xff")}});
    ASSERT_EQ(lib().events().size(), 1u);
    EXPECT_EQ(lib().events()[0]["turn"], "t");
}

TEST_F(BridgeTest, ActionsBeforeHelloAreRefusedWithBothLogLines) {
    lib().post({{"action", "openPdf"}, {"id", "x"}, {"url", "http://127.0.0.1:1/x.pdf"}});
    EXPECT_TRUE(logHas("message: openPdf"));
    EXPECT_TRUE(logHas("openPdf before hello — ignored"));
    desktop.mainQueue.runUntilIdle();
    EXPECT_TRUE(lib().events().empty());
    EXPECT_TRUE(app->bridge.queuedEvents.empty());
}

TEST_F(BridgeTest, MessageWithoutActionOrWithNonObjectBody) {
    struct Case {
        Json body;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {Json::array({1, 2}), {"message: (none)"}},
        {"hello", {"message: (none)"}},
        {Json::object(), {"message: (none)", "(none) before hello — ignored"}},
        {{{"action", 5}}, {"message: (none)", "(none) before hello — ignored"}},
        {{{"action", "noSuchAction"}}, {"message: noSuchAction", "noSuchAction before hello — ignored"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(LogPath());
        lib().post(c.body);
        EXPECT_EQ(log(), c.lines) << c.body.dump();
    }
}

TEST_F(BridgeTest, MessagesOnAnotherChannelAreIgnored) {
    lib().post({{"action", "hello"}, {"account", "demo"}}, "other");
    EXPECT_TRUE(log().empty() || !logHas("message: hello"));
    EXPECT_FALSE(app->library.store->account);
}

TEST_F(BridgeTest, HelloAccountIsSanitisedAndNonStringGivesDefault) {
    lib().post({{"action", "hello"}, {"account", 42}});
    EXPECT_EQ(app->library.store->account, "default");
    lib().post({{"action", "hello"}, {"account", "Mary Smith-Jones (Lab 2)"}});
    EXPECT_EQ(app->library.store->account, "marysmith-joneslab2");
    lib().post({{"action", "hello"}});
    EXPECT_EQ(app->library.store->account, "default");
}

TEST_F(BridgeTest, LaterHelloMovesThePrimaryPage) {
    hello(lib());
    app->showPanel();
    hello(panel());
    lib().clearRecords();
    panel().clearRecords();
    app->sendEvent({{"type", "pdfReady"}, {"id", "x"}});
    EXPECT_TRUE(lib().events().empty());
    EXPECT_THAT(panel().eventTypes(), ElementsAre("pdfReady"));
}

TEST_F(BridgeTest, EventToAGivenPageGoesOnlyThere) {
    app->showPanel();
    hello(panel());
    lib().clearRecords();
    panel().clearRecords();
    app->sendEvent({{"type", "friendQuote"}, {"id", "x"}, {"text", "t"}, {"page", 1}}, app->library.libWeb.get());
    EXPECT_THAT(lib().eventTypes(), ElementsAre("friendQuote"));
    EXPECT_TRUE(panel().events().empty());
}

TEST_F(BridgeTest, EventToNoPageIsQueued) {
    hello(lib());
    app->sendEvent({{"type", "pdfReady"}}, nullptr);
    ASSERT_EQ(app->bridge.queuedEvents.size(), 1u);
    EXPECT_TRUE(logHas("event pdfReady queued (no page yet)"));
}

TEST_F(BridgeTest, PrimaryPageGoneMeansEventsQueueAgain) {
    hello(lib());
    // The library window and its web view are destroyed.
    desktop.keyWindow = nullptr;
    app->library.libWindow.reset();
    app->library.libWeb.reset();
    desktop.windows.clear();
    desktop.webViews.clear();
    ASSERT_TRUE(app->bridge.primaryWeb.expired());
    app->sendEvent({{"type", "pdfReady"}, {"id", "x"}});
    EXPECT_EQ(app->bridge.queuedEvents.size(), 1u);
}

TEST_F(BridgeTest, CloseHidesTheQuickPanelOnlyWhenItsPageAsks) {
    app->showPanel();
    lib().post({{"action", "close"}});
    EXPECT_TRUE(app->panel.window->isVisible());
    panel().post({{"action", "close"}});
    EXPECT_FALSE(app->panel.window->isVisible());
    // It works before hello, while the refusal line is logged all the same.
    EXPECT_TRUE(logHas("close before hello — ignored"));
}

TEST_F(BridgeTest, PreviewSplitPathWinsOverIdAndWorksBeforeHello) {
    lib().post({{"action", "previewSplit"}, {"path", "/tmp/x.pdf"}, {"id", "abc"}, {"url", "http://127.0.0.1:1/"}});
    EXPECT_TRUE(logHas("previewSplit before hello — ignored"));
    ASSERT_EQ(desktop.workspace.openedWith.size(), 1u);
    EXPECT_EQ(desktop.workspace.openedWith[0].paths, std::vector<std::string>{"/tmp/x.pdf"});
    EXPECT_EQ(desktop.workspace.openedWith[0].application, "com.apple.Preview");
}

TEST_F(BridgeTest, PreviewSplitByIdBeforeHelloDoesNothing) {
    lib().post({{"action", "previewSplit"}, {"id", "abc"}});
    desktop.mainQueue.runUntilIdle();
    EXPECT_TRUE(app->bridge.queuedEvents.empty());
}

TEST_F(BridgeTest, PreviewSplitByIdWithoutAddressAnswersWithTheFetchError) {
    hello(lib());
    lib().clearRecords();
    lib().post({{"action", "previewSplit"}, {"id", "abc"}});
    desktop.mainQueue.runUntilIdle();
    auto events = lib().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], Json({{"type", "error"}, {"id", "abc"}, {"message", "No PDF to fetch"}}));
}

TEST_F(BridgeTest, WrongTypedFieldsCountAsAbsent) {
    hello(lib());
    lib().clearRecords();
    lib().post({{"action", "previewSplit"}, {"path", 7}, {"id", Json::array()}});
    lib().post({{"action", "updateApp"}, {"url", 3}});
    desktop.mainQueue.runUntilIdle();
    EXPECT_TRUE(lib().events().empty());
}

// A page of another host that ended up in one of our web views (a redirect, a form) must not use
// the channel, and events never go to it.
class OutsidePageTest : public BridgeTest {};

TEST_F(OutsidePageTest, MessagesFromAPageOutsideTheSiteAreIgnored) {
    lib().setCurrentURL("https://evil.example.net/trap");
    lib().post({{"action", "hello"}, {"account", "mallory"}});
    EXPECT_THAT(log(), ::testing::Contains("message: hello from a page outside the site — ignored"));
    EXPECT_FALSE(logHas("message: hello"));
    EXPECT_FALSE(app->library.store->account);
    lib().post({{"action", "spar"}, {"id", "x"}});
    EXPECT_TRUE(logHas("message: spar from a page outside the site — ignored"));
}

TEST_F(OutsidePageTest, EventsForAPageThatLeftTheSiteAreQueued) {
    hello(lib());
    lib().clearRecords();
    lib().setCurrentURL("https://evil.example.net/trap");
    app->sendEvent({{"type", "pdfReady"}, {"id", "x"}});
    EXPECT_TRUE(lib().events().empty());
    EXPECT_EQ(app->bridge.queuedEvents.size(), 1u);
    // Back on the site, the next hello releases it.
    lib().setCurrentURL("https://papers.example.org/");
    hello(lib());
    EXPECT_EQ(lib().eventTypes().front(), "pdfReady");
}

// The web view's address is the site's in every case (a page it made, a load not yet shown); what
// counts is the origin of the page that posted. A loopback page is the site's only when the site
// itself is on loopback, and then only with the site's scheme and port, whichever loopback name it
// uses: with a remote site, any local web server's page is a stranger.
TEST_F(OutsidePageTest, TheChannelJudgesThePageThatPostedByItsOrigin) {
    struct Case {
        const char* site;
        std::vector<const char*> believed, strangers;
    };
    const Case cases[] = {
        {"https://papers.example.org",
         {"https://papers.example.org"},
         {"", "https://evil.example.net", "https://papers.example.org:8443", "http://papers.example.org",
          "https://papers.example.org.evil.net", "http://127.0.0.1:8000", "http://localhost:5173", "https://localhost",
          "http://[::1]:8000", "http://127.0.0.2:4001"}},
        {"http://127.0.0.1:8000/",
         {"http://127.0.0.1:8000", "http://localhost:8000", "http://[::1]:8000"},
         {"http://127.0.0.1:8001", "http://localhost:5173", "https://localhost:8000", "http://[::1]",
          "http://127.0.0.2:8000", "http://localhost", "https://papers.example.org", "http://localhost.evil.net:8000"}},
        {"https://localhost",
         {"https://localhost", "https://127.0.0.1", "https://[::1]"},
         {"http://localhost", "https://localhost:8443", "http://127.0.0.1:443"}},
        {"http://[::1]:5173",
         {"http://[::1]:5173", "http://localhost:5173", "http://127.0.0.1:5173"},
         {"http://[::1]:5174", "https://[::1]:5173"}},
    };
    for (const Case& c : cases) {
        desktop.settings.setString(settings::AppURL, c.site);
        for (const char* origin : c.strangers) {
            const std::size_t refused = logCount("message: hello from a page outside the site — ignored");
            lib().post({{"action", "hello"}, {"account", "mallory"}}, "panel", std::string(origin));
            EXPECT_FALSE(app->library.store->account) << c.site << " " << origin;
            EXPECT_EQ(logCount("message: hello from a page outside the site — ignored"), refused + 1)
                << c.site << " " << origin;
            lib().post({{"action", "spar"}, {"id", "x"}}, "panel", std::string(origin));
            EXPECT_FALSE(app->spar.sparWindow) << c.site << " " << origin;
        }
        for (const char* origin : c.believed) {
            lib().post({{"action", "hello"}, {"account", "ada"}}, "panel", std::string(origin));
            EXPECT_EQ(app->library.store->account, "ada") << c.site << " " << origin;
            app->library.store->account.reset();
        }
    }
}

TEST_F(OutsidePageTest, EventsWaitWhileAnotherOriginsPageIsShownAndTheSitesIsStillLoading) {
    hello(lib());
    lib().clearRecords();
    for (const char* shown : {"https://evil.example.net/trap", "blob:https://evil.example.net/5c1d", "about:blank",
                              "data:text/html,x", "https://papers.example.org:8443/"}) {
        lib().setCurrentURL(shown);
        lib().beginLoad("https://papers.example.org/slow");
        app->sendEvent({{"type", "pdfReady"}, {"id", shown}});
        app->sendEvents({{{"type", "claudeLine"}, {"turn", "t"}, {"line", shown}}});
        EXPECT_TRUE(lib().events().empty()) << shown;
    }
    EXPECT_EQ(app->bridge.queuedEvents.size(), 10u);
    // The site's page shows up and says hello: it gets them all.
    lib().setCurrentURL("https://papers.example.org/slow");
    hello(lib());
    EXPECT_EQ(lib().events().size(), 11u);
    // A page the site made for itself is the site's.
    lib().clearRecords();
    lib().setCurrentURL("blob:https://papers.example.org/77aa");
    app->sendEvent({{"type", "pdfReady"}, {"id", "x"}});
    EXPECT_THAT(lib().eventTypes(), ElementsAre("pdfReady"));
}

TEST_F(OutsidePageTest, LocalAndHostlessPagesAreInternal) {
    for (const char* url :
         {"http://127.0.0.1:8000/", "http://localhost:5173/x", "about:blank", "", "https://PAPERS.example.org/library"})
        EXPECT_TRUE(app->isInternal(url)) << url;
    for (const char* url : {"https://papers.example.org.evil.net/", "https://example.org/", "http://127.0.0.2/"})
        EXPECT_FALSE(app->isInternal(url)) << url;
}

// A web view whose page process ends loads its page again; until the page says hello again,
// events wait as they do at launch.
TEST_F(BridgeTest, APageWhoseProcessEndedIsReloadedAndGreetsAgain) {
    struct Case {
        PageProcessEnd reason;
        const char* line;
    };
    const Case cases[] = {
        {PageProcessEnd::Crashed, "web: page process of the library window ended (crashed) — reloading"},
        {PageProcessEnd::MemoryLimit,
         "web: page process of the library window ended (memory limit exceeded) — reloading"},
    };
    app->showLibraryWindow();
    for (const auto& c : cases) {
        desktop.mainQueue.advance(60);  // a page that has stayed up a minute is reloaded at once
        hello(lib());
        lib().clearRecords();
        const int reloads = lib().reloads();
        lib().endProcess(c.reason);
        EXPECT_TRUE(logHas(c.line)) << c.line;
        EXPECT_EQ(lib().reloads(), reloads + 1);
        app->sendEvent({{"type", "pdfReady"}, {"id", "x"}});
        EXPECT_TRUE(lib().events().empty());
        EXPECT_EQ(app->bridge.queuedEvents.size(), 1u);
        hello(lib());
        EXPECT_EQ(lib().eventTypes().front(), "pdfReady");
    }

    // The other windows' pages are named by their window; a page that was not the primary one
    // leaves the primary page as it was.
    app->showPanel();
    hello(lib());
    panel().endProcess(PageProcessEnd::Crashed);
    EXPECT_TRUE(logHas("web: page process of the panel window ended (crashed) — reloading"));
    EXPECT_EQ(panel().reloads(), 1);
    EXPECT_EQ(app->bridge.primaryWeb.lock(), app->library.libWeb);
    lib().post({{"action", "spar"}, {"id", "p1"}});
    ASSERT_TRUE(app->spar.sparWeb);
    desktop.asSim(app->spar.sparWeb.get())->endProcess(PageProcessEnd::Crashed);
    EXPECT_TRUE(logHas("web: page process of the chat window ended (crashed) — reloading"));
}

TEST(CatalogueFields, TypedReadersTreatWrongTypesAsAbsent) {
    Json body = {{"s", "x"}, {"n", 3}, {"d", 2.5}, {"a", Json::array()}, {"e", ""}, {"o", Json::object()}};
    EXPECT_EQ(StringField(body, "s"), "x");
    EXPECT_FALSE(StringField(body, "n"));
    EXPECT_FALSE(StringField(body, "missing"));
    EXPECT_FALSE(StringField(Json::array({1}), "s"));
    EXPECT_EQ(NumberField(body, "n"), 3.0);
    EXPECT_EQ(NumberField(body, "d"), 2.5);
    EXPECT_FALSE(NumberField(body, "s"));
    EXPECT_TRUE(ArrayField(body, "a"));
    EXPECT_FALSE(ArrayField(body, "o"));
    EXPECT_FALSE(NonEmptyStringField(body, "e"));
    EXPECT_EQ(NonEmptyStringField(body, "s"), "x");
}

// The dispatch finds the first row of a name: a second row of it would never run.
TEST(PageActionTable, EachActionHasOneRowThatTheLookupFinds) {
    std::set<std::string> names;
    for (const PageAction& row : PageActions()) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " has two rows";
        EXPECT_EQ(FindPageAction(row.name), &row) << row.name;
        EXPECT_NE(row.handle, nullptr) << row.name;
    }
    EXPECT_EQ(FindPageAction("OpenPdf"), nullptr);  // names compare exactly
}

// Before hello only "hello" and the window and file actions run (the latter with the refusal
// line logged all the same); whatever touches the library, the agent or the update is refused.
TEST(PageActionTable, WhatEachActionDoesBeforeHello) {
    using B = BeforeHello;
    const std::map<std::string, BeforeHello> expected = {
        {"hello", B::Accepted},          {"openPdf", B::Refused},    {"preparePdf", B::Refused},
        {"revealPdf", B::Refused},       {"dragPdf", B::Refused},    {"uploadFile", B::Refused},
        {"runClaude", B::Refused},       {"updateApp", B::Refused},  {"stopClaude", B::Refused},
        {"inboxUpload", B::Refused},     {"markSynced", B::Refused}, {"spar", B::RunsLogged},
        {"closeSpar", B::RunsLogged},    {"close", B::RunsLogged},   {"dragFile", B::RunsLogged},
        {"previewSplit", B::RunsLogged},
    };
    std::map<std::string, BeforeHello> listed;
    for (const PageAction& row : PageActions()) listed.emplace(row.name, row.beforeHello);
    EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace folvane::testing
