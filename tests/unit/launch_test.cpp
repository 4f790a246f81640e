// The launch sequence, reopen, the menus and the hot keys, in the simulated desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/AppFixture.h"

namespace folvane::testing {
namespace {

using ::testing::ElementsAre;

class LaunchTest : public SimTest {
protected:
    void launch() {
        useRemoteSite();
        app = std::make_unique<AppDelegate>(desktop.platform());
        desktop.app.run(*app);
    }
    std::unique_ptr<AppDelegate> app;
};

TEST_F(LaunchTest, LogsBannerAccessibilityAndHotKeysInOrder) {
    launch();
    auto lines = log();
    ASSERT_GE(lines.size(), 3u);
    const BuildIdentity& b = Build();
    EXPECT_EQ(lines[0], "=== Folvane Library 1.0 (" + b.build + ") started, built " + b.compileDate + " " +
                            b.compileTime + ", site https://papers.example.org ===");
    EXPECT_EQ(lines[1], "accessibility trusted: YES");
    // The search for claude belongs to what the library page needs, so its line comes first.
    EXPECT_EQ(lines[2].rfind("claude: ", 0), 0u) << lines[2];
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], "hotkeys: ⌥B registered, ⌥C registered, ⌥Q registered, ⌥V registered");
}

// The library page's load starts before the rest of the launch (the hot keys, the quick panel), so the web engine's processes come up meanwhile; a waiting selection shows the
// panel and loads nothing in the library window.
TEST_F(LaunchTest, TheLibraryPageLoadsBeforeTheRestOfTheLaunch) {
    std::vector<std::string> loadsThen;
    std::size_t webViewsThen = 0;
    bool keyThen = false;
    desktop.app.onRegisterHotKeys = [&] {
        webViewsThen = desktop.webViews.size();
        if (!desktop.webViews.empty()) loadsThen = desktop.webViews.front()->loads();
        keyThen = app && app->libWindow && app->libWindow->isKey();
    };
    launch();
    EXPECT_EQ(loadsThen, std::vector<std::string>{"https://papers.example.org"});
    EXPECT_EQ(webViewsThen, 1u);  // the quick panel's web view is made afterwards
    EXPECT_TRUE(keyThen);
    EXPECT_EQ(desktop.webViews.size(), 2u);
    EXPECT_EQ(desktop.app.hotKeyRequests.size(), 4u);
}

TEST_F(LaunchTest, UntrustedAccessibilityIsOnlyALogLine) {
    desktop.accessibility.trusted = false;
    launch();
    EXPECT_EQ(log()[1], "accessibility trusted: NO — selection capture and Preview tiling are off until granted");
    EXPECT_EQ(desktop.accessibility.prompts, 0);
    EXPECT_TRUE(app->libWindow->isVisible());
}

TEST_F(LaunchTest, AHotKeyHeldElsewhereFailsAloneAndTheMenuStillWorks) {
    desktop.app.takenHotKeys = {"b"};
    launch();
    EXPECT_TRUE(logHas("hotkeys: ⌥B FAILED, ⌥C registered, ⌥Q registered, ⌥V registered"));
    app->window->orderOut();
    app->performMenuAction("hotkeySummon");
    desktop.mainQueue.runUntilIdle();  // the summons shows on the reopen it asks for
    EXPECT_TRUE(app->window->isVisible());
}

// Where the desktop binds the keys itself (a shortcuts portal), the line comes when it has answered
// and names each key's route; where it offers nothing, the log says how to bind the commands.
TEST_F(LaunchTest, HotKeysTheDesktopBindsAreLoggedByRouteWhenItAnswers) {
    using R = HotKeyOutcome::Route;
    struct Case {
        std::vector<HotKeyOutcome> outcomes;
        std::string line;
        bool hint;
    } cases[] = {
        {{{R::Portal, "Alt+B"}, {R::Portal, "Alt+C"}, {R::Failed, ""}, {R::Portal, ""}},
         "hotkeys: ⌥B portal Alt+B, ⌥C portal Alt+C, ⌥Q FAILED, ⌥V portal", false},
        {{{R::Unavailable, ""}, {R::Unavailable, ""}, {R::Unavailable, ""}, {R::Unavailable, ""}},
         "hotkeys: ⌥B FAILED, ⌥C FAILED, ⌥Q FAILED, ⌥V FAILED", true},
    };
    for (const auto& c : cases) {
        sim::SimDesktop d;
        d.settings.setString("AppURL", "https://papers.example.org");
        d.app.desktopBindsHotKeys = c.outcomes;
        AppDelegate a(d.platform());
        d.app.run(a);
        std::vector<std::string> lines = d.logLines();
        std::vector<std::string> hotkeys;
        for (const auto& l : lines)
            if (l.rfind("hotkeys:", 0) == 0) hotkeys.push_back(l);
        ASSERT_EQ(hotkeys.size(), c.hint ? 2u : 1u) << c.line;
        EXPECT_EQ(hotkeys[0], c.line);
        if (c.hint) {
            EXPECT_NE(hotkeys[1].find("folvane-library --capture-selection"), std::string::npos);
        }
        // Each key asks for its Alt+letter by a name the desktop can show.
        ASSERT_EQ(d.app.hotKeyRequests.size(), 4u);
        EXPECT_EQ(d.app.hotKeyRequests[0].name, "quick-panel");
        EXPECT_EQ(d.app.hotKeyRequests[3].key, "v");
    }
}

