// The launch sequence, reopen, the menu bar and the global hot keys.
#include <filesystem>

#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "base/Log.h"
#include "base/Paths.h"
#include "base/Url.h"
#include "app/PageZoom.h"
#include "app/WindowSettings.h"
#include "bridge/Catalogue.h"
#include "capture/CaptureMain.h"

namespace folvane {

namespace {

constexpr unsigned kOption = unsigned(Modifier::Option);
constexpr unsigned kCommand = unsigned(Modifier::Command);

struct HotKeyEntry {
    int identifier;
    const char* key;
    const char* name;
    const char* description;
    void (AppDelegate::*pressed)();
};
constexpr HotKeyEntry kHotKeys[] = {
    {1, "b", "quick-panel", "Show the quick panel with the selected text", &AppDelegate::hotkeySummon},
    {2, "c", "quote-to-chat", "Quote the selected text in the chat", &AppDelegate::hotkeyQuote},
    {3, "q", "friend-quote", "Send the selected text to a friend", &AppDelegate::hotkeyFriendQuote},
    {4, "v", "talk", "Talk to the library", &AppDelegate::hotkeyTalk}};

std::string hotKeyWord(const HotKeyOutcome& o) {
    switch (o.route) {
        case HotKeyOutcome::Route::Registered: return "registered";
        case HotKeyOutcome::Route::Portal: return o.trigger.empty() ? "portal" : "portal " + o.trigger;
        case HotKeyOutcome::Route::Failed:
        case HotKeyOutcome::Route::Unavailable: break;
    }
    return "FAILED";
}

void logHotKeys(const std::vector<HotKeyOutcome>& outcomes) {
    std::string word[4];
    bool unavailable = false;
    for (std::size_t i = 0; i < 4; ++i) {
        word[i] = i < outcomes.size() ? hotKeyWord(outcomes[i]) : "FAILED";
        unavailable = unavailable || (i < outcomes.size() && outcomes[i].route == HotKeyOutcome::Route::Unavailable);
    }
    SparLog("hotkeys: ⌥B %@, ⌥C %@, ⌥Q %@, ⌥V %@", word[0], word[1], word[2], word[3]);
    if (unavailable)
        SparLog(
            "hotkeys: this desktop lets no program hold global keys; bind "
            "\"sh -c 'folvane-library --capture-selection; folvane-library'\" and \"folvane-library --capture-quote\" "
            "to keys in its keyboard settings instead (see the README)");
}

MenuItem item(const char* title, const char* key, unsigned modifiers, const char* action) {
    return MenuItem{title, false, key, modifiers, action};
}
MenuItem separator() { return MenuItem{"", true, "", 0, ""}; }

MenuItem check(const char* title, const char* action) {
    MenuItem m = item(title, "", 0, action);
    m.checkable = true;
    return m;
}

constexpr const char* kStartAtLogin = "toggleStartAtLogin:";

// One row per menu item: what it shows and what the program does when it is picked. A row
// without a handler is an item the platform answers itself (editing, Hide, About, the window
// items); a check item's mark is read when the menu bar is built.
struct MenuRow {
    MenuItem item;
    void (*perform)(AppDelegate& app) = nullptr;
    bool (*checked)(AppDelegate& app) = nullptr;
};
struct MenuRows {
    const char* title;  // "" for the application menu
    std::vector<MenuRow> rows;
    bool windowsMenu;
};

const std::vector<MenuRows>& menuRows() {
    static const std::vector<MenuRows> rows = {
        {"",
         {{item("About Folvane Library", "", 0, "orderFrontStandardAboutPanel:")},
          {separator()},
          {item("Check Accessibility Permission…", "", 0, "checkAccessibility:"),
           [](AppDelegate& app) { app.checkAccessibility(); }},
          {check("Start at Login", kStartAtLogin), [](AppDelegate& app) { app.toggleStartAtLogin(); },
           [](AppDelegate& app) { return app.platform().app.startsAtLogin(); }},
          {separator()},
          {item("Hide", "h", kCommand, "hide:")},
          {item("Quit", "q", kCommand, "terminate:"), [](AppDelegate& app) { app.platform().app.terminate(); }}},
         false},
        {"Edit",
         {{item("Undo", "z", kCommand, "undo:")},
          {item("Redo", "z", Modifier::Shift | Modifier::Command, "redo:")},
          {separator()},
          {item("Cut", "x", kCommand, "cut:")},
          {item("Copy", "c", kCommand, "copy:")},
          {item("Paste", "v", kCommand, "paste:")},
          {item("Select All", "a", kCommand, "selectAll:")}},
         false},
        {"File",
         {{item("Show Library Folder in Finder", "", 0, "showLibraryFolder:"),
           [](AppDelegate& app) { app.showLibraryFolder(); }},
          {item("Choose Library Folder…", "", 0, "chooseLibraryFolder:"),
           [](AppDelegate& app) { app.chooseLibraryFolder(); }}},
         false},
        {"View",
         {{item("Actual Size", "0", kCommand, "actualSize:"), [](AppDelegate& app) { app.zoomKeyWindow(0); }},
          {item("Zoom In", "plus", kCommand, "zoomIn:"), [](AppDelegate& app) { app.zoomKeyWindow(1); }},
          {item("Zoom Out", "minus", kCommand, "zoomOut:"), [](AppDelegate& app) { app.zoomKeyWindow(-1); }}},
         false},
        {"Window",
         {{item("Library", "l", kCommand, "showLibraryWindow"), [](AppDelegate& app) { app.showLibraryWindow(); }},
          {item("Quick Panel", "b", kOption, "hotkeySummon"), [](AppDelegate& app) { app.hotkeySummon(); }},
          {item("Talk to the Library", "v", kOption, "hotkeyTalk"), [](AppDelegate& app) { app.hotkeyTalk(); }},
          {separator()},
          {item("Minimize", "m", kCommand, "performMiniaturize:")},
          {item("Zoom", "", 0, "performZoom:")},
          {item("Close Window", "w", kCommand, "performClose:")}},
         true},
    };
    return rows;
}

const MenuRow* findMenuRow(const std::string& action) {
    for (const MenuRows& menu : menuRows())
        for (const MenuRow& row : menu.rows)
            if (!row.item.separator && row.item.action == action) return &row;
    return nullptr;
}

std::vector<Menu> menuBar(AppDelegate& app) {
    std::vector<Menu> menus;
    for (const MenuRows& menu : menuRows()) {
        Menu built{menu.title, {}, menu.windowsMenu};
        for (const MenuRow& row : menu.rows) {
            built.items.push_back(row.item);
            if (row.checked) built.items.back().checked = row.checked(app);
        }
        menus.push_back(std::move(built));
    }
    return menus;
}

// The status icon's menu: the way back to a program whose windows are all closed. Its items are
// menu bar items without their keys.
std::vector<MenuItem> statusMenu() {
    std::vector<MenuItem> items;
    for (const char* action : {"showLibraryWindow", "hotkeySummon", "", "terminate:"}) {
        const MenuRow* row = *action ? findMenuRow(action) : nullptr;
        items.push_back(row ? item(row->item.title.c_str(), "", 0, action) : separator());
    }
    return items;
}

}  // namespace

void AppDelegate::applicationDidFinishLaunching() {
    const BuildIdentity& b = Build();
    SparLog("=== Folvane Library %@ (%@) started, built %s %s, site %@ ===", b.version, b.build, b.compileDate,
            b.compileTime, SiteBaseURL(p_.settings));

    bool trusted = p_.accessibility.isProcessTrusted(false);
    SparLog("accessibility trusted: %@",
            trusted ? "YES" : "NO — selection capture and Preview tiling are off until granted");

    std::weak_ptr<bool> alive = alive_;
    // Any process may post these: an object larger than any paper id, path or request is refused
    // before it is looked at, with a line in its handler's area.
    auto observe = [&](const char* name, void (AppDelegate::*handler)(const std::optional<std::string>&),
                       const char* area) {
        p_.notifications.observe(name, [this, alive, handler, area](const std::optional<std::string>& object) {
            if (alive.expired()) return;
            if (object && object->size() > kMaxPayloadBytes) {
                SparLog("%@: payload of %lu bytes is too large — ignored", area,
                        static_cast<unsigned long>(object->size()));
                return;
            }
            (this->*handler)(object);
        });
    };
    observe("com.kestrin.folvanelibrary.quote", &AppDelegate::quoteArrived, "quote");
    observe("com.kestrin.folvanelibrary.spar", &AppDelegate::sparRequested, "spar note");
    observe("com.kestrin.folvanelibrary.tile", &AppDelegate::tileRequested, "tile note");
    observe("com.kestrin.folvanelibrary.place", &AppDelegate::placeRequested, "place note");

    // The menu bar is in place before the first window shows, so no window changes its layout
    // after it appeared.
    p_.app.setMainMenu(menuBar(*this));
    p_.app.showStatusItem(statusMenu());

    std::vector<HotKeyRequest> requests;
    for (const auto& k : kHotKeys) requests.push_back({k.identifier, k.key, kOption, k.name, k.description});
    p_.app.registerHotKeys(requests, [this, alive](std::vector<HotKeyOutcome> outcomes) {
        logHotKeys(outcomes);
        if (!alive.expired()) noticeHotKeys(outcomes);
    });

    p_.app.provideServices();

    // The capability script of the web views made next carries what the fast stage of the search
    // for claude found.
    library.store = std::make_unique<PdfStore>(p_);
    findClaude();
    library.store->onChange = [this, alive](const std::string& paperId, double mtime, std::int64_t size) {
        if (alive.expired()) return;
        sendEvent({{field::Type, event::PdfChanged}, {field::Id, paperId}, {field::Mtime, mtime}, {field::Size, size}});
    };

    const WindowSpec librarySpec = LibraryWindowSpec();
    library.libWeb = makeWebView(librarySpec.contentRect);
    // For a local site the library's page says the site is starting until its server answers
    // (showLibraryWindow). It goes in now: the first load starts the web engine's page process,
    // the slowest part of the start, which then starts while the windows are made.
    if (IsLoopbackHost(UrlHost(SiteBaseURL(p_.settings)))) showStartingPageOnce(*library.libWeb);
    library.libWindow = p_.desktop.makeWindow(librarySpec, library.libWeb, this);
    library.libWeb->setZoomLevel(SavedZoomLevel(p_.settings, kZoomNames[0]));

    const WindowSpec panelSpec = QuickPanelSpec();
    panel.web = makeWebView(panelSpec.contentRect);
    panel.window = p_.desktop.makeWindow(panelSpec, panel.web, nullptr);
    panel.web->setZoomLevel(SavedZoomLevel(p_.settings, kZoomNames[1]));
    panel.window->center();

    if (selectionWaiting()) showPanel();
    else showLibraryWindow();
}

// Hot keys that could not be had at launch are told once, with where to bind them instead: the
// log is not where a user looks.
void AppDelegate::noticeHotKeys(const std::vector<HotKeyOutcome>& outcomes) {
    std::vector<std::string> failed;
    bool unavailable = false;
    for (std::size_t i = 0; i < std::size(kHotKeys); ++i) {
        const auto route = i < outcomes.size() ? outcomes[i].route : HotKeyOutcome::Route::Failed;
        if (route != HotKeyOutcome::Route::Failed && route != HotKeyOutcome::Route::Unavailable) continue;
        unavailable = unavailable || route == HotKeyOutcome::Route::Unavailable;
        failed.push_back(p_.app.shortcutLabel(kHotKeys[i].key, kOption) + " (" + kHotKeys[i].description + ")");
    }
    if (failed.empty()) return;
    std::string keys;
    for (std::size_t i = 0; i < failed.size(); ++i)
        keys += (i == 0 ? "" : i + 1 == failed.size() ? " and " : ", ") + failed[i];
    const std::string why = unavailable ? "This desktop lets no program hold global keys: " + keys + "."
                                        : keys + (failed.size() == 1 ? " is" : " are") + " held by another program.";
    p_.app.notifyUser("hotkeys", failed.size() == 1 ? "A hot key is not available" : "Hot keys are not available",
                      why + " Bind \"folvane-library --capture-selection\" and \"folvane-library --capture-quote\" "
                            "to keys of your choice in the keyboard settings of your desktop (the README has the "
                            "details).");
}

bool AppDelegate::selectionWaiting() {
    std::error_code ec;
    std::filesystem::create_directories(p_.folders.caches, ec);
    return PathExists(p_.folders.caches + "/selection.txt");
}

bool AppDelegate::applicationShouldHandleReopen(bool) {
    if (panel.pendingSummon) takePendingSummon();
    else if (selectionWaiting()) showPanel();
    else showLibraryWindow();
    return false;
}

void AppDelegate::checkAccessibility() {
    bool trusted = p_.accessibility.isProcessTrusted(true);
    SparLog("accessibility check from menu: %@", trusted ? "trusted" : "not trusted (prompted)");
    if (trusted)
        p_.app.runAlert("Accessibility is granted",
                        "⌥B can read the selection in the app you are using, and the sparring window can tile "
                        "Preview beside itself.");
}

void AppDelegate::performMenuAction(const std::string& action) {
    if (const MenuRow* row = findMenuRow(action); row && row->perform) row->perform(*this);
}

void AppDelegate::zoomKeyWindow(int direction) {
    const std::pair<Window*, WebView*> views[] = {{library.libWindow.get(), library.libWeb.get()},
                                                  {panel.window.get(), panel.web.get()},
                                                  {spar.sparWindow.get(), spar.sparWeb.get()}};
    for (std::size_t i = 0; i < std::size(views); ++i) {
        auto [w, view] = views[i];
        if (!w || !view || !w->isKey()) continue;
        const double level = NextZoomLevel(view->zoomLevel(), direction);
        view->setZoomLevel(level);
        SaveZoomLevel(p_.settings, kZoomNames[i], level);
        return;
    }
}

void AppDelegate::toggleStartAtLogin() {
    const bool start = !p_.app.startsAtLogin();
    if (Done set = p_.app.setStartsAtLogin(start); !set)
        SparLog("app: start at login could not be %@: %@", start ? "set" : "removed", Outside(set.error()));
    p_.app.setMenuItemChecked(kStartAtLogin, p_.app.startsAtLogin());
}

// Nothing more than Quit: running agent turns and a server the program started keep running.
void AppDelegate::applicationReceivedTerminationRequest(const std::string& request) {
    SparLog("app: termination request (%@) — quitting", request);
    performMenuAction("terminate:");
}

void AppDelegate::hotKeyPressed(int identifier) {
    for (const auto& k : kHotKeys)
        if (k.identifier == identifier) return (this->*k.pressed)();
}

}  // namespace folvane
