// Web views on WebKitGTK with real pages from a loopback server: the message channel, the script
// injected at document start, script evaluation, navigation decisions, new windows, file inputs,
// pages closing themselves, the shared website data and file drags.
#include <gtest/gtest.h>

#include "platform/linux/gtk/LinuxWebView.h"
#include "platform/linux/gtk/WebViewSettings.h"
#include "tests/linux/support/BackendFixture.h"
#include "tests/linux/support/PageServer.h"
#include "tests/linux/support/X11Client.h"

namespace folvane::desktop_test {
namespace {

std::string pageWith(const std::string& head, const std::string& body = "") {
    return std::string("<!DOCTYPE html><html><head><meta charset=utf-8><title>Test page</title><script>") + kPost +
           "</script>" + head + "</head><body>" + body + "</body></html>";
}

class DesktopWebViews : public BackendTest {
protected:
    std::shared_ptr<WebView> makeView(const std::string& startScript = "") {
        return platform().desktop.makeWebView(WebViewSpec{makeRect(0, 0, 800, 600), "panel", startScript}, recorder);
    }
    std::shared_ptr<Window> show(std::shared_ptr<WebView> view) {
        WindowSpec spec;
        spec.title = "Web view test";
        spec.contentRect = makeRect(0, 0, 800, 600);
        auto w = platform().desktop.makeWindow(spec, view, &recorder);
        w->makeKeyAndOrderFront();
        EXPECT_TRUE(Pump([&] { return w->isKey(); }));
        return w;
    }
    bool loaded(WebView& view, std::size_t count = 1) {
        return Pump([&] {
            std::size_t n = 0;
            for (WebView* v : recorder.finished) n += v == &view;
            return n >= count;
        });
    }
    std::optional<Json> waitFor(const std::string& action) {
        Pump([&] { return !recorder.withAction(action).empty(); });
        auto found = recorder.withAction(action);
        if (found.empty()) return std::nullopt;
        return found.front();
    }

    // For the file drags between a web view and a window of another program, moved by the X pointer:
    // that window, `size` pixels square, at (left, top); not shown yet.
    static GtkWidget* otherWindow(int left, int top, int size) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), size, size);
        gtk_window_move(GTK_WINDOW(window), left, top);
        return window;
    }
    // The middle of that window on the screen, once it is mapped.
    static std::optional<std::pair<int, int>> middleOf(GtkWidget* window, int size) {
        if (!Pump([&] { return gtk_widget_get_mapped(window); })) return std::nullopt;
        int left = 0, top = 0;
        gdk_window_get_origin(gtk_widget_get_window(window), &left, &top);
        return std::pair{left + size / 2, top + size / 2};
    }
    // A shown web view on the page at `path`: one large area saying `text`.
    std::pair<std::shared_ptr<WebView>, std::shared_ptr<Window>> showArea(const std::string& path,
                                                                          const std::string& text) {
        auto view = makeView();
        server.page(path, pageWith("", "<div style='width:100%;height:500px'>" + text + "</div>"));
        view->loadURL(server.url(path));
        auto window = show(view);
        return {view, window};
    }
    // The user presses the first button at `at`.
    static void press(X11Client& x, std::pair<int, int> at) {
        x.movePointer(at.first, at.second);
        PumpFor(0.2);
        x.button(1, true);
    }
    // The user drags from `from` to `to` in ten steps and lets go.
    static void dragAndDrop(X11Client& x, std::pair<int, int> from, std::pair<int, int> to) {
        for (int i = 1; i <= 10; ++i) {
            x.movePointer(from.first + (to.first - from.first) * i / 10,
                          from.second + (to.second - from.second) * i / 10);
            PumpFor(0.05);
        }
        PumpFor(0.3);
        x.button(1, false);
    }

    PageServer server;
};

const GtkTargetEntry kUriList[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};