TEST_F(LaunchTest, HotKeysAreOptionLettersAndDispatchByIdentifier) {
    launch();
    ASSERT_EQ(desktop.app.hotKeys.size(), 4u);
    const char* keys[] = {"b", "c", "q", "v"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(desktop.app.hotKeys[i].identifier, i + 1);
        EXPECT_EQ(desktop.app.hotKeys[i].key, keys[i]);
        EXPECT_EQ(desktop.app.hotKeys[i].modifiers, unsigned(Modifier::Option));
    }
    app->window->orderOut();
    desktop.app.pressHotKey("b", unsigned(Modifier::Option));
    desktop.mainQueue.runUntilIdle();
    EXPECT_TRUE(app->window->isVisible());
    desktop.app.pressHotKey("c", unsigned(Modifier::Option));
    desktop.app.pressHotKey("q", unsigned(Modifier::Option));
    EXPECT_TRUE(logHas("ask: the front window is not a pdf (no document)"));
    EXPECT_TRUE(logHas("friend-quote: focused document (none) is not a library PDF"));
    desktop.app.pressHotKey("v", unsigned(Modifier::Option));
    EXPECT_TRUE(logHas("talk: opened " + BuiltInProjectDir() + "/voice/Talk.command"));
    app->hotKeyPressed(99);  // any other identifier does nothing
}

TEST_F(LaunchTest, ObserversMenusServicesAndStoreAreInPlace) {
    launch();
    EXPECT_THAT(desktop.notifications.observedNames(),
                ElementsAre("com.kestrin.folvanelibrary.quote", "com.kestrin.folvanelibrary.spar",
                            "com.kestrin.folvanelibrary.tile", "com.kestrin.folvanelibrary.place"));
    EXPECT_TRUE(desktop.app.servicesProvided);
    ASSERT_TRUE(app->store);
    EXPECT_FALSE(app->store->account);

    const auto& menus = desktop.app.mainMenu;
    ASSERT_EQ(menus.size(), 4u);
    std::vector<std::string> titles;
    for (const auto& m : menus) titles.push_back(m.title);
    EXPECT_THAT(titles, ElementsAre("", "Edit", "File", "Window"));
    EXPECT_TRUE(menus[3].windowsMenu);
    auto find = [&](const std::string& title) -> const MenuItem* {
        for (const auto& m : menus)
            for (const auto& i : m.items)
                if (i.title == title) return &i;
        return nullptr;
    };
    struct Expect {
        const char* title;
        const char* key;
        unsigned modifiers;
        const char* action;
    };
    const Expect expected[] = {
        {"About Folvane Library", "", 0, "orderFrontStandardAboutPanel:"},
        {"Check Accessibility Permission…", "", 0, "checkAccessibility:"},
        {"Hide", "h", unsigned(Modifier::Command), "hide:"},
        {"Quit", "q", unsigned(Modifier::Command), "terminate:"},
        {"Redo", "z", Modifier::Shift | Modifier::Command, "redo:"},
        {"Select All", "a", unsigned(Modifier::Command), "selectAll:"},
        {"Show Library Folder in Finder", "", 0, "showLibraryFolder:"},
        {"Choose Library Folder…", "", 0, "chooseLibraryFolder:"},
        {"Library", "l", unsigned(Modifier::Command), "showLibraryWindow"},
        {"Quick Panel", "b", unsigned(Modifier::Option), "hotkeySummon"},
        {"Talk to the Library", "v", unsigned(Modifier::Option), "hotkeyTalk"},
        {"Minimize", "m", unsigned(Modifier::Command), "performMiniaturize:"},
        {"Zoom", "", 0, "performZoom:"},
        {"Close Window", "w", unsigned(Modifier::Command), "performClose:"},
        {"Start at Login", "", 0, "toggleStartAtLogin:"},
    };
    for (const auto& e : expected) {
        const MenuItem* i = find(e.title);
        ASSERT_TRUE(i) << e.title;
        EXPECT_EQ(i->key, e.key) << e.title;
        EXPECT_EQ(i->modifiers, e.modifiers) << e.title;
        EXPECT_EQ(i->action, e.action) << e.title;
    }
}

