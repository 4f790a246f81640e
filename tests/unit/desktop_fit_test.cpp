// What a desktop application offers beyond its windows: the status icon's menu, start at login,
// and the desktop notifications for what the user would otherwise never learn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/AppFixture.h"
#include "support/LoopbackServer.h"

namespace folvane::testing {
namespace {

using ::testing::ElementsAre;

class DesktopFitTest : public AppTest {
protected:
    const MenuItem* menuItem(const std::string& title) const {
        for (const auto& m : desktop.app.mainMenu)
            for (const auto& i : m.items)
                if (i.title == title) return &i;
        return nullptr;
    }
    std::vector<std::string> noticeTitles() const {
        std::vector<std::string> out;
        for (const auto& n : desktop.app.notices) out.push_back(n.title);
        return out;
    }
};

TEST_F(DesktopFitTest, TheStatusIconOffersTheLibraryTheQuickPanelAndQuit) {
    ASSERT_TRUE(desktop.app.statusItem);
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& i : *desktop.app.statusItem)
        if (!i.separator) items.emplace_back(i.title, i.action);
    EXPECT_THAT(items, ElementsAre(std::pair<std::string, std::string>{"Library", "showLibraryWindow"},
                                   std::pair<std::string, std::string>{"Quick Panel", "hotkeySummon"},
                                   std::pair<std::string, std::string>{"Quit", "terminate:"}));
    app->library.libWindow->orderOut();
    app->performMenuAction("showLibraryWindow");
    EXPECT_TRUE(app->library.libWindow->isVisible());
}

// The check item writes or removes the login entry and shows what is there now; one that cannot
// be written says why in the log and keeps its mark.
TEST_F(DesktopFitTest, StartAtLoginTogglesTheLoginEntryAndItsMark) {
    const MenuItem* item = menuItem("Start at Login");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->checkable);
    EXPECT_FALSE(item->checked);
    app->performMenuAction("toggleStartAtLogin:");
    EXPECT_TRUE(desktop.app.loginItem);
    EXPECT_TRUE(desktop.app.menuChecks["toggleStartAtLogin:"]);
    app->performMenuAction("toggleStartAtLogin:");
    EXPECT_FALSE(desktop.app.loginItem);
    EXPECT_FALSE(desktop.app.menuChecks["toggleStartAtLogin:"]);

    desktop.app.loginItemError = "Permission denied";
    app->performMenuAction("toggleStartAtLogin:");
    EXPECT_EQ(log().back(), "app: start at login could not be set: Permission denied");
    EXPECT_FALSE(desktop.app.menuChecks["toggleStartAtLogin:"]);

    // A program started with the entry in place shows the mark.
    sim::SimDesktop d;
    d.settings.setString(settings::AppURL, "https://papers.example.org");
    d.app.loginItem = true;
    AppDelegate second(d.platform());
    d.app.run(second);
    bool checked = false;
    for (const auto& m : d.app.mainMenu)
        for (const auto& i : m.items)
            if (i.action == "toggleStartAtLogin:") checked = i.checked;
    EXPECT_TRUE(checked);
}