TEST_F(DesktopWebViews, LoadsAPageAndReceivesItsMessagesAsJson) {
    server.page("/hello", pageWith("<script>post({action: 'hello', account: 'ada', n: 2.5, list: [1, 'x'], ok: true});"
                                   "post('just text'); post(42); post(null);</script>"));
    auto view = makeView();
    EXPECT_EQ(view->currentURL(), "");
    EXPECT_EQ(view->window(), nullptr);
    view->loadURL(server.url("/hello"));
    EXPECT_EQ(view->currentURL(), server.url("/hello"));
    ASSERT_TRUE(Pump([&] { return recorder.messages.size() >= 4; }));
    const auto& first = recorder.messages[0];
    EXPECT_EQ(first.sender, view.get());
    EXPECT_EQ(first.handler, "panel");
    EXPECT_EQ(first.body, Json::parse(R"({"action":"hello","account":"ada","n":2.5,"list":[1,"x"],"ok":true})"));
    EXPECT_EQ(recorder.messages[1].body, Json("just text"));
    EXPECT_EQ(recorder.messages[2].body, Json(42));
    EXPECT_TRUE(recorder.messages[3].body.is_null());
    EXPECT_TRUE(loaded(*view));
    EXPECT_EQ(view->currentURL(), server.url("/hello"));
}

// The zoom level reaches the page: at twice the size the page's viewport is half as wide in its
// pixels, and back at 1 as wide as before.
TEST_F(DesktopWebViews, TheZoomLevelScalesThePage) {
    server.page("/zoom",
                pageWith("<script>addEventListener('resize', () => post({action: 'width', width: innerWidth}));"
                         "post({action: 'width', width: innerWidth});</script>"));
    auto view = makeView();
    auto w = show(view);
    view->loadURL(server.url("/zoom"));
    ASSERT_TRUE(loaded(*view));
    auto width = [&] {
        auto found = recorder.withAction("width");
        return found.empty() ? 0 : found.back().value("width", 0);
    };
    ASSERT_TRUE(Pump([&] { return width() > 0; }));
    const int natural = width();
    EXPECT_DOUBLE_EQ(view->zoomLevel(), 1);
    view->setZoomLevel(2);
    EXPECT_DOUBLE_EQ(view->zoomLevel(), 2);
    EXPECT_TRUE(Pump([&] { return std::abs(width() - natural / 2) <= 1; })) << natural << " then " << width();
    view->setZoomLevel(1);
    EXPECT_TRUE(Pump([&] { return width() == natural; })) << natural << " then " << width();
}

TEST_F(DesktopWebViews, TheStartScriptRunsBeforeThePageInTheTopFrameOnly) {
    server.page("/frame", "<script>parent.__frameCaps = typeof window.panelCaps;</script>");
    server.page("/caps", pageWith("<script>post({action: 'caps', caps: window.panelCaps === undefined ? null : "
                                  "window.panelCaps});"
                                  "window.onload = function () { post({action: 'frame', type: window.__frameCaps}); };"
                                  "</script>",
                                  "<iframe src='/frame'></iframe>"));
    auto view = makeView("window.panelCaps = {localPdfs: true, claude: \"/usr/bin/claude\", version: '1.0'};");
    view->loadURL(server.url("/caps"));
    auto caps = waitFor("caps");
    ASSERT_TRUE(caps);
    EXPECT_EQ((*caps)["caps"], Json::parse(R"({"localPdfs":true,"claude":"/usr/bin/claude","version":"1.0"})"));
    auto frame = waitFor("frame");
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)["type"], "undefined");
}

