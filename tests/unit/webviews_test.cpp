// The web views, the library window and the quick panel, navigation, new windows, file inputs and
// pages closing themselves.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/AppFixture.h"
#include "support/LoopbackServer.h"

namespace folvane::testing {
namespace {

class WebViewsTest : public AppTest {};

TEST_F(WebViewsTest, CapabilityScriptCarriesTheClaudePathAsAJsonLiteral) {
    const BuildIdentity& b = Build();
    std::string tail = ", version: '" + b.version + "', build: '" + b.build + "'};";
    auto holds = [](const std::string& script, const std::string& part) {
        return script.find(part) != std::string::npos;
    };
    // Set only when the page's origin is one of the site's; the test desktop's end-to-end tests run
    // it against pages of other origins.
    EXPECT_TRUE(holds(lib().spec().documentStartScript, "[\"https://papers.example.org\"].indexOf(o) < 0"));
    EXPECT_TRUE(holds(lib().spec().documentStartScript,
                      "window.panelCaps = {localPdfs: true, hotkey: true, dockDrop: true, claude: \"\"" + tail));
    EXPECT_EQ(lib().spec().messageHandlerName, "panel");
    app->agent.claudePath = "/home/a \"b\"/\\bin/claude";
    EXPECT_TRUE(holds(app->capabilityScript(), "window.panelCaps = {localPdfs: true, hotkey: true, dockDrop: true, "
                                               "claude: \"/home/a \\\"b\\\"/\\\\bin/claude\"" +
                                                   tail));
    // A site on loopback is believed with its scheme and port under any loopback name, a remote one
    // under none.
    desktop.settings.setString(settings::AppURL, "http://localhost:8000/");
    EXPECT_TRUE(holds(app->capabilityScript(),
                      "[\"http://localhost:8000\",\"http://127.0.0.1:8000\",\"http://[::1]:8000\"].indexOf(o) < 0"));
    // Made before the path was known, a web view keeps the empty one.
    EXPECT_NE(lib().spec().documentStartScript.find("claude: \"\""), std::string::npos);
}

TEST_F(WebViewsTest, WindowsHaveTheirSettings) {
    auto* lib = desktop.asSim(app->library.libWindow.get());
    EXPECT_EQ(lib->spec().title, "Folvane Library");
    EXPECT_EQ(lib->spec().contentRect, makeRect(0, 0, 1100, 760));
    EXPECT_EQ(lib->spec().minSize, (Size{700, 500}));
    EXPECT_TRUE(lib->spec().fullScreenPrimary);
    EXPECT_EQ(lib->spec().frameAutosaveName, "LibraryWindow");
    EXPECT_EQ(lib->styleMask() & 0xF, 0xFu);

    auto* panel = desktop.asSim(app->panel.window.get());
    EXPECT_EQ(panel->spec().contentRect, makeRect(0, 0, 560, 680));
    EXPECT_EQ(panel->level(), 3);
    EXPECT_TRUE(panel->spec().utility);
    EXPECT_TRUE(panel->spec().joinsAllSpaces);
    EXPECT_TRUE(panel->spec().fullScreenAuxiliary);
    EXPECT_FALSE(panel->spec().hidesOnDeactivate);
    // Centred once when made.
    EXPECT_EQ(panel->frame(), makeRect(440, 97.5, 560, 680));
}

TEST_F(WebViewsTest, ShowingTheLibraryTwiceLoadsThePageOnce) {
    app->library.libWindow->orderOut();
    app->showLibraryWindow();
    app->showLibraryWindow();
    EXPECT_EQ(lib().loads().size(), 1u);
    EXPECT_TRUE(app->library.libWindow->isKey());
    EXPECT_EQ(desktop.app.activationPolicy(), ActivationPolicy::Regular);
}

// With a local site the library's view says the site is starting from the launch on, whichever
// window opens first; the site itself loads once the library window shows and its server answers.
TEST_F(WebViewsTest, ALocalSitesLibraryViewStartsOnTheStartingPageWhicheverWindowOpensFirst) {
    LoopbackServer site;
    site.server.Get("/api/papers",
                    [](const httplib::Request&, httplib::Response& r) { r.set_content("[]", "application/json"); });
    site.start();
    desktop.settings.setString(settings::AppURL, site.base());
    // A selection the capture process left: the launch opens the quick panel.
    std::filesystem::create_directories(desktop.platform().folders.caches);
    std::ofstream(desktop.platform().folders.caches + "/selection.txt") << "a selection";
    auto fresh = std::make_unique<AppDelegate>(desktop.platform());
    fresh->applicationDidFinishLaunching();
    auto* view = desktop.asSim(fresh->library.libWeb.get());
    ASSERT_EQ(view->loads().size(), 1u);
    EXPECT_EQ(view->loads()[0].rfind("(html) ", 0), 0u);
    EXPECT_NE(view->loads()[0].find("Starting the site"), std::string::npos);
    EXPECT_FALSE(fresh->library.libWindow->isVisible());

    fresh->showLibraryWindow();
    EXPECT_TRUE(desktop.mainQueue.waitFor([&] { return view->currentURL() == site.base(); }));
    EXPECT_EQ(view->loads().size(), 2u) << "the starting page once, then the site";
}

TEST_F(WebViewsTest, AnInvalidBaseLoadsNothingAndIsTriedAgain) {
    auto fresh = std::make_unique<AppDelegate>(desktop.platform());
    desktop.settings.setString(settings::AppURL, "not an address");
    sim::SimDesktop& d = desktop;
    fresh->applicationDidFinishLaunching();
    auto* view = d.asSim(fresh->library.libWeb.get());
    EXPECT_TRUE(view->loads().empty());
    d.settings.setString(settings::AppURL, "https://papers.example.org/");
    fresh->showLibraryWindow();
    EXPECT_EQ(view->loads(), std::vector<std::string>{"https://papers.example.org"});
}

TEST_F(WebViewsTest, NavigationPolicy) {
    struct Case {
        const char* url;
        bool link;
        bool allowed;
        bool opensBrowser;
    };
    const Case cases[] = {
        {"https://other.example.com/paper", true, false, true},
        {"https://other.example.com/redirected", false, true, false},
        {"https://papers.example.org/library?x=1", true, true, false},
        {"http://localhost:8000/", true, true, false},
        {"http://127.0.0.1:9/", true, true, false},
        {"about:blank", true, true, false},
    };
    for (const auto& c : cases) {
        desktop.workspace.openedURLs.clear();
        EXPECT_EQ(lib().navigate(c.url, c.link), c.allowed) << c.url;
        EXPECT_EQ(desktop.workspace.openedURLs.size(), c.opensBrowser ? 1u : 0u) << c.url;
    }
    EXPECT_TRUE(app->decidePolicyForNavigationAction(lib(), NavigationAction{std::nullopt, true}));
}

TEST_F(WebViewsTest, LinkToAnotherHostOpensInTheBrowserAndThePageStays) {
    std::string before = lib().currentURL();
    EXPECT_FALSE(lib().navigate("https://other.example.com/x", true));
    EXPECT_EQ(lib().currentURL(), before);
    EXPECT_EQ(desktop.workspace.openedURLs, std::vector<std::string>{"https://other.example.com/x"});
}

TEST_F(WebViewsTest, NewWindowRequestsOpenInTheBrowserWhateverTheHost) {
    lib().requestNewWindow("https://papers.example.org/print");
    lib().requestNewWindow(std::nullopt);
    EXPECT_EQ(desktop.workspace.openedURLs, std::vector<std::string>{"https://papers.example.org/print"});
    EXPECT_EQ(desktop.webViews.size(), 2u);
}

TEST_F(WebViewsTest, QuickPanelFocusesTheSearchUnlessAdding) {
    const std::string focus = "document.getElementById('quick-search')?.focus();";
    panel().clearRecords();
    panel().navigate("https://papers.example.org", false);
    EXPECT_EQ(panel().scripts(), std::vector<std::string>{focus});
    panel().clearRecords();
    panel().navigate("https://papers.example.org/?add=some%20words", false);
    EXPECT_TRUE(panel().scripts().empty());
    lib().clearRecords();
    lib().navigate("https://papers.example.org/", false);
    EXPECT_TRUE(lib().scripts().empty());
}

// Whichever page asks, the picker is a sheet on the quick panel; it allows folders and several
// items exactly when the request does, and its answer (files, or none when cancelled) goes back
// to the page once.
TEST_F(WebViewsTest, FileInputsUseAPickerOnTheQuickPanel) {
    using Files = std::optional<std::vector<std::string>>;
    struct Case {
        const char* name;
        sim::SimWebView& page;
        OpenPanelParameters asked;
        Files chosen;
    };
    const Case cases[] = {
        {"library page, folders and several",
         lib(),
         {true, true},
         std::vector<std::string>{"/home/u/a.pdf", "/home/u/b.pdf"}},
        {"library page, one file", lib(), {false, false}, std::vector<std::string>{"/home/u/a.pdf"}},
        {"quick panel, several files, cancelled", panel(), {false, true}, std::nullopt},
        {"quick panel, a folder", panel(), {true, false}, std::vector<std::string>{"/home/u/papers"}}};
    for (const Case& c : cases) {
        desktop.app.openPanels.clear();
        desktop.app.openPanelAnswer = c.chosen;
        std::vector<Files> answers;
        c.page.chooseFile(c.asked, [&](Files files) { answers.push_back(files); });
        desktop.mainQueue.runUntilIdle();
        ASSERT_EQ(desktop.app.openPanels.size(), 1u) << c.name;
        const auto& shown = desktop.app.openPanels[0];
        EXPECT_EQ(shown.sheetWindow, app->panel.window.get()) << c.name;
        EXPECT_EQ(shown.parameters.allowsDirectories, c.asked.allowsDirectories) << c.name;
        EXPECT_EQ(shown.parameters.allowsMultipleSelection, c.asked.allowsMultipleSelection) << c.name;
        EXPECT_EQ(answers, std::vector<Files>{c.chosen}) << c.name;
    }
}

TEST_F(WebViewsTest, APageClosingItselfHidesOnlyTheQuickPanel) {
    app->panel.window->makeKeyAndOrderFront();
    app->library.libWindow->orderFrontRegardless();
    lib().closeFromScript();
    EXPECT_FALSE(app->panel.window->isVisible());
    EXPECT_TRUE(app->library.libWindow->isVisible());
}

TEST_F(WebViewsTest, EscapeHidesTheQuickPanel) {
    app->panel.window->makeKeyAndOrderFront();
    desktop.asSim(app->panel.window.get())->pressEscape();
    EXPECT_FALSE(app->panel.window->isVisible());
}

// A page that ends its process on every load is reloaded later each time, up to a minute after the
// end; one that has stayed up a minute is reloaded at once again. Each web view has its own pace.
TEST_F(WebViewsTest, APageWhoseProcessKeepsEndingIsReloadedLaterEachTimeUntilItStaysUpAMinute) {
    struct Step {
        double up;  // seconds the reloaded page stays up before its process ends
        int wait;   // seconds from the end to the reload; 0: at once
    };
    const Step steps[] = {{0, 0},  {0, 1},  {5, 2},  {0, 4}, {0, 8},  {0, 16}, {59, 32},
                          {0, 60}, {0, 60}, {60, 0}, {0, 1}, {30, 2}, {61, 0}};
    const std::string ended = "web: page process of the library window ended (crashed) — reloading";
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        desktop.mainQueue.advance(s.up);
        const int before = lib().reloads();
        lib().endProcess(PageProcessEnd::Crashed);
        EXPECT_EQ(log().back(), s.wait ? ended + " in " + std::to_string(s.wait) + " s" : ended) << "end " << i;
        if (s.wait) {
            desktop.mainQueue.advance(s.wait - 0.01);
            EXPECT_EQ(lib().reloads(), before) << "reloaded early, end " << i;
            desktop.mainQueue.advance(0.01);
        }
        EXPECT_EQ(lib().reloads(), before + 1) << "end " << i;
    }

