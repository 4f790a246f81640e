// The launch sequence, reopen, the menus and the hot keys, in the simulated desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "capture/CaptureMain.h"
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
        // The search for claude in the login shell ends, and its line is logged, before a test
        // counts lines.
        desktop.background.waitUntilIdle();
        desktop.mainQueue.runUntilIdle();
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
    EXPECT_EQ(lines[2], "hotkeys: ⌥B registered, ⌥C registered, ⌥Q registered, ⌥V registered");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3].rfind("claude: ", 0), 0u) << lines[3];
}

// What each step finds done when it runs: the observers and the menu bar before the hot keys; the
// services, the store and the search for claude before the first web view; both windows before
// either is shown, and the library page loads only then.
TEST_F(LaunchTest, TheLaunchRunsItsStepsInOrder) {
    struct Seen {
        std::size_t logLines, observers, menus, webViews;
        bool services, store, claudeLogged, libraryLoading;
    };
    std::vector<Seen> seen;
    auto look = [&] {
        const std::vector<std::string> lines = log();
        bool claude = false;
        for (const auto& l : lines) claude = claude || l.rfind("claude: ", 0) == 0;
        seen.push_back({lines.size(), desktop.notifications.observedNames().size(), desktop.app.mainMenu.size(),
                        desktop.webViews.size(), desktop.app.servicesProvided, app && app->library.store, claude,
                        !desktop.webViews.empty() && !desktop.webViews.front()->loads().empty()});
    };
    desktop.app.onRegisterHotKeys = look;
    desktop.onMakeWebView = look;
    launch();
    ASSERT_EQ(seen.size(), 3u);  // the hot keys, the library's web view, the quick panel's
    const Seen& keys = seen[0];
    EXPECT_EQ(keys.logLines, 2u);  // the banner and the accessibility line
    EXPECT_EQ(keys.observers, 4u);
    EXPECT_EQ(keys.menus, 5u);
    EXPECT_FALSE(keys.services);
    EXPECT_FALSE(keys.store);
    EXPECT_EQ(keys.webViews, 0u);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(seen[i].services) << i;
        EXPECT_TRUE(seen[i].store) << i;
        EXPECT_TRUE(seen[i].claudeLogged) << i;
        EXPECT_EQ(seen[i].webViews, i - 1);
        EXPECT_FALSE(seen[i].libraryLoading) << i;
    }
    EXPECT_EQ(desktop.asSim(app->library.libWeb.get())->loads(),
              std::vector<std::string>{"https://papers.example.org"});
}

TEST_F(LaunchTest, UntrustedAccessibilityIsOnlyALogLine) {
    desktop.accessibility.trusted = false;
    launch();
    EXPECT_EQ(log()[1], "accessibility trusted: NO — selection capture and Preview tiling are off until granted");
    EXPECT_EQ(desktop.accessibility.prompts, 0);
    EXPECT_TRUE(app->library.libWindow->isVisible());
}

TEST_F(LaunchTest, AHotKeyHeldElsewhereFailsAloneAndTheMenuStillWorks) {
    desktop.app.takenHotKeys = {"b"};
    launch();
    EXPECT_TRUE(logHas("hotkeys: ⌥B FAILED, ⌥C registered, ⌥Q registered, ⌥V registered"));
    app->panel.window->orderOut();
    app->performMenuAction("hotkeySummon");
    desktop.mainQueue.runUntilIdle();  // the summons shows on the reopen it asks for
    EXPECT_TRUE(app->panel.window->isVisible());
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
         "hotkeys: ⌥B portal Alt+B, ⌥C portal Alt+C, ⌥Q FAILED, ⌥V portal",
         false},
        {{{R::Unavailable, ""}, {R::Unavailable, ""}, {R::Unavailable, ""}, {R::Unavailable, ""}},
         "hotkeys: ⌥B FAILED, ⌥C FAILED, ⌥Q FAILED, ⌥V FAILED",
         true},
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
        if (c.hint) { EXPECT_NE(hotkeys[1].find("folvane-library --capture-selection"), std::string::npos); }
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
    app->panel.window->orderOut();
    desktop.app.pressHotKey("b", unsigned(Modifier::Option));
    desktop.mainQueue.runUntilIdle();
    EXPECT_TRUE(app->panel.window->isVisible());
    desktop.app.pressHotKey("c", unsigned(Modifier::Option));
    desktop.app.pressHotKey("q", unsigned(Modifier::Option));
    EXPECT_TRUE(logHas("ask: the front window is not a pdf (no document)"));
    EXPECT_TRUE(logHas("friend-quote: focused document (none) is not a library PDF"));
    desktop.app.pressHotKey("v", unsigned(Modifier::Option));
    EXPECT_TRUE(logHas("talk: opened " + BuiltInProjectDir("") + "/voice/Talk.command"));
    app->hotKeyPressed(99);  // any other identifier does nothing
}