// Every frame tries the channel and tells the top page what happened (a frame of another origin
// can still talk to its parent with window.postMessage); the top page passes it on.
TEST_F(DesktopWebViews, OnlyTheTopFrameCanPostAndEachMessageCarriesItsPagesOrigin) {
    PageServer elsewhere("127.0.0.2");
    const std::string tryChannel =
        "<script>var said; try { window.webkit.messageHandlers.panel.postMessage({action: 'from-frame'});"
        " said = 'posted'; } catch (e) { said = 'no channel'; }"
        " parent.postMessage({frame: location.href.slice(0, 30), said: said}, '*');</script>";
    server.page("/frame", tryChannel);
    elsewhere.page("/frame", tryChannel);
    std::string frames = "<iframe src='/frame'></iframe><iframe src='" + elsewhere.url("/frame") +
                         "'></iframe>"
                         "<iframe sandbox='allow-scripts' src='/frame'></iframe>"
                         "<iframe srcdoc=\"" +
                         tryChannel + "\"></iframe>";
    gchar* data = g_base64_encode(reinterpret_cast<const guchar*>(tryChannel.data()), tryChannel.size());
    frames += "<iframe src='data:text/html;base64," + std::string(data) + "'></iframe>";
    g_free(data);
    server.page("/top", pageWith("<script>post({action: 'top'});"
                                 "window.addEventListener('message', function (e) {"
                                 " post({action: 'frame', frame: e.data.frame, said: e.data.said}); });</script>",
                                 frames));
    auto view = makeView();
    view->loadURL(server.url("/top"));
    ASSERT_TRUE(Pump([&] { return recorder.withAction("frame").size() == 5; }))
        << recorder.withAction("frame").size() << " frames reported";
    for (const Json& report : recorder.withAction("frame")) EXPECT_EQ(report["said"], "no channel") << report;
    EXPECT_TRUE(recorder.withAction("from-frame").empty());
    for (const auto& m : recorder.messages) EXPECT_EQ(m.origin, server.base()) << m.body;
}

TEST_F(DesktopWebViews, APageMessagesCarryTheRealOriginOfThePage) {
    PageServer elsewhere("127.0.0.2");
    // A page that makes a page of its own (a blob:) and shows it.
    const std::string blobMaker =
        "<script>var html = '<script>window.webkit.messageHandlers.panel.postMessage({action: \"blob\", "
        "href: location.href})<' + '/script>';"
        "location = URL.createObjectURL(new Blob([html], {type: 'text/html'}));</script>";
    server.page("/blob", blobMaker);
    elsewhere.page("/blob", blobMaker);
    server.respond("/sandboxed", pageWith("<script>post({action: 'sandboxed'});</script>"), "text/html", 0,
                   {{"Content-Security-Policy", "sandbox allow-scripts"}});
    struct Case {
        std::function<void(WebView&)> load;
        std::string action, origin;
    };
    const Case cases[] = {
        {[&](WebView& v) { v.loadURL(server.url("/blob")); }, "blob", server.base()},
        {[&](WebView& v) { v.loadURL(elsewhere.url("/blob")); }, "blob", elsewhere.base()},
        {[&](WebView& v) { v.loadURL(server.url("/sandboxed")); }, "sandboxed", ""},
        {[&](WebView& v) { v.loadHTMLString(pageWith("<script>post({action: 'html'});</script>")); }, "html", ""},
    };
    for (const auto& c : cases) {
        recorder.messages.clear();
        auto view = makeView();
        c.load(*view);
        ASSERT_TRUE(Pump([&] { return !recorder.messages.empty(); })) << c.action << " " << c.origin;
        EXPECT_EQ(recorder.messages[0].body.value("action", ""), c.action);
        EXPECT_EQ(recorder.messages[0].origin, c.origin) << recorder.messages[0].body;
        if (c.action == "blob") { EXPECT_EQ(view->pageURL(), recorder.messages[0].body.value("href", "?")); }
    }
}

