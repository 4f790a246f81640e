// The built program in a Wayland session: a real compositor (weston, drawing into the test
// desktop's X server and taking its keyboard and pointer from it) and the program on its native
// Wayland backend, with no X11 display named at all; the test peer as another native client.
#include <gio/gio.h>

#include <set>

#include "tests/linux/support/Accessible.h"
#include "tests/linux/support/PageServer.h"
#include "tests/linux/support/Peer.h"
#include "tests/linux/support/ProgramFixture.h"
#include "tests/support/TestPdf.h"

namespace folvane::desktop_test {
namespace {

bool NameOwned(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

// The log line of the four keys bound through the portal.
const char* kAllKeysBound =
    "hotkeys: ⌥B portal Press ALT+b, ⌥C portal Press ALT+c, ⌥Q portal Press ALT+q, ⌥V portal Press ALT+v";

// The process of the application whose window AT-SPI reports active, as a screen reader sees it;
// 0 when none is.
int ActiveApplicationPid() {
    static const int initialised = atspi_init();
    (void)initialised;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    int found = 0;
    for (gint i = 0, apps = atspi_accessible_get_child_count(desktop, nullptr); !found && i < apps; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app) continue;
        for (gint w = 0, windows = atspi_accessible_get_child_count(app, nullptr); !found && w < windows; ++w) {
            AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
            if (!window) continue;
            AtspiStateSet* states = atspi_accessible_get_state_set(window);
            if (states && atspi_state_set_contains(states, ATSPI_STATE_ACTIVE))
                found = int(atspi_accessible_get_process_id(app, nullptr));
            if (states) g_object_unref(states);
            g_object_unref(window);
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}

class E2EWayland : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        socket = "folvane-wl-" + std::to_string(::getpid());
        SpawnOptions options;
        options.output = home + "/weston.out";
        compositor = Spawn({"weston", "--backend=x11-backend.so", "--socket=" + socket, "--width=1280", "--height=800",
                            "--idle-time=0"},
                           options);
        const std::string path = Env("XDG_RUNTIME_DIR") + "/" + socket;
        ASSERT_TRUE(Pump([&] { return std::filesystem::exists(path); }, 20)) << ReadFile(options.output);
    }

    void TearDown() override {
        for (auto& p : programs) p.stop();
        portal.stop();
        compositor.stop();
        ProgramTest::TearDown();
    }

    // The fake shortcuts portal; the shortcut ids in `refused` are left unbound.
    void startPortal(const std::string& refused = "") {
        SpawnOptions options;
        options.output = home + "/portal.out";
        portal = Spawn({"/usr/bin/python3", std::string(FOLVANE_SOURCE_DIR) + "/scripts/fake-global-shortcuts.py",
                        portalRecords(), refused},
                       options);
        ASSERT_TRUE(Pump([] { return NameOwned("org.freedesktop.portal.Desktop"); }, 20)) << ReadFile(options.output);
    }
    std::string portalRecords() const { return home + "/portal.txt"; }
    // `how` is empty for the portal's own activation, or "other-session" / "other-sender" for one
    // that the program must not act on.
    static void pressPortalShortcut(const std::string& id, const std::string& how = "") {
        std::vector<std::string> call{"gdbus",
                                      "call",
                                      "--session",
                                      "--dest",
                                      "org.freedesktop.portal.Desktop",
                                      "--object-path",
                                      "/org/freedesktop/portal/desktop",
                                      "--method"};
        if (how.empty()) call.insert(call.end(), {"org.folvane.TestPortal.Activate", id});
        else call.insert(call.end(), {"org.folvane.TestPortal.ActivateAs", id, how});
        ASSERT_EQ(RunCommand(call), 0);
    }

    // The environment of a program in this Wayland session: no X11 display named.
    std::map<std::string, std::string> waylandEnvironment() const {
        return {{"WAYLAND_DISPLAY", socket}, {"GDK_BACKEND", "wayland"}, {"XDG_SESSION_TYPE", "wayland"}};
    }
    static std::vector<std::string> x11Variables() { return {"DISPLAY", "XAUTHORITY"}; }

    Child& startOnWayland(const std::vector<std::string>& words = {}) {
        return start(words, waylandEnvironment(), "", x11Variables());
    }

    // The test peer as a native Wayland client of the compositor, holding the keyboard focus.
    bool startPeerOnWayland(Peer& peer, const std::vector<std::string>& options) {
        std::vector<std::string> all{"--wayland"};
        all.insert(all.end(), options.begin(), options.end());
        return peer.start(all, waylandEnvironment(), {}, x11Variables()) && peer.waitForFocus();
    }

    // The portal, the program with all its keys bound, and the test peer in front with "beta"
    // selected in "alpha beta gamma".
    void startWithAPeersSelection(Peer& peer) {
        startPortal();
        useSite();
        startOnWayland();
        ASSERT_TRUE(waitForLog("message: hello")) << output();
        ASSERT_TRUE(waitForLog(kAllKeysBound)) << ReadFile(logPath());
        ASSERT_TRUE(startPeerOnWayland(peer, {"--text", "alpha beta gamma", "--select", "6:10"}));
    }

    std::string output(std::size_t i = 0) const { return ReadFile(home + "/program-" + std::to_string(i) + ".out"); }

    // The entries of the Window menu's list of windows, as the running program exports its menu
    // bar on the session bus: {title, target}.
    std::vector<std::pair<std::string, int>> windowMenu() {
        std::vector<std::pair<std::string, int>> entries;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusMenuModel* bar =
            g_dbus_menu_model_get(bus, "com.kestrin.folvanelibrary", "/com/kestrin/folvanelibrary/menus/menubar");
        // A remote menu fills in once it is watched and the answers have come.
        g_signal_connect(bar, "items-changed", G_CALLBACK(+[](GMenuModel*, gint, gint, gint, gpointer) {}), nullptr);
        g_menu_model_get_n_items(G_MENU_MODEL(bar));
        PumpFor(0.5);
        for (int m = 0; m < g_menu_model_get_n_items(G_MENU_MODEL(bar)); ++m) {
            gchar* label = nullptr;
            g_menu_model_get_item_attribute(G_MENU_MODEL(bar), m, G_MENU_ATTRIBUTE_LABEL, "s", &label);
            const bool isWindow = label && std::string(label) == "Window";
            g_free(label);
            if (!isWindow) continue;
            GMenuModel* menu = g_menu_model_get_item_link(G_MENU_MODEL(bar), m, G_MENU_LINK_SUBMENU);
            g_menu_model_get_n_items(menu);
            PumpFor(0.5);
            const int sections = g_menu_model_get_n_items(menu);
            GMenuModel* list =
                sections > 0 ? g_menu_model_get_item_link(menu, sections - 1, G_MENU_LINK_SECTION) : nullptr;
            if (list) {
                g_menu_model_get_n_items(list);
                PumpFor(0.5);
                for (int i = 0; i < g_menu_model_get_n_items(list); ++i) {
                    gchar* title = nullptr;
                    gint32 target = 0;
                    g_menu_model_get_item_attribute(list, i, G_MENU_ATTRIBUTE_LABEL, "s", &title);
                    g_menu_model_get_item_attribute(list, i, G_MENU_ATTRIBUTE_TARGET, "i", &target);
                    entries.emplace_back(title ? title : "", target);
                    g_free(title);
                }
                g_object_unref(list);
            }
            g_object_unref(menu);
        }
        g_object_unref(bar);
        g_object_unref(bus);
        return entries;
    }

    std::string socket;
    Child compositor, portal;
};

TEST_F(E2EWayland, StartsOnTheWaylandBackendWithoutX11AndThePageSaysHello) {
    useSite();
    startOnWayland();
    ASSERT_TRUE(waitForLog("message: hello")) << output();
    EXPECT_TRUE(logHas("accessibility trusted: YES")) << "the accessibility bus answers in a Wayland session too";
    // No portal on this bus: every key fails, and the log says what to do instead.
    ASSERT_TRUE(waitForLog("hotkeys: ⌥B FAILED, ⌥C FAILED, ⌥Q FAILED, ⌥V FAILED"));
    bool hint = false;
    for (const auto& line : log()) hint = hint || line.find("--capture-selection") != std::string::npos;
    EXPECT_TRUE(hint) << "the log names the commands to bind to the desktop's own shortcuts";
    PumpFor(1);
    const std::string out = output();
    EXPECT_EQ(out.find("CRITICAL"), std::string::npos) << out;
    EXPECT_EQ(out.find("Gdk-WARNING"), std::string::npos) << out;
}

TEST_F(E2EWayland, TheSavedLibraryFrameKeepsItsSizeAndMakesUpNoPosition) {
    useSite();
    startOnWayland();
    ASSERT_TRUE(waitForLog("message: hello")) << output();
    auto savedFrame = [&]() -> std::string {
        Json settings = Json::parse(ReadFile(settingsPath()), nullptr, false);
        return settings.is_object() ? settings.value("NSWindow Frame LibraryWindow", "") : "";
    };
    // Only the size is known to the program here.
    ASSERT_TRUE(Pump([&] { return !savedFrame().empty(); }, 10));
    int width = 0, height = 0;
    char rest = 0;
    EXPECT_EQ(std::sscanf(savedFrame().c_str(), "%d %d %c", &width, &height, &rest), 2) << savedFrame();
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    programs.front().stop();

    // A position saved in an X11 session is kept as it was; the size follows the window.
    writeSettings({{"AppURL", siteBase}, {"NSWindow Frame LibraryWindow", "100 200 900 700"}});
    startOnWayland();
    ASSERT_TRUE(Pump([&] { return logHas("message: hello") && count("message: hello") >= 2; }, 40)) << output(1);
    ASSERT_TRUE(Pump([&] { return savedFrame().rfind("100 200 ", 0) == 0; }, 10)) << savedFrame();
}

TEST_F(E2EWayland, HotKeysGoThroughTheShortcutsPortalAndItsActivationsArrive) {
    startPortal("talk");
    useSite();
    startOnWayland();
    ASSERT_TRUE(waitForLog("hotkeys: ⌥B portal Press ALT+b, ⌥C portal Press ALT+c, ⌥Q portal Press ALT+q, ⌥V FAILED"))
        << output();
    std::set<std::string> bound;
    for (const auto& line : ReadLines(portalRecords())) bound.insert(line);
    EXPECT_EQ(bound, (std::set<std::string>{"bound quick-panel ALT+b", "bound quote-to-chat ALT+c",
                                            "bound friend-quote ALT+q"}));
    ASSERT_TRUE(waitForLog("message: hello")) << output();
    ASSERT_EQ(windowMenu().size(), 1u) << "the library window alone";

    // The desktop reports the quick panel's shortcut: the panel comes.
    pressPortalShortcut("quick-panel");
    ASSERT_TRUE(Pump([&] { return windowMenu().size() == 2; }, 20)) << output();
}

// An activation that names another session than ours, or that comes from another sender than the
// portal, is not ours: the quick panel's shortcut so sent captures nothing.
TEST_F(E2EWayland, OnlyThePortalsActivationsOfOurSessionAreActedOn) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startWithAPeersSelection(peer));