// Any process may post the notifications: an object over 1 MiB is refused before its handler
// looks at it, with a line in the handler's area; one of 1 MiB is handled.
TEST_F(LaunchTest, NotificationsOverAMebibyteAreRefused) {
    launch();
    const std::string caches = desktop.platform().folders.caches;
    writeFile(caches + "/quote.txt", "words");
    const std::pair<const char*, const char*> notifications[] = {{"com.kestrin.folvanelibrary.quote", "quote:"},
                                                                 {"com.kestrin.folvanelibrary.spar", "spar note:"},
                                                                 {"com.kestrin.folvanelibrary.tile", "tile note:"},
                                                                 {"com.kestrin.folvanelibrary.place", "place note:"}};
    const std::size_t before = log().size();
    for (const auto& [name, area] : notifications) {
        desktop.notifications.post(name, std::string(kMaxPayloadBytes + 1, 'a'));
        desktop.mainQueue.runUntilIdle();
    }
    std::vector<std::string> lines = log();
    lines.erase(lines.begin(), lines.begin() + long(before));
    std::vector<std::string> expected;
    for (const auto& [name, area] : notifications)
        expected.push_back(std::string(area) + " payload of 1048577 bytes is too large — ignored");
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(app->spar.sparWindow);
    EXPECT_TRUE(std::filesystem::exists(caches + "/quote.txt"));

    desktop.notifications.post("com.kestrin.folvanelibrary.spar", std::string(kMaxPayloadBytes, 'a'));
    desktop.mainQueue.runUntilIdle();
    EXPECT_TRUE(app->spar.sparWindow);
}

TEST_F(LaunchTest, ObserversMenusServicesAndStoreAreInPlace) {
    launch();
    EXPECT_THAT(desktop.notifications.observedNames(),
                ElementsAre("com.kestrin.folvanelibrary.quote", "com.kestrin.folvanelibrary.spar",
                            "com.kestrin.folvanelibrary.tile", "com.kestrin.folvanelibrary.place"));
    EXPECT_TRUE(desktop.app.servicesProvided);
    ASSERT_TRUE(app->library.store);
    EXPECT_FALSE(app->library.store->account);

    const auto& menus = desktop.app.mainMenu;
    ASSERT_EQ(menus.size(), 5u);
    std::vector<std::string> titles;
    for (const auto& m : menus) titles.push_back(m.title);
    EXPECT_THAT(titles, ElementsAre("", "Edit", "File", "View", "Window"));
    EXPECT_TRUE(menus[4].windowsMenu);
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
        {"Actual Size", "0", unsigned(Modifier::Command), "actualSize:"},
        {"Zoom In", "plus", unsigned(Modifier::Command), "zoomIn:"},
        {"Zoom Out", "minus", unsigned(Modifier::Command), "zoomOut:"},
    };
    for (const auto& e : expected) {
        const MenuItem* i = find(e.title);
        ASSERT_TRUE(i) << e.title;
        EXPECT_EQ(i->key, e.key) << e.title;
        EXPECT_EQ(i->modifiers, e.modifiers) << e.title;
        EXPECT_EQ(i->action, e.action) << e.title;
    }
}

// An action answers the first item that has it: a second item of the same action would show one
// thing and do another's.
TEST_F(LaunchTest, EachMenuActionIsOnOneItem) {
    launch();
    std::set<std::string> actions;
    for (const auto& m : desktop.app.mainMenu)
        for (const auto& i : m.items) {
            if (i.separator) continue;
            EXPECT_TRUE(actions.insert(i.action).second) << i.action << " on two items";
        }
    EXPECT_EQ(actions.size(), 22u);
}