TEST_F(DesktopWebViews, ThePageAddressIsThePageShownNotTheOneLoading) {
    PageServer elsewhere("127.0.0.2");
    server.page("/shown", pageWith("<script>post({action: 'shown'});</script>"));
    elsewhere.respond("/slow", pageWith("<script>post({action: 'slow'});</script>"), "text/html", 3);
    auto view = makeView();
    EXPECT_EQ(view->pageURL(), "");
    view->loadURL(server.url("/shown"));
    ASSERT_TRUE(loaded(*view));
    EXPECT_EQ(view->pageURL(), server.url("/shown"));
    view->evaluateScript("location.hash = 'part'");
    EXPECT_TRUE(Pump([&] { return view->pageURL() == server.url("/shown#part"); })) << view->pageURL();

    // A page of another origin, slow to come: the page shown is still the first one.
    view->loadURL(elsewhere.url("/slow"));
    PumpFor(1);
    EXPECT_EQ(view->currentURL(), elsewhere.url("/slow"));
    EXPECT_EQ(view->pageURL(), server.url("/shown#part")) << "the slow page is not shown yet";
    ASSERT_TRUE(waitFor("slow"));
    EXPECT_EQ(view->pageURL(), elsewhere.url("/slow"));
}

TEST_F(DesktopWebViews, EvaluatedScriptsReachThePage) {
    server.page("/page", pageWith("<script>window.panelEvent = function (e) { post({action: 'got', event: e}); };"
                                  "</script>"));
    auto view = makeView();
    view->loadURL(server.url("/page"));
    ASSERT_TRUE(loaded(*view));
    view->evaluateScript("throw new Error('ignored');");
    view->evaluateScript("window.panelEvent && window.panelEvent({\"type\":\"claudeStatus\",\"path\":\"\"})");
    auto got = waitFor("got");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["event"], Json::parse(R"({"type":"claudeStatus","path":""})"));
}

TEST_F(DesktopWebViews, AnEvaluationReportsOnceThePageHasRunItInOrderAlsoWhenItThrowsOrThePageGoes) {
    server.page("/page", pageWith(""));
    auto view = makeView();
    view->loadURL(server.url("/page"));
    ASSERT_TRUE(loaded(*view));
    // What the page had posted when each evaluation was reported: the script's own message
    // travels ahead of its answer, so a report that came before the script ran would miss it.
    std::vector<std::size_t> seen;
    for (int i = 1; i <= 3; ++i) {
        std::string script = "post({action: 'ran', n: " + std::to_string(i) + "});";
        if (i == 2) script += "throw new Error('the page failed');";
        view->evaluateScript(script, [&] { seen.push_back(recorder.withAction("ran").size()); });
    }
    ASSERT_TRUE(Pump([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 3}));

    // A page that never finishes its script, whose web process then ends, still gets its
    // evaluation reported, once; so does one outstanding when the web view goes.
    int stuck = 0, dropped = 0;
    view->evaluateScript("while (true) {}", [&] { ++stuck; });
    PumpFor(0.3);
    EXPECT_EQ(stuck, 0);
    webkit_web_view_terminate_web_process(static_cast<platform_linux::LinuxWebView*>(view.get())->view());
    EXPECT_TRUE(Pump([&] { return stuck > 0; }));
    view->loadURL(server.url("/page"));
    ASSERT_TRUE(loaded(*view, 2));
    view->evaluateScript("1", [&] { ++dropped; });
    view.reset();
    EXPECT_TRUE(Pump([&] { return dropped > 0; }));
    PumpFor(0.3);
    EXPECT_EQ(stuck, 1);
    EXPECT_EQ(dropped, 1);
}

TEST_F(DesktopWebViews, APageProcessCollectsItsGarbageWhenAskedAfterTheScriptsBeforeIt) {
    server.page("/page", pageWith(""));
    auto view = makeView();
    view->loadURL(server.url("/page"));
    ASSERT_TRUE(loaded(*view));
    // Objects only weakly held: a page this small has allocated far too little for the engine
    // to collect them by itself, so they are gone only when the page's process collected.
    view->evaluateScript("window.held = []; for (let i = 0; i < 1000; i++) held.push(new WeakRef({n: i}));");
    std::vector<std::string> order;
    view->evaluateScript("post({action: 'ran'});", [&] { order.push_back("script"); });
    view->collectGarbage([&](bool collected) { order.push_back(collected ? "collected" : "not collected"); });
    ASSERT_TRUE(Pump([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"script", "collected"}));
    view->evaluateScript("post({action: 'alive', count: held.filter(r => r.deref() !== undefined).length});");
    auto alive = waitFor("alive");
    ASSERT_TRUE(alive);
    EXPECT_LT((*alive)["count"].get<int>(), 10) << "the weakly held objects outlived the collection";
}