    pressPortalShortcut("quick-panel", "other-session");
    pressPortalShortcut("quick-panel", "other-sender");
    // The portal's own activation of another shortcut, after them: once it is taken, they were too.
    pressPortalShortcut("friend-quote");
    ASSERT_TRUE(waitForLog("friend-quote: focused document (none) is not a library PDF")) << ReadFile(logPath());
    EXPECT_EQ(count("hotkey: 4 chars from folvane-test-peer"), 0u) << ReadFile(logPath());
}

TEST_F(E2EWayland, TheWindowMenuNamesOurWindowsByTheirOwnNumbers) {
    startPortal();
    useSite();
    startOnWayland();
    ASSERT_TRUE(waitForLog("message: hello")) << output();
    // The chat (its opening puts the quick panel away), then the quick panel.
    ASSERT_EQ(RunCommand({"gdbus", "emit", "--session", "--object-path", "/", "--signal",
                          "com.kestrin.folvanelibrary.spar", "'paper-1'"}),
              0);
    ASSERT_TRUE(waitForLog("spar note: paper-1"));
    ASSERT_TRUE(Pump([&] { return windowMenu().size() == 2; }, 20));
    // The compositor tells which monitor shows our window, not where on it.
    ASSERT_EQ(count("spar window -> screen {{0, 0}, {1280, 800}} frame size {"), 1u) << ReadFile(logPath());
    pressPortalShortcut("quick-panel");
    std::vector<std::pair<std::string, int>> entries;
    ASSERT_TRUE(Pump([&] { return (entries = windowMenu()).size() == 3; }, 30)) << entries.size() << "\n"
                                                                                << ReadFile(logPath());
    std::set<int> targets;
    std::multiset<std::string> titles;
    for (const auto& [title, target] : entries) {
        titles.insert(title);
        targets.insert(target);
        EXPECT_NE(target, 0) << title;
    }
    EXPECT_EQ(targets.size(), 3u) << "each entry shows a window of its own";
    EXPECT_EQ(titles, (std::multiset<std::string>{"Folvane Library", "Folvane Library", "Agent sparring mode"}));
}