    // An end while the reload waits (the web view was made to load meanwhile) leaves that reload
    // as it was; the quick panel's page, which has not ended before, is reloaded at once.
    lib().endProcess(PageProcessEnd::Crashed);
    lib().endProcess(PageProcessEnd::MemoryLimit);
    EXPECT_EQ(log().back(),
              "web: page process of the library window ended (memory limit exceeded) — its reload is already waiting");
    panel().endProcess(PageProcessEnd::Crashed);
    EXPECT_EQ(log().back(), "web: page process of the panel window ended (crashed) — reloading");
    EXPECT_EQ(panel().reloads(), 1);
    const int before = lib().reloads();
    desktop.mainQueue.advance(1);
    EXPECT_EQ(lib().reloads(), before + 1);
    desktop.mainQueue.advance(120);
    EXPECT_EQ(lib().reloads(), before + 1);
}

// A site page that cannot load shows the program's own page (the address, the reason, Retry),
// which is no site page; the site is probed at growing intervals and the page loads by itself
// once it answers. A page of another origin keeps the engine's error page.
TEST_F(WebViewsTest, ASitePageThatCannotLoadShowsTheOfflinePageUntilTheSiteAnswers) {
    const int port = FreePort();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    desktop.settings.setString(settings::AppURL, base);
    lib().setCurrentURL(base);
    ASSERT_TRUE(lib().failLoad("Could not connect: <Connection refused>"));
    const std::string page = lib().loads().back();
    EXPECT_EQ(page.rfind("(html) ", 0), 0u);
    for (const std::string& part :
         {"<code>" + base + "</code>", std::string("Could not connect: &lt;Connection refused&gt;"),
          "<a class=\"button\" href=\"" + base + "\">Retry</a>"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    EXPECT_EQ(log().back(), "web: " + base +
                                " did not load (Could not connect: <Connection refused>) — showing the "
                                "offline page until the site answers");
    hello(lib());
    EXPECT_EQ(log().back(), "message: hello from a page outside the site — ignored");
    panel().setCurrentURL("https://elsewhere.example/x");
    EXPECT_FALSE(panel().failLoad("Could not connect"));

    // The site is still down at the first probe, a second later: the next waits 2 s.
    const std::size_t timers = desktop.mainQueue.pendingTimers();
    desktop.mainQueue.advance(1);
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return desktop.mainQueue.pendingTimers() == timers; }));
    EXPECT_EQ(lib().currentURL(), "about:blank");