TEST(WebViewSettings, SoftwareRenderersAreKnownByName) {
    const std::pair<const char*, bool> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"swrast", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce GTX 1650/PCIe/SSE2", false},
    };
    for (const auto& [name, software] : cases) EXPECT_EQ(platform_linux::IsSoftwareRenderer(name), software) << name;
}

TEST(WebViewSettings, AGpuIsKnownByItsDeviceNodes) {
    const std::pair<std::vector<const char*>, bool> cases[] = {
        {{}, false},
        {{"dri/"}, false},
        {{"dri/by-path/"}, false},
        {{"dri/card0"}, true},
        {{"dri/renderD128"}, true},
        {{"nvidiactl"}, true},
        {{"nvidia-uvm", "fb0"}, false},
    };
    for (const auto& [paths, gpu] : cases) {
        const std::string devices = TempFolder("folvane-devices");
        for (const char* path : paths) {
            const std::string full = devices + "/" + path;
            if (full.back() == '/') std::filesystem::create_directories(full);
            else WriteFile(full, "");
        }
        EXPECT_EQ(platform_linux::HasGpuDevice(devices), gpu) << (paths.empty() ? "none" : paths.front());
        std::filesystem::remove_all(devices);
    }
}

TEST(WebViewSettings, WithoutAGpuTheDmaBufRendererIsOffUnlessTheUserSaid) {
    const char* kVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";
    const char* before = std::getenv(kVariable);
    const std::string saved = before ? before : "";
    struct Case {
        const char* device;     // "" for none
        const char* userValue;  // nullptr: not set
        const char* expected;   // nullptr: still not set
    };
    for (const Case& c : {Case{"", nullptr, "1"}, Case{"dri/renderD128", nullptr, nullptr}, Case{"", "0", "0"}}) {
        SCOPED_TRACE(std::string(c.device) + " " + (c.userValue ? c.userValue : "unset"));
        const std::string devices = TempFolder("folvane-devices");
        if (*c.device) {
            std::filesystem::create_directories(devices + "/dri");
            WriteFile(devices + "/" + c.device, "");
        }
        if (c.userValue) setenv(kVariable, c.userValue, 1);
        else unsetenv(kVariable);
        platform_linux::ChooseRendererBeforeWebKitStarts(devices);
        const char* now = std::getenv(kVariable);
        if (c.expected) EXPECT_STREQ(now, c.expected);
        else EXPECT_EQ(now, nullptr);
        std::filesystem::remove_all(devices);
    }
    if (before) setenv(kVariable, saved.c_str(), 1);
    else unsetenv(kVariable);
}

TEST_F(DesktopWebViews, OnASoftwareDisplayThereIsNoCompositing) {
    // The test desktop's X server draws OpenGL in software, or has none.
    const std::string renderer = platform_linux::DisplayGlRenderer();
    EXPECT_TRUE(renderer.empty() || platform_linux::IsSoftwareRenderer(renderer)) << renderer;
    auto view = makeView();
    auto* linux = static_cast<platform_linux::LinuxWebView*>(view.get());
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(linux->view())),
              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

TEST_F(DesktopWebViews, AnHtmlStringLoadsWithoutABaseAddress) {
    auto view = makeView();
    view->loadHTMLString(pageWith("<script>post({action: 'where', href: location.href, "
                                  "origin: location.origin});</script>"));
    auto where = waitFor("where");
    ASSERT_TRUE(where);
    EXPECT_EQ((*where)["href"], "about:blank");
    EXPECT_EQ(view->currentURL(), "about:blank");
}