// Hot keys that could not be had at launch: one notification naming them in this platform's
// words, and where to bind the commands instead. None when all are registered.
TEST_F(DesktopFitTest, HotKeysThatFailAtLaunchAreToldOnceWithWhereToBindThem) {
    EXPECT_TRUE(desktop.app.notices.empty());
    using R = HotKeyOutcome::Route;
    struct Case {
        std::set<std::string> taken;
        std::optional<std::vector<HotKeyOutcome>> bound;
        std::string title, start;
    } cases[] = {
        {{"b"},
         std::nullopt,
         "A hot key is not available",
         "Alt+B (Show the quick panel with the selected text) is held by another program. Bind"},
        {{"b", "c", "q"},
         std::nullopt,
         "Hot keys are not available",
         "Alt+B (Show the quick panel with the selected text), Alt+C (Quote the selected text in the chat) and "
         "Alt+Q (Send the selected text to a friend) are held by another program."},
        {{},
         std::vector<HotKeyOutcome>(4, {R::Unavailable, ""}),
         "Hot keys are not available",
         "This desktop lets no program hold global keys: Alt+B"},
    };
    for (const auto& c : cases) {
        sim::SimDesktop d;
        d.settings.setString(settings::AppURL, "https://papers.example.org");
        d.app.takenHotKeys = c.taken;
        d.app.desktopBindsHotKeys = c.bound;
        AppDelegate a(d.platform());
        d.app.run(a);
        d.mainQueue.runUntilIdle();
        ASSERT_EQ(d.app.notices.size(), 1u) << c.title;
        EXPECT_EQ(d.app.notices[0].title, c.title);
        EXPECT_EQ(d.app.notices[0].body.rfind(c.start, 0), 0u) << d.app.notices[0].body;
        EXPECT_NE(d.app.notices[0].body.find("\"folvane-library --capture-selection\""), std::string::npos);
        EXPECT_NE(d.app.notices[0].body.find("keyboard settings"), std::string::npos);
    }
}

// The site out of reach is told once, when the library page cannot load at launch; later
// failures, once the site was reached, are the offline page's alone. (The probes go to a loopback
// port where nothing answers.)
TEST_F(DesktopFitTest, ASiteOutOfReachAtLaunchIsToldOnce) {
    auto fresh = std::make_unique<AppDelegate>(desktop.platform());
    fresh->applicationDidFinishLaunching();  // its library page has not loaded yet
    auto& view = *desktop.asSim(fresh->library.libWeb.get());
    const std::string base = "http://127.0.0.1:" + std::to_string(FreePort());
    desktop.settings.setString(settings::AppURL, base);
    for (int i = 0; i < 2; ++i) {
        view.setCurrentURL(base);
        EXPECT_TRUE(view.failLoad("Could not connect: Connection refused"));
    }
    EXPECT_THAT(noticeTitles(), ElementsAre("Folvane Library cannot reach the site"));
    EXPECT_EQ(desktop.app.notices[0].body,
              base + ": Could not connect: Connection refused. The library loads by itself once the site answers.");

    // The update's outcome is told as well: the page that asked may be closed by then.
    fresh->updateFailed("the downloaded app is not signed like this one (code -67050)");
    EXPECT_THAT(noticeTitles(), ElementsAre("Folvane Library cannot reach the site", "The update was not installed"));
    EXPECT_EQ(desktop.app.notices[1].body, "the downloaded app is not signed like this one (code -67050)");
}

TEST_F(DesktopFitTest, NoSiteNoticeOnceTheLibraryPageHasLoaded) {
    desktop.mainQueue.runUntilIdle();  // the page's load finishes
    const std::string base = "http://127.0.0.1:" + std::to_string(FreePort());
    desktop.settings.setString(settings::AppURL, base);
    lib().setCurrentURL(base);
    EXPECT_TRUE(lib().failLoad("Could not connect: Connection refused"));
    EXPECT_TRUE(desktop.app.notices.empty());
}

// Files dropped on the library window take the path of files opened with the application; the
// other windows take none.
TEST_F(DesktopFitTest, FilesDroppedOnTheLibraryWindowAreOpenedWithTheApplication) {
    const std::string pdf = desktop.home() + "/Downloads/a paper.pdf";
    writeFile(pdf, "%PDF-1.4\n%%EOF\n");
    app->filesDropped(*app->panel.web, {pdf});
    EXPECT_FALSE(logHas("dock drop: a paper.pdf"));
    app->library.libWindow->orderOut();
    app->filesDropped(*app->library.libWeb, {pdf, desktop.home() + "/notes.txt"});
    EXPECT_EQ(logCount("dock drop: a paper.pdf"), 1u);
    EXPECT_TRUE(app->library.libWindow->isVisible());
}

}  // namespace
}  // namespace folvane::testing