TEST_F(LaunchTest, ShowsTheLibraryWindowOrThePanelWhenASelectionWaits) {
    launch();
    EXPECT_TRUE(app->libWindow->isVisible());
    EXPECT_TRUE(app->libWindow->isKey());
    EXPECT_FALSE(app->window->isVisible());
    EXPECT_EQ(desktop.asSim(app->libWeb.get())->loads(), std::vector<std::string>{"https://papers.example.org"});
    EXPECT_TRUE(desktop.app.active);
}

TEST_F(LaunchTest, ASelectionLeftByACaptureShowsTheQuickPanel) {
    writeFile(desktop.platform().folders.caches + "/selection.txt", "some words");
    launch();
    EXPECT_TRUE(app->window->isVisible());
    EXPECT_FALSE(app->libWindow->isVisible());
    EXPECT_TRUE(desktop.asSim(app->libWeb.get())->loads().empty());
}

TEST_F(LaunchTest, TheStoreCallbackSendsPdfChanged) {
    launch();
    desktop.asSim(app->libWeb.get())->post({{"action", "hello"}, {"account", "demo"}});
    desktop.asSim(app->libWeb.get())->clearRecords();
    app->store->onChange("ab/12", 1700000000.25, 4096);
    auto events = desktop.asSim(app->libWeb.get())->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], Json({{"type", "pdfChanged"}, {"id", "ab/12"}, {"mtime", 1700000000.25}, {"size", 4096}}));
    EXPECT_TRUE(events[0]["size"].is_number_integer());
}

TEST_F(LaunchTest, ReopenShowsTheRightWindowOrTakesAPendingSummon) {
    launch();
    app->libWindow->orderOut();
    EXPECT_FALSE(app->applicationShouldHandleReopen(false));
    EXPECT_TRUE(app->libWindow->isVisible());

    app->libWindow->orderOut();
    writeFile(desktop.platform().folders.caches + "/selection.txt", "x");
    app->applicationShouldHandleReopen(true);
    EXPECT_TRUE(app->window->isVisible());
    EXPECT_FALSE(app->libWindow->isVisible());

    app->window->orderOut();
    app->pendingSummon = true;
    app->applicationShouldHandleReopen(false);
    EXPECT_FALSE(app->pendingSummon);
    EXPECT_FALSE(app->libWindow->isVisible());
}

TEST_F(LaunchTest, AccessibilityCheckFromTheMenu) {
    launch();
    app->performMenuAction("checkAccessibility:");
    EXPECT_TRUE(logHas("accessibility check from menu: trusted"));
    ASSERT_EQ(desktop.app.alerts.size(), 1u);
    EXPECT_EQ(desktop.app.alerts[0].message, "Accessibility is granted");
    EXPECT_EQ(desktop.app.alerts[0].informativeText,
              "⌥B can read the selection in the app you are using, and the sparring window can tile Preview "
              "beside itself.");

    desktop.accessibility.trusted = false;
    app->performMenuAction("checkAccessibility:");
    EXPECT_TRUE(logHas("accessibility check from menu: not trusted (prompted)"));
    EXPECT_EQ(desktop.app.alerts.size(), 1u);
    EXPECT_EQ(desktop.accessibility.prompts, 1);
}

TEST_F(LaunchTest, ClosingBothWindowsLeavesTheApplicationRunning) {
    launch();
    EXPECT_FALSE(desktop.asSim(app->libWindow.get())->clickClose());
    EXPECT_FALSE(app->libWindow->isVisible());
    app->window->makeKeyAndOrderFront();
    EXPECT_TRUE(desktop.asSim(app->window.get())->clickClose());
    EXPECT_FALSE(desktop.app.terminated);
    EXPECT_EQ(desktop.app.hotKeys.size(), 4u);
    app->performMenuAction("terminate:");
    EXPECT_TRUE(desktop.app.terminated);
}

}  // namespace
}  // namespace folvane::testing