TEST_F(DesktopWebViews, NavigationsAreDecidedByTheProgram) {
    PageServer elsewhere("127.0.0.2");
    elsewhere.page("/away", pageWith("<script>post({action: 'away'});</script>"));
    server.page("/second", pageWith("<script>post({action: 'second'});</script>"));
    server.redirect("/redirect", "/second");
    server.page("/links", pageWith("", "<a id=ext href='" + elsewhere.url("/away") +
                                           "'>away</a>"
                                           "<a id=int href='/redirect'>here</a>"));
    recorder.refuse = "127.0.0.2";
    auto view = makeView();
    view->loadURL(server.url("/links"));
    ASSERT_TRUE(loaded(*view));
    ASSERT_FALSE(recorder.navigations.empty());
    EXPECT_EQ(recorder.navigations.back().url, server.url("/links"));
    EXPECT_FALSE(recorder.navigations.back().linkActivated);

    // A followed link to another host, refused: the page stays and the host sees nothing.
    recorder.navigations.clear();
    view->evaluateScript("document.getElementById('ext').click()");
    ASSERT_TRUE(Pump([&] { return !recorder.navigations.empty(); }));
    EXPECT_EQ(recorder.navigations[0].url, elsewhere.url("/away"));
    EXPECT_TRUE(recorder.navigations[0].linkActivated);
    PumpFor(0.5);
    EXPECT_EQ(elsewhere.totalHits(), 0);
    EXPECT_EQ(view->currentURL(), server.url("/links"));

    // A followed link that redirects: the redirect is decided too, as no link activation.
    recorder.navigations.clear();
    view->evaluateScript("document.getElementById('int').click()");
    ASSERT_TRUE(waitFor("second"));
    ASSERT_GE(recorder.navigations.size(), 2u);
    EXPECT_EQ(recorder.navigations[0].url, server.url("/redirect"));
    EXPECT_TRUE(recorder.navigations[0].linkActivated);
    EXPECT_EQ(recorder.navigations[1].url, server.url("/second"));
    EXPECT_FALSE(recorder.navigations[1].linkActivated);
    EXPECT_EQ(view->currentURL(), server.url("/second"));
}

TEST_F(DesktopWebViews, NewWindowRequestsGoToTheProgramAndMakeNoWebView) {
    server.page("/opener", pageWith("", "<a id=blank target=_blank href='/target'>new</a>"));
    auto view = makeView();
    auto window = show(view);
    view->loadURL(server.url("/opener"));
    ASSERT_TRUE(loaded(*view));
    X11Client x;
    const std::size_t windowsBefore = x.clients().size();
    view->evaluateScript("document.getElementById('blank').click()");
    ASSERT_TRUE(Pump([&] { return recorder.newWindows.size() == 1; }));
    EXPECT_EQ(recorder.newWindows[0].url, server.url("/target"));
    view->evaluateScript("window.open('https://papers.example.org/x')");
    ASSERT_TRUE(Pump([&] { return recorder.newWindows.size() == 2; }));
    EXPECT_EQ(recorder.newWindows[1].url, "https://papers.example.org/x");
    PumpFor(0.5);
    EXPECT_EQ(server.hits("/target"), 0);
    EXPECT_EQ(x.clients().size(), windowsBefore);
    EXPECT_EQ(view->currentURL(), server.url("/opener"));
}

TEST_F(DesktopWebViews, AScriptMayOpenAWindowWithoutAClick) {
    server.page("/opener", pageWith("<script>setTimeout(function () { window.open('/later'); }, 200);</script>"));
    auto view = makeView();
    view->loadURL(server.url("/opener"));
    ASSERT_TRUE(Pump([&] { return recorder.newWindows.size() == 1; })) << "the request never reached the program";
    EXPECT_EQ(recorder.newWindows[0].url, server.url("/later"));
    EXPECT_EQ(server.hits("/later"), 0);
}

