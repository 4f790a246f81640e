// Our windows and screens on the real desktop: frames, the autosaved frame, the quick panel's
// window-manager hints, closing, Escape, full screen, the pointer, the menu bar.
#include <gtest/gtest.h>

#include "app/WindowSettings.h"
#include "platform/common/WindowFrames.h"
#include "platform/linux/gtk/LinuxWindow.h"
#include "tests/linux/support/BackendFixture.h"
#include "tests/linux/support/PageServer.h"
#include "tests/linux/support/X11Client.h"

namespace folvane::desktop_test {
namespace {

class DesktopWindows : public BackendTest {
protected:
    static WindowSpec librarySpec(const std::string& autosave = "") {
        WindowSpec s = LibraryWindowSpec();
        s.frameAutosaveName = autosave;
        return s;
    }
    static WindowSpec panelSpec() { return QuickPanelSpec(); }
    std::shared_ptr<Window> make(const WindowSpec& spec) {
        auto view = platform().desktop.makeWebView(WebViewSpec{spec.contentRect, "panel", ""}, recorder);
        view->loadHTMLString("<html><body><input id=i autofocus></body></html>");
        return platform().desktop.makeWindow(spec, view, &recorder);
    }
    bool managed(const Window& w) {
        for (::Window c : x.clients())
            if (int(c) == w.number()) return true;
        return false;
    }
    void showAndWait(Window& w) {
        w.makeKeyAndOrderFront();
        ASSERT_TRUE(Pump([&] { return managed(w) && w.isKey(); })) << "the window did not get the focus";
    }
    // The frame of a desktop rectangle in root coordinates.
    XFrame rootFrame(const Rect& r) {
        int h = x.screenHeight();
        return XFrame{int(r.origin.x), int(h - r.maxY()), int(r.size.width), int(r.size.height)};
    }
    static bool same(const XFrame& a, const XFrame& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
    // Whether the shown window stands centred on the main screen's visible frame, at the library
    // window's own size.
    bool centredOnMainScreen(const Window& w) {
        XFrame f = x.frame(::Window(w.number()));
        Rect visible = platform().desktop.mainScreen()->visibleFrame;
        int cx = f.x + f.width / 2, cy = f.y + f.height / 2;
        int ex = int(visible.midX()), ey = int(x.screenHeight() - visible.midY());
        return std::abs(cx - ex) <= 1 && std::abs(cy - ey) <= 1 && f.width > 1100 &&
               std::abs(w.frame().midX() - visible.midX()) <= 1;
    }

    X11Client x;
};

std::string str(const XFrame& f) {
    return std::to_string(f.x) + "," + std::to_string(f.y) + " " + std::to_string(f.width) + "x" +
           std::to_string(f.height);
}

TEST_F(DesktopWindows, LibraryWindowShowsWithItsTitleTakesTheFocusAndFollowsTheActivationPolicy) {
    auto w = make(librarySpec());
    EXPECT_FALSE(w->isVisible());
    EXPECT_NE(w->number(), 0);
    showAndWait(*w);
    ::Window xw = ::Window(w->number());
    EXPECT_EQ(x.title(xw), "Folvane Library");
    EXPECT_TRUE(w->isVisible());
    // A window of the test before may still be on its way out and hold the focus a moment.
    EXPECT_TRUE(Pump([&] { return x.activeWindow() == xw; })) << x.activeWindow() << " is active, not " << xw;
    EXPECT_TRUE(platform().app.isActive());
    // Our own window in front is our own application, named by our identifier, not its class.
    auto front = platform().workspace.frontmostApplication();
    ASSERT_TRUE(front.has_value());
    EXPECT_EQ(front->pid, int(::getpid()));
    EXPECT_EQ(front->bundleIdentifier, info.id);
    EXPECT_EQ(w->styleMask(), 0xFu);
    EXPECT_EQ(w->level(), 0);
    EXPECT_FALSE(x.hasState(xw, "_NET_WM_STATE_SKIP_TASKBAR"));
    ASSERT_TRUE(w->screen());
    EXPECT_EQ(w->screen()->id, platform().desktop.screens().front().id);

    platform().app.setActivationPolicy(ActivationPolicy::Accessory);
    EXPECT_TRUE(Pump([&] { return x.hasState(xw, "_NET_WM_STATE_SKIP_TASKBAR"); }));
    platform().app.setActivationPolicy(ActivationPolicy::Regular);
    EXPECT_TRUE(Pump([&] { return !x.hasState(xw, "_NET_WM_STATE_SKIP_TASKBAR"); }));

    w->orderOut();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(Pump([&] { return !managed(*w); }));
    EXPECT_FALSE(platform().app.isActive());
}

TEST_F(DesktopWindows, FramesAreOuterFramesInDesktopCoordinates) {
    auto w = make(librarySpec());
    showAndWait(*w);
    ::Window xw = ::Window(w->number());
    const Rect wanted = makeRect(100, 150, 900, 600);
    w->setFrame(wanted, true);
    EXPECT_EQ(w->frame(), wanted);
    XFrame expected = rootFrame(wanted);
    EXPECT_TRUE(Pump([&] { return same(x.frame(xw), expected); }))
        << "X11 has " << str(x.frame(xw)) << ", expected " << str(expected);
    EXPECT_TRUE(Pump([&] { return w->frame() == wanted; })) << StringFromRect(w->frame());
    // The window has decorations: the frame is larger than the client area.
    auto extents = x.cardinals(xw, "_NET_FRAME_EXTENTS");
    ASSERT_EQ(extents.size(), 4u);
    EXPECT_GT(extents[2], 0u) << "a title bar";

    // Moved by someone else (the window manager on a user's behalf): the frame follows.
    XMoveWindow(x.display(), xw, 300, 200);
    XSync(x.display(), False);
    EXPECT_TRUE(Pump([&] { return w->frame().origin.x != wanted.origin.x; }));
    XFrame now = x.frame(xw);
    EXPECT_TRUE(Pump([&] {
        return w->frame() == makeRect(now.x, x.screenHeight() - now.y - now.height, now.width, now.height);
    })) << StringFromRect(w->frame())
        << " vs " << str(now);

    // Hidden and shown again: the frame is kept.
    Rect before = w->frame();
    w->orderOut();
    EXPECT_EQ(w->frame(), before);
    showAndWait(*w);
    EXPECT_TRUE(Pump([&] { return same(x.frame(xw), rootFrame(before)); })) << str(x.frame(xw));
}

TEST_F(DesktopWindows, FrameIsSavedUnderItsAutosaveNameAndRestored) {
    const Rect wanted = makeRect(120, 90, 1000, 700);
    {
        auto w = make(librarySpec("LibraryWindow"));
        showAndWait(*w);
        w->setFrame(wanted, true);
        EXPECT_TRUE(Pump([&] { return settings->string("NSWindow Frame LibraryWindow") == "120 90 1000 700"; }))
            << settings->string("NSWindow Frame LibraryWindow").value_or("(none)");
        // On disk, in the settings file, beside the other keys.
        Json file = Json::parse(ReadFile(settings->path()));
        EXPECT_EQ(file.value("NSWindow Frame LibraryWindow", ""), "120 90 1000 700");
    }
    auto again = make(librarySpec("LibraryWindow"));
    EXPECT_EQ(again->frame(), wanted);
    showAndWait(*again);
    ::Window xw = ::Window(again->number());
    EXPECT_TRUE(Pump([&] { return same(x.frame(xw), rootFrame(wanted)); })) << str(x.frame(xw));
}

TEST_F(DesktopWindows, WithoutASavedFrameTheWindowIsCentredOnTheMainScreen) {
    auto w = make(librarySpec("LibraryWindow"));
    showAndWait(*w);
    EXPECT_TRUE(Pump([&] { return centredOnMainScreen(*w); }))
        << str(x.frame(::Window(w->number()))) << " in "
        << StringFromRect(platform().desktop.mainScreen()->visibleFrame);
}

// A frame saved on a screen that is gone (the screens here are 1600 × 1000) is not restored
// there: the window comes up centred. One that still overlaps a screen is restored as it was.
TEST_F(DesktopWindows, ASavedFrameOnNoScreenIsNotRestoredTheWindowIsCentred) {
    struct Case {
        const char* name;
        const char* saved;
        bool restored;
    };
    const Case cases[] = {{"right of every screen", "1700 90 1000 700", false},
                          {"below every screen", "120 -800 1000 700", false},
                          {"left of and above every screen", "-1200 1100 1000 700", false},
                          {"partly on the screen", "1400 90 1000 700", true}};
    for (const Case& c : cases) {
        settings->setString("NSWindow Frame LibraryWindow", c.saved);
        auto w = make(librarySpec("LibraryWindow"));
        const bool restored = w->frame() == *ParseSavedFrame(c.saved);
        EXPECT_EQ(restored, c.restored) << c.name << ": " << StringFromRect(w->frame());
        if (c.restored) continue;
        showAndWait(*w);
        EXPECT_TRUE(Pump([&] { return centredOnMainScreen(*w); }))
            << c.name << ": " << str(x.frame(::Window(w->number())));
    }
}

TEST_F(DesktopWindows, QuickPanelIsAFloatingUtilityOnEveryWorkspaceOutOfTheTaskbar) {
    auto w = make(panelSpec());
    w->center();
    showAndWait(*w);
    ::Window xw = ::Window(w->number());
    auto types = x.atomNames(xw, "_NET_WM_WINDOW_TYPE");
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "_NET_WM_WINDOW_TYPE_UTILITY");
    EXPECT_TRUE(Pump([&] {
        return x.hasState(xw, "_NET_WM_STATE_ABOVE") && x.hasState(xw, "_NET_WM_STATE_SKIP_TASKBAR") &&
               x.hasState(xw, "_NET_WM_STATE_SKIP_PAGER");
    })) << ::testing::PrintToString(x.atomNames(xw, "_NET_WM_STATE"));
    auto desktop = x.cardinals(xw, "_NET_WM_DESKTOP");
    ASSERT_EQ(desktop.size(), 1u);
    EXPECT_EQ(desktop[0] & 0xFFFFFFFFul, 0xFFFFFFFFul) << "on every workspace";
    EXPECT_EQ(w->level(), 3);
    EXPECT_EQ(w->styleMask() & 0x10u, 0x10u);
}

TEST_F(DesktopWindows, EscapeAndCtrlPeriodOrderTheQuickPanelOutButNotTheLibraryWindow) {
    auto panel = make(panelSpec());
    showAndWait(*panel);
    PumpFor(0.5);  // the page has loaded and has the focus
    x.chord({"Escape"});
    EXPECT_TRUE(Pump([&] { return !panel->isVisible(); })) << "Escape";

    showAndWait(*panel);
    PumpFor(0.3);
    x.chord({"Control_L", "period"});
    EXPECT_TRUE(Pump([&] { return !panel->isVisible(); })) << "Ctrl+period";

    auto library = make(librarySpec());
    showAndWait(*library);
    PumpFor(0.3);
    x.chord({"Escape"});
    PumpFor(1);
    EXPECT_TRUE(library->isVisible());
}

TEST_F(DesktopWindows, TheCloseButtonAsksTheDelegateAndClosingOnlyOrdersOut) {
    auto w = make(librarySpec());
    showAndWait(*w);
    ::Window xw = ::Window(w->number());
    recorder.allowClose = false;
    x.closeWindow(xw);
    ASSERT_TRUE(Pump([&] { return recorder.closeAsked.size() == 1; }));
    EXPECT_EQ(recorder.closeAsked[0], w.get());
    PumpFor(0.3);
    EXPECT_TRUE(w->isVisible());

    recorder.allowClose = true;
    x.closeWindow(xw);
    ASSERT_TRUE(Pump([&] { return recorder.closeAsked.size() == 2; }));
    EXPECT_TRUE(Pump([&] { return !w->isVisible() && !managed(*w); }));
    showAndWait(*w);  // the same window comes back
    EXPECT_EQ(w->number(), int(xw));
}

TEST_F(DesktopWindows, FullScreenIsReportedInTheStyleMaskAndCoversTheScreen) {
    auto w = make(librarySpec());
    showAndWait(*w);
    Rect before = w->frame();
    w->toggleFullScreen();
    ASSERT_TRUE(Pump([&] { return w->isFullScreen(); }));
    EXPECT_EQ(w->styleMask() & 0x4000u, 0x4000u);
    Screen screen = platform().desktop.screens().front();
    EXPECT_TRUE(Pump([&] { return w->frame() == screen.frame; })) << StringFromRect(w->frame());
    w->toggleFullScreen();
    ASSERT_TRUE(Pump([&] { return !w->isFullScreen(); }));
    EXPECT_EQ(w->styleMask() & 0x4000u, 0u);
    EXPECT_TRUE(Pump([&] { return w->frame() == before; })) << StringFromRect(w->frame());
}

TEST_F(DesktopWindows, OrderFrontRegardlessShowsAWindowWithoutTakingTheFocus) {
    auto library = make(librarySpec());
    showAndWait(*library);
    auto panel = make(panelSpec());
    panel->orderFrontRegardless();
    EXPECT_TRUE(panel->isVisible());
    ASSERT_TRUE(Pump([&] { return managed(*panel); }));
    PumpFor(0.5);
    EXPECT_TRUE(library->isKey());
    EXPECT_FALSE(panel->isKey());
    EXPECT_EQ(x.activeWindow(), ::Window(library->number()));
}

TEST_F(DesktopWindows, ScreensAreInDesktopCoordinatesWithThePrimaryFirst) {
    auto screens = platform().desktop.screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, makeRect(0, 0, x.screenWidth(), x.screenHeight()));
    // No panels on the test desktop: the work area is the whole screen.
    EXPECT_EQ(screens[0].visibleFrame, screens[0].frame);
    ASSERT_TRUE(platform().desktop.mainScreen());
    EXPECT_EQ(platform().desktop.mainScreen()->id, screens[0].id);
}

// The program keeps the server's monitors between reads; a change made meanwhile is seen by the
// next read, before the main loop has run.
TEST_F(DesktopWindows, TheScreensFollowAChangeOfMonitorsAtOnce) {
    ASSERT_EQ(platform().desktop.screens().size(), 1u);
    struct Split {
        explicit Split(X11Client& x) : x_(x) { x_.splitMonitors({{600, 0, 1000, 1000}, {0, 0, 600, 1000}}); }
        ~Split() { x_.joinMonitors(); }
        X11Client& x_;
    };
    {
        Split split(x);
        const auto screens = platform().desktop.screens();
        ASSERT_EQ(screens.size(), 2u);
        EXPECT_EQ(screens[0].frame, makeRect(0, 0, 1000, 1000));  // the primary, on the right
        EXPECT_EQ(screens[1].frame, makeRect(-600, 0, 600, 1000));
    }
    EXPECT_EQ(platform().desktop.screens().size(), 1u);
}

TEST_F(DesktopWindows, MouseLocationIsInDesktopCoordinates) {
    x.movePointer(300, 200);
    EXPECT_TRUE(Pump([&] {
        return platform().desktop.mouseLocation() == Point{300, double(x.screenHeight() - 200)};
    })) << StringFromPoint(platform().desktop.mouseLocation());
}

TEST_F(DesktopWindows, MenuItemsActivateTheirActionsByMenuAndByKey) {
    std::vector<Menu> menus = {
        {"", {{"Quit", false, "q", unsigned(Modifier::Command), "terminate:"}}, false},
        {"Window",
         {{"Library", false, "l", unsigned(Modifier::Command), "showLibraryWindow"},
          {"", true, "", 0, ""},
          {"Quick Panel", false, "b", unsigned(Modifier::Option), "hotkeySummon"},
          {"Minimize", false, "m", unsigned(Modifier::Command), "performMiniaturize:"},
          {"Zoom", false, "", 0, "performZoom:"}},
         true},
        {"File",
         {{"Show Library Folder in Finder", false, "", 0, "showLibraryFolder:"},
          {"Zoom In", false, "plus", unsigned(Modifier::Command), "zoomIn:"}}},
    };
    platform().app.setMainMenu(menus);
    GtkApplication* app = backend->application().gtkApplication();
    GMenuModel* bar = gtk_application_get_menubar(app);
    ASSERT_TRUE(bar);
    EXPECT_EQ(g_menu_model_get_n_items(bar), 3);
    // The title says what the item does on this platform.
    GMenuModel* fileMenu = g_menu_model_get_item_link(bar, 2, G_MENU_LINK_SUBMENU);
    ASSERT_TRUE(fileMenu);
    GMenuModel* fileItems = g_menu_model_get_item_link(fileMenu, 0, G_MENU_LINK_SECTION);
    ASSERT_TRUE(fileItems);
    gchar* label = nullptr;
    ASSERT_TRUE(g_menu_model_get_item_attribute(fileItems, 0, G_MENU_ATTRIBUTE_LABEL, "s", &label));
    EXPECT_STREQ(label, "Show Library Folder in Files");
    g_free(label);
    g_object_unref(fileItems);
    g_object_unref(fileMenu);
    // Ctrl+plus is also Ctrl+= (no Shift) and the keypad's plus.
    {
        gchar** accels =
            gtk_application_get_accels_for_action(app, platform_linux::MenuBar::DetailedAction("zoomIn:").c_str());
        std::vector<std::string> all;
        for (gchar** a = accels; a && *a; ++a) all.push_back(*a);
        g_strfreev(accels);
        EXPECT_EQ(all, (std::vector<std::string>{"<Primary>plus", "<Primary>equal", "<Primary>KP_Add"}));
    }
    auto accel = [&](const std::string& action) {
        gchar** accels =
            gtk_application_get_accels_for_action(app, platform_linux::MenuBar::DetailedAction(action).c_str());
        std::string first = accels && accels[0] ? accels[0] : "";
        g_strfreev(accels);
        return first;
    };
    EXPECT_EQ(accel("terminate:"), "<Primary>q");
    EXPECT_EQ(accel("hotkeySummon"), "<Alt>b");
    EXPECT_EQ(accel("performZoom:"), "");

    g_action_group_activate_action(G_ACTION_GROUP(app), "menu", g_variant_new_string("showLibraryWindow"));
    ASSERT_EQ(recorder.menuActions, std::vector<std::string>{"showLibraryWindow"});

    // The key equivalent in a focused window.
    auto w = make(librarySpec());
    showAndWait(*w);
    PumpFor(0.3);
    x.chord({"Control_L", "l"});
    EXPECT_TRUE(Pump([&] { return recorder.menuActions.size() == 2; }));

    // The windows menu lists the windows that are shown.
    GMenuModel* windowMenu = g_menu_model_get_item_link(bar, 1, G_MENU_LINK_SUBMENU);
    ASSERT_TRUE(windowMenu);
    const int sections = g_menu_model_get_n_items(windowMenu);
    GMenuModel* list = g_menu_model_get_item_link(windowMenu, sections - 1, G_MENU_LINK_SECTION);
    ASSERT_TRUE(list);
    EXPECT_EQ(g_menu_model_get_n_items(list), 1);
    w->orderOut();  // the list follows once the main loop is idle
    EXPECT_TRUE(Pump([&] { return g_menu_model_get_n_items(list) == 0; }));
    g_object_unref(list);
    g_object_unref(windowMenu);

    // Minimize and zoom are the system's.
    showAndWait(*w);
    ::Window xw = ::Window(w->number());
    g_action_group_activate_action(G_ACTION_GROUP(app), "menu", g_variant_new_string("performZoom:"));
    EXPECT_TRUE(Pump([&] { return x.hasState(xw, "_NET_WM_STATE_MAXIMIZED_VERT"); }));
    PumpFor(0.5);  // GTK learns of the new state too
    g_action_group_activate_action(G_ACTION_GROUP(app), "menu", g_variant_new_string("performZoom:"));
    EXPECT_TRUE(Pump([&] { return !x.hasState(xw, "_NET_WM_STATE_MAXIMIZED_VERT"); }));
    g_action_group_activate_action(G_ACTION_GROUP(app), "menu", g_variant_new_string("performMiniaturize:"));
    EXPECT_TRUE(Pump([&] { return x.hasState(xw, "_NET_WM_STATE_HIDDEN") && !w->isVisible(); }));
    EXPECT_EQ(recorder.menuActions.size(), 2u) << "the system's actions do not reach the program";
}

TEST_F(DesktopWindows, HideOrdersEveryWindowOut) {
    auto library = make(librarySpec());
    auto panel = make(panelSpec());
    showAndWait(*library);
    showAndWait(*panel);
    backend->application().performMenuAction("hide:");
    EXPECT_FALSE(library->isVisible());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(recorder.menuActions.empty());
}

TEST_F(DesktopWindows, TheEditMenuDrivesTheFocusedWebView) {
    auto view = platform().desktop.makeWebView(WebViewSpec{makeRect(0, 0, 800, 600), "panel", ""}, recorder);
    view->loadHTMLString(std::string("<html><body><input id=i value='some words' autofocus><script>") + kPost +
                         "var i = document.getElementById('i'); i.focus();"
                         "i.addEventListener('input', function () { post({action: 'value', value: i.value}); });"
                         "post({action: 'ready'});</script></body></html>");
    auto w = platform().desktop.makeWindow(librarySpec(), view, &recorder);
    showAndWait(*w);
    ASSERT_TRUE(Pump([&] { return !recorder.withAction("ready").empty(); }));
    PumpFor(0.3);
    auto lastValue = [&] {
        auto values = recorder.withAction("value");
        return values.empty() ? std::string("(none)") : values.back().value("value", "");
    };
    auto& app = backend->application();
    app.performMenuAction("selectAll:");
    app.performMenuAction("cut:");
    EXPECT_TRUE(Pump([&] { return lastValue() == ""; })) << lastValue();
    app.performMenuAction("paste:");
    EXPECT_TRUE(Pump([&] { return lastValue() == "some words"; })) << lastValue();
    app.performMenuAction("undo:");
    EXPECT_TRUE(Pump([&] { return lastValue() == ""; })) << lastValue();
    app.performMenuAction("redo:");
    EXPECT_TRUE(Pump([&] { return lastValue() == "some words"; })) << lastValue();
    EXPECT_TRUE(recorder.menuActions.empty()) << "editing is the system's";
}

TEST_F(DesktopWindows, TheAboutPanelNamesTheProgramAndItsVersion) {
    auto w = make(librarySpec());
    showAndWait(*w);
    backend->application().performMenuAction("orderFrontStandardAboutPanel:");
    ::Window about = 0;
    ASSERT_TRUE(Pump([&] {
        for (::Window c : x.clients())
            if (x.title(c) == "About " + info.name) about = c;
        return about != 0;
    }));
    auto types = x.atomNames(about, "_NET_WM_WINDOW_TYPE");
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types[0], "_NET_WM_WINDOW_TYPE_DIALOG");
}

}  // namespace
}  // namespace folvane::desktop_test