// Zoom In, Zoom Out and Actual Size act on the focused window's page, in steps within bounds, and
// each window's zoom is kept in the settings beside its frame's name across a restart.
TEST_F(LaunchTest, PageZoomStepsWithinBoundsOnTheFocusedWindowAndIsKeptPerWindow) {
    launch();
    ASSERT_TRUE(app->library.libWindow->isKey());
    auto zoom = [&](const char* action, int times) {
        for (int i = 0; i < times; ++i) app->performMenuAction(action);
    };
    struct Step {
        const char* action;
        int times;
        double library;
    };
    const Step steps[] = {{"zoomIn:", 1, 1.1},   {"zoomIn:", 1, 1.25},  {"zoomOut:", 1, 1.1},
                          {"actualSize:", 1, 1}, {"zoomOut:", 1, 0.9},  {"zoomOut:", 20, 0.5},
                          {"zoomIn:", 20, 3},    {"actualSize:", 1, 1}, {"zoomIn:", 2, 1.25}};
    for (const Step& s : steps) {
        zoom(s.action, s.times);
        EXPECT_DOUBLE_EQ(app->library.libWeb->zoomLevel(), s.library) << s.action << " × " << s.times;
    }
    EXPECT_EQ(desktop.platform().settings.string("Page Zoom LibraryWindow"), "1.25");

    // The quick panel, focused, zooms alone.
    app->panel.window->makeKeyAndOrderFront();
    ASSERT_TRUE(app->panel.window->isKey());
    ASSERT_FALSE(app->library.libWindow->isKey());
    zoom("zoomOut:", 1);
    EXPECT_DOUBLE_EQ(app->panel.web->zoomLevel(), 0.9);
    EXPECT_DOUBLE_EQ(app->library.libWeb->zoomLevel(), 1.25);
    // The frame's key is untouched by the zoom.
    const auto frame = desktop.platform().settings.string("NSWindow Frame LibraryWindow");

    app.reset();
    launch();
    EXPECT_DOUBLE_EQ(app->library.libWeb->zoomLevel(), 1.25);
    EXPECT_DOUBLE_EQ(app->panel.web->zoomLevel(), 0.9);
    EXPECT_EQ(desktop.platform().settings.string("NSWindow Frame LibraryWindow"), frame);

    // Actual size is no value kept; a value out of bounds is brought within them.
    app->performMenuAction("actualSize:");
    EXPECT_EQ(desktop.platform().settings.string("Page Zoom QuickPanel"), "0.9") << "the panel is not focused";
    desktop.platform().settings.setString("Page Zoom QuickPanel", "40");
    app.reset();
    launch();
    EXPECT_DOUBLE_EQ(app->library.libWeb->zoomLevel(), 1);
    EXPECT_FALSE(desktop.platform().settings.string("Page Zoom LibraryWindow"));
    EXPECT_DOUBLE_EQ(app->panel.web->zoomLevel(), 3);
}

TEST_F(LaunchTest, ShowsTheLibraryWindowOrThePanelWhenASelectionWaits) {
    launch();
    EXPECT_TRUE(app->library.libWindow->isVisible());
    EXPECT_TRUE(app->library.libWindow->isKey());
    EXPECT_FALSE(app->panel.window->isVisible());
    EXPECT_EQ(desktop.asSim(app->library.libWeb.get())->loads(),
              std::vector<std::string>{"https://papers.example.org"});
    EXPECT_TRUE(desktop.app.active);
}

TEST_F(LaunchTest, ASelectionLeftByACaptureShowsTheQuickPanel) {
    writeFile(desktop.platform().folders.caches + "/selection.txt", "some words");
    launch();
    EXPECT_TRUE(app->panel.window->isVisible());
    EXPECT_FALSE(app->library.libWindow->isVisible());
    EXPECT_TRUE(desktop.asSim(app->library.libWeb.get())->loads().empty());
}

TEST_F(LaunchTest, TheStoreCallbackSendsPdfChanged) {
    launch();
    desktop.asSim(app->library.libWeb.get())->post({{"action", "hello"}, {"account", "demo"}});
    desktop.asSim(app->library.libWeb.get())->clearRecords();
    app->library.store->onChange("ab/12", 1700000000.25, 4096);
    auto events = desktop.asSim(app->library.libWeb.get())->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], Json({{"type", "pdfChanged"}, {"id", "ab/12"}, {"mtime", 1700000000.25}, {"size", 4096}}));
    EXPECT_TRUE(events[0]["size"].is_number_integer());
}

TEST_F(LaunchTest, ReopenShowsTheRightWindowOrTakesAPendingSummon) {
    launch();
    app->library.libWindow->orderOut();
    EXPECT_FALSE(app->applicationShouldHandleReopen(false));
    EXPECT_TRUE(app->library.libWindow->isVisible());

    app->library.libWindow->orderOut();
    writeFile(desktop.platform().folders.caches + "/selection.txt", "x");
    app->applicationShouldHandleReopen(true);
    EXPECT_TRUE(app->panel.window->isVisible());
    EXPECT_FALSE(app->library.libWindow->isVisible());

    app->panel.window->orderOut();
    app->panel.pendingSummon = true;
    app->applicationShouldHandleReopen(false);
    EXPECT_FALSE(app->panel.pendingSummon);
    EXPECT_FALSE(app->library.libWindow->isVisible());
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
    EXPECT_FALSE(desktop.asSim(app->library.libWindow.get())->clickClose());
    EXPECT_FALSE(app->library.libWindow->isVisible());
    app->panel.window->makeKeyAndOrderFront();
    EXPECT_TRUE(desktop.asSim(app->panel.window.get())->clickClose());
    EXPECT_FALSE(desktop.app.terminated);
    EXPECT_EQ(desktop.app.hotKeys.size(), 4u);
    app->performMenuAction("terminate:");
    EXPECT_TRUE(desktop.app.terminated);
}

}  // namespace
}  // namespace folvane::testing