TEST_F(DesktopWebViews, APageProcessThatEndsIsReportedAndAReloadBringsThePageBack) {
    server.page("/page", pageWith("<script>post({action: 'loaded'});</script>"));
    auto view = makeView();
    view->loadURL(server.url("/page"));
    ASSERT_TRUE(waitFor("loaded"));
    std::vector<pid_t> processes = WebProcessesOf(::getpid());
    ASSERT_FALSE(processes.empty());
    for (pid_t pid : processes) ::kill(pid, SIGKILL);
    ASSERT_TRUE(Pump([&] { return !recorder.processEnds.empty(); }));
    EXPECT_EQ(recorder.processEnds[0].first, view.get());
    EXPECT_EQ(recorder.processEnds[0].second, PageProcessEnd::Crashed);
    EXPECT_EQ(view->pageURL(), "") << "no page is shown";
    view->reload();
    EXPECT_TRUE(Pump([&] { return recorder.withAction("loaded").size() == 2; }));
    EXPECT_EQ(view->pageURL(), server.url("/page"));
    EXPECT_EQ(recorder.processEnds.size(), 1u);
}

TEST_F(DesktopWebViews, APageClosingItselfIsReported) {
    server.page("/closer", pageWith(""));
    auto view = makeView();
    view->loadURL(server.url("/closer"));
    ASSERT_TRUE(loaded(*view));
    view->evaluateScript("window.close()");
    ASSERT_TRUE(Pump([&] { return recorder.closed.size() == 1; }));
    EXPECT_EQ(recorder.closed[0], view.get());
}

TEST_F(DesktopWebViews, AFileInputIsAnsweredByTheProgram) {
    const std::string file = folder + "/chosen paper.pdf";
    WriteFile(file, "%PDF-1.4\n");
    server.page("/input", pageWith("", "<input type=file id=one>"
                                       "<input type=file id=many multiple>"
                                       "<script>document.getElementById('one').onchange = function (e) {"
                                       " post({action: 'chosen', names: Array.from(e.target.files).map("
                                       "function (f) { return f.name; })}); };"
                                       "document.getElementById('many').oncancel = function () {"
                                       " post({action: 'cancelled'}); };</script>"));
    auto view = makeView();
    auto window = show(view);
    view->loadURL(server.url("/input"));
    ASSERT_TRUE(loaded(*view));
    recorder.openPanelAnswer = std::vector<std::string>{file};
    view->evaluateScript("document.getElementById('one').click()");
    auto chosen = waitFor("chosen");
    ASSERT_TRUE(chosen);
    EXPECT_EQ((*chosen)["names"], Json::array({"chosen paper.pdf"}));
    ASSERT_EQ(recorder.openPanels.size(), 1u);
    EXPECT_FALSE(recorder.openPanels[0].allowsMultipleSelection);

    recorder.openPanelAnswer.reset();
    view->evaluateScript("document.getElementById('many').click()");
    ASSERT_TRUE(Pump([&] { return recorder.openPanels.size() == 2; }));
    EXPECT_TRUE(recorder.openPanels[1].allowsMultipleSelection);
    EXPECT_TRUE(waitFor("cancelled"));
}

TEST_F(DesktopWebViews, WebViewsShareOnePersistentWebsiteDataStore) {
    server.page("/set", pageWith("<script>localStorage.setItem('account', 'ada');"
                                 "document.cookie = 'session=s1; max-age=3600; path=/';"
                                 "post({action: 'set'});</script>"));
    server.page("/get", pageWith("<script>post({action: 'get', stored: localStorage.getItem('account'),"
                                 " cookie: document.cookie});</script>"));
    auto first = makeView();
    first->loadURL(server.url("/set"));
    ASSERT_TRUE(waitFor("set"));
    auto second = makeView();
    second->loadURL(server.url("/get"));
    auto got = waitFor("get");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["stored"], "ada");
    EXPECT_EQ((*got)["cookie"], "session=s1");
    // Kept on disk under the data folder, so it outlives the process.
    const std::string data = platform_linux::LinuxPlatform::DataFolder(xdg, info.id);
    EXPECT_TRUE(Pump([&] { return std::filesystem::exists(data + "/cookies.sqlite"); }));
    EXPECT_TRUE(std::filesystem::is_directory(data + "/WebKit"));
}