    std::atomic<int> probes{0};
    httplib::Server site;
    site.Get("/api/papers", [&](const httplib::Request&, httplib::Response& r) {
        ++probes;
        r.set_content("[]", "application/json");
    });
    ASSERT_TRUE(site.bind_to_port("127.0.0.1", port));
    std::thread serving([&] { site.listen_after_bind(); });
    desktop.mainQueue.advance(1.99);
    EXPECT_EQ(probes.load(), 0);
    desktop.mainQueue.advance(0.01);
    EXPECT_TRUE(desktop.mainQueue.waitFor([&] { return lib().currentURL() == base; }));
    EXPECT_EQ(probes.load(), 1);
    EXPECT_EQ(log().back(), "web: the site answers again — loading " + base);
    desktop.mainQueue.advance(120);
    EXPECT_EQ(probes.load(), 1);
    site.stop();
    serving.join();
}

TEST_F(WebViewsTest, LibraryFrameIsSavedAndRestored) {
    app->library.libWindow->setFrame(makeRect(10, 20, 900, 600), true);
    AppDelegate second(desktop.platform());
    second.applicationDidFinishLaunching();
    EXPECT_EQ(second.library.libWindow->frame(), makeRect(10, 20, 900, 600));
}

}  // namespace
}  // namespace folvane::testing
