// The built program in a Wayland session: a real compositor (weston, drawing into the test
// desktop's X server and taking its keyboard and pointer from it) and the program on its native
// Wayland backend, with no X11 display named at all.
#include <gio/gio.h>

#include <set>

#include "tests/linux/support/ProgramFixture.h"

namespace folvane::desktop_test {
namespace {

bool NameOwned(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

class E2EWayland : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        socket = "folvane-wl-" + std::to_string(::getpid());
        SpawnOptions options;
        options.output = home + "/weston.out";
        compositor = Spawn({"weston", "--backend=x11-backend.so", "--socket=" + socket, "--width=1280",
                            "--height=800", "--idle-time=0"},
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
    static void pressPortalShortcut(const std::string& id) {
        ASSERT_EQ(RunCommand({"gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                       "/org/freedesktop/portal/desktop", "--method", "org.folvane.TestPortal.Activate", id}),
                  0);
    }

    Child& startOnWayland() {
        return start({}, {{"WAYLAND_DISPLAY", socket}, {"GDK_BACKEND", "wayland"}, {"XDG_SESSION_TYPE", "wayland"}}, "",
                     {"DISPLAY", "XAUTHORITY"});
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
            GMenuModel* list = sections > 0 ? g_menu_model_get_item_link(menu, sections - 1, G_MENU_LINK_SECTION) : nullptr;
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

TEST_F(E2EWayland, TheWindowMenuNamesOurWindowsByTheirOwnNumbers) {
    startPortal();
    useSite();
    startOnWayland();
    ASSERT_TRUE(waitForLog("message: hello")) << output();
    // The chat (its opening puts the quick panel away), then the quick panel.
    ASSERT_EQ(RunCommand({"gdbus", "emit", "--session", "--object-path", "/", "--signal", "com.kestrin.folvanelibrary.spar",
                          "'paper-1'"}),
              0);
    ASSERT_TRUE(waitForLog("spar note: paper-1"));
    ASSERT_TRUE(Pump([&] { return windowMenu().size() == 2; }, 20));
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

}  // namespace
}  // namespace folvane::desktop_test