TEST_F(DesktopWebViews, AFileDragOffersTheFileToADropTarget) {
    const std::string file = folder + "/dragged.pdf";
    WriteFile(file, "%PDF-1.4\n");
    auto loose = makeView();
    EXPECT_FALSE(platform().desktop.beginFileDrag(loose.get(), file)) << "a web view in no window";

    // A drop target of another window, accepting file lists.
    GtkWidget* target = otherWindow(1200, 100, 300);
    gtk_drag_dest_set(target, GTK_DEST_DEFAULT_ALL, kUriList, 1, GDK_ACTION_COPY);
    std::vector<std::string> dropped;
    GdkDragAction action = GdkDragAction(0);
    struct Drop {
        std::vector<std::string>* uris;
        GdkDragAction* action;
    } drop{&dropped, &action};
    g_signal_connect(target, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                                    guint, gpointer d) {
                         auto* into = static_cast<Drop*>(d);
                         gchar** uris = gtk_selection_data_get_uris(data);
                         for (gchar** u = uris; u && *u; ++u) into->uris->push_back(*u);
                         g_strfreev(uris);
                         *into->action = gdk_drag_context_get_selected_action(context);
                     }),
                     &drop);
    gtk_widget_show(target);

    auto [view, window] = showArea("/drag", "drag here");
    ASSERT_TRUE(loaded(*view));
    X11Client x;
    auto [sx, sy] = x.center(::Window(window->number()));
    auto to = middleOf(target, 300);
    ASSERT_TRUE(to);

    // The user presses on the web view; the program starts the drag; the user drags and drops.
    press(x, {sx, sy});
    PumpFor(0.2);
    ASSERT_TRUE(platform().desktop.beginFileDrag(view.get(), file));
    dragAndDrop(x, {sx, sy}, *to);
    EXPECT_TRUE(Pump([&] { return !dropped.empty(); }));
    ASSERT_EQ(dropped.size(), 1u);
    platform_linux::GStr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    EXPECT_EQ(dropped[0], uri.str());
    EXPECT_EQ(action, GDK_ACTION_COPY);
    gtk_widget_destroy(target);
}

// A file dragged from another program (a file manager) onto a web view reaches the program as
// dropped files; the web view stays on its page rather than loading the file.
TEST_F(DesktopWebViews, AFileDroppedOnAWebViewReachesTheProgramAndIsNotLoaded) {
    const std::string file = folder + "/dropped paper.pdf";
    WriteFile(file, "%PDF-1.4\n");
    platform_linux::GStr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));

    // A drag source of another window, offering the file as a list of addresses.
    GtkWidget* source = otherWindow(1300, 100, 200);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source), area);
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, kUriList, 1, GDK_ACTION_COPY);
    auto offer = +[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer u) {
        gchar* uris[] = {static_cast<gchar*>(u), nullptr};
        gtk_selection_data_set_uris(data, uris);
    };
    g_signal_connect(area, "drag-data-get", G_CALLBACK(offer), const_cast<gchar*>(uri.get()));
    gtk_widget_show_all(source);

    auto [view, window] = showArea("/drop", "drop here");
    ASSERT_TRUE(loaded(*view));
    const std::string page = view->currentURL();
    X11Client x;
    auto to = x.center(::Window(window->number()));
    auto from = middleOf(source, 200);
    ASSERT_TRUE(from);

    // The user presses on the file, drags it onto the web view and lets go.
    press(x, *from);
    dragAndDrop(x, *from, to);
    ASSERT_TRUE(Pump([&] { return !recorder.dropped.empty(); }));
    EXPECT_EQ(recorder.dropped, (std::vector<std::vector<std::string>>{{file}}));
    PumpFor(0.5);  // a load of the file would have begun by now
    EXPECT_EQ(view->currentURL(), page);
    for (const auto& n : recorder.navigations) EXPECT_NE(n.url.value_or("").rfind("file:", 0), 0u) << *n.url;
    gtk_widget_destroy(source);
}

}  // namespace
}  // namespace folvane::desktop_test