// The capture process in the Wayland session reads the peer's selection over AT-SPI (no keystroke
// can be sent there), makes up no screen hint (the peer cannot know where its window is), and the
// next start opens the quick panel with the selection on the screen of our own windows.
TEST_F(E2EWayland, TheCaptureProcessReadsANativeClientsSelectionOverAccessibilityForTheNextStart) {
    useSite();
    Peer peer;
    ASSERT_TRUE(startPeerOnWayland(peer, {"--text", "alpha b&c \xC3\xA9/d gamma", "--select", "6:13"}));
    EXPECT_EQ(peer.window(), 0u) << "a Wayland window has no X11 id";

    Child& capture = startOnWayland({"--capture-selection"});
    ASSERT_EQ(capture.wait(20), 0) << output();
    const std::string caches = home + "/cache/com.kestrin.folvanelibrary/";
    ASSERT_EQ(ReadFile(caches + "selection.txt"), "b&c \xC3\xA9/d") << ReadFile(logPath());
    EXPECT_EQ(count("capture: no copy keystroke in this session"), 0u) << "the accessibility route answered";
    EXPECT_EQ(count("capture: 7 chars from folvane-test-peer"), 1u) << "named as its accessible names it\n"
                                                                    << ReadFile(logPath());
    // GTK on Wayland reports its window's screen extents relative to the window itself.
    EXPECT_TRUE(logHas("capture: attention not known: no screen of ours is known here (the focused window's "
                       "position is not known in this session)"))
        << ReadFile(logPath());
    EXPECT_FALSE(std::filesystem::exists(caches + "screen.txt"));
    EXPECT_FALSE(peer.reported("key c ctrl")) << "no keystroke reached the peer";

    startOnWayland();
    ASSERT_TRUE(waitForLog("panel opens with a 7-char selection")) << ReadFile(logPath());
    EXPECT_TRUE(logHas("panel screen: point {640, 400} -> {{0, 0}, {1280, 800}}")) << ReadFile(logPath());
    ASSERT_TRUE(Pump([&] { return count("panel shown: ") == 1; }, 10)) << ReadFile(logPath());
    // Where the compositor put the panel and where the pointer is are not told here.
    for (const auto& line : log()) {
        if (line.rfind("panel placed: ", 0) == 0) { EXPECT_NE(line.find(" got size {"), std::string::npos) << line; }
        if (line.rfind("panel shown: ", 0) == 0) {
            EXPECT_NE(line.find(" mouse=(not told)"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(Pump(
        [&] { return ReadFile(home + "/site.out").find("\"GET /?add=b%26c%20%C3%A9%2Fd HTTP/") != std::string::npos; },
        20))
        << ReadFile(home + "/site.out");
    EXPECT_FALSE(std::filesystem::exists(caches + "selection.txt")) << "the selection is taken once";
}

// The quick panel's shortcut over a native client: its selection comes over AT-SPI, and its
// window is found but reports no real place (GTK on Wayland gives window-relative screen extents),
// so the panel takes the screen of our own windows and the log says why.
TEST_F(E2EWayland, TheShortcutOverANativeClientTakesItsSelectionAndNoMadeUpPlace) {
    Peer peer;
    ASSERT_NO_FATAL_FAILURE(startWithAPeersSelection(peer));

    pressPortalShortcut("quick-panel");
    ASSERT_TRUE(waitForLog("hotkey: 4 chars from folvane-test-peer")) << ReadFile(logPath());
    EXPECT_TRUE(logHas("capture: attention at {640, 400} from the screen of our last window (the focused window's "
                       "position is not known in this session)"))
        << ReadFile(logPath());
    EXPECT_TRUE(waitForLog("panel opens with a 4-char selection")) << ReadFile(logPath());
    EXPECT_EQ(count("capture: no copy keystroke in this session"), 0u);
}

// With our own window in front (the library window the compositor gave the focus), the capture
// processes and the quick panel's shortcut capture nothing: the capture processes remove their
// own files and say nothing, and the panel opens empty without asking where the attention is.
TEST_F(E2EWayland, WithOurOwnWindowInFrontNothingIsCaptured) {
    startPortal();
    useSite();
    Child& program = startOnWayland();
    ASSERT_TRUE(waitForLog("message: hello")) << output();
    ASSERT_TRUE(Pump([&] { return ActiveApplicationPid() == program.pid(); }, 20)) << ActiveApplicationPid();

    const std::string caches = home + "/cache/com.kestrin.folvanelibrary/";
    std::filesystem::create_directories(caches);
    const char* files[] = {"selection.txt", "screen.txt", "quote.txt"};
    for (const char* name : files) WriteFile(caches + name, "left over");
    for (const char* flag : {"--capture-selection", "--capture-quote"}) {
        Child& capture = startOnWayland({flag});
        ASSERT_EQ(capture.wait(20), 0) << flag;
    }
    for (const char* name : files) EXPECT_FALSE(std::filesystem::exists(caches + name)) << name;
    auto captureLines = [&] {
        std::vector<std::string> lines;
        for (const auto& line : log())
            if (line.rfind("capture: ", 0) == 0 || line.rfind("quote: ", 0) == 0 || line.rfind("hotkey: ", 0) == 0)
                lines.push_back(line);
        return lines;
    };
    EXPECT_EQ(captureLines(), std::vector<std::string>{}) << ReadFile(logPath());

    ASSERT_TRUE(waitForLog(kAllKeysBound)) << ReadFile(logPath());
    pressPortalShortcut("quick-panel");
    ASSERT_TRUE(Pump([&] { return count("panel shown: ") == 1; }, 20)) << ReadFile(logPath());
    EXPECT_FALSE(logHas("panel opens with a")) << "the panel opens without a selection";
    EXPECT_EQ(captureLines(), std::vector<std::string>{}) << ReadFile(logPath());
}

// The friend quote over a native client showing a document: the document is the one its active
// window's accessible document reports, its address turned into a path (escapes decoded). A
// library PDF gives the paper and the page of the passage; any other file is named as not one.
TEST_F(E2EWayland, TheFriendQuoteTakesTheDocumentOfANativeClientsActiveWindow) {
    startPortal();
    PageServer page;
    page.page("/", std::string("<!DOCTYPE html><html><body>Library<script>") + kPost +
                       "post({action: 'hello', account: 'ada'});</script></body></html>");
    writeSettings({{"AppURL", page.base()}});
    const std::string passage = "the measured effect persists across cohorts";
    const std::string library = home + "/Documents/Folvane Library/ada/ab_12.pdf";
    const std::string outside = home + "/Downloads/my paper.pdf";
    std::vector<std::vector<std::string>> pages(4, {"An ordinary page of the paper."});
    pages[2] = {"Results", "We find that " + passage + "."};
    for (const std::string& pdf : {library, outside}) {
        std::filesystem::create_directories(std::filesystem::path(pdf).parent_path());
        testing::WriteTestPdf(pdf, pages);
    }
    startOnWayland();
    ASSERT_TRUE(waitForLog("message: hello")) << output();
    ASSERT_TRUE(waitForLog(kAllKeysBound)) << ReadFile(logPath());

    const std::string text = "Notes: " + passage + ". More.";
    const std::string select = "7:" + std::to_string(7 + passage.size());
    struct Case {
        std::string document, logged;
    };
    const Case cases[] = {
        {library, "friend-quote: " + std::to_string(passage.size()) + " chars from ab/12 (page 3)"},
        {outside, "friend-quote: focused document " + outside + " is not a library PDF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        Peer peer;
        ASSERT_TRUE(startPeerOnWayland(peer, {"--text", text, "--select", select, c.document}));
        ASSERT_TRUE(Pump([&] { return ActiveApplicationPid() == peer.pid(); }, 20));
        pressPortalShortcut("friend-quote");
        ASSERT_TRUE(waitForLog(c.logged, 20)) << ReadFile(logPath());
    }
    EXPECT_EQ(count("friend-quote: "), std::size(cases)) << ReadFile(logPath());
}

}  // namespace
}  // namespace folvane::desktop_test
