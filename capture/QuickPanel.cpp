// The quick panel: the summons hot key, the panel shown from a capture process's files, where the
// panel is placed, and the talk hot key.
#include "capture/QuickPanel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/Url.h"
#include "capture/Capture.h"
#include "capture/CaptureMain.h"

namespace folvane {

namespace fs = std::filesystem;

namespace {

constexpr double kSummonTimer = 0.7;
constexpr double kHandoffFreshness = 15.0;

// The decimal number at the start of the text after any white space; 0 when there is none.
double leadingNumber(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.')) return 0;
    double value = 0;
    auto result = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (result.ec != std::errc()) return 0;
    return negative ? -value : value;
}

std::string cachesFolder(Platform& p) {
    std::error_code ec;
    fs::create_directories(p.folders.caches, ec);
    return p.folders.caches;
}

}  // namespace

std::string QueryEscape(std::string_view text) { return QueryValueEscape(text); }

std::optional<Point> ParseScreenHint(std::string_view text) {
    auto space = text.find(' ');
    if (space == std::string_view::npos || text.find(' ', space + 1) != std::string_view::npos) return std::nullopt;
    return Point{leadingNumber(text.substr(0, space)), leadingNumber(text.substr(space + 1))};
}

// --- The capture files -------------------------------------------------------------------------

std::optional<std::string> AppDelegate::takeHandoffFile(const std::string& path) {
    auto file = TakeCaptureFile(path, "capture");
    if (!file || !file->read) return std::nullopt;
    const struct timespec& mtime = file->status.st_mtim;
    auto modified =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(mtime.tv_sec) + std::chrono::nanoseconds(mtime.tv_nsec)));
    double age = std::chrono::duration<double>(p_.clock.now() - modified).count();
    if (age > kHandoffFreshness) return std::nullopt;
    if (file->bytes.empty() || !IsValidUtf8(file->bytes)) return std::nullopt;
    return std::move(file->bytes);
}

std::optional<Screen> AppDelegate::takePressScreen() {
    auto hint = takeHandoffFile(cachesFolder(p_) + "/" + kScreenFile);
    auto parsed = hint ? ParseScreenHint(*hint) : std::nullopt;
    // Without a hint: the pointer, or where the session keeps it to itself the screen of our own
    // last window.
    Point point = parsed ? *parsed : PointerElseOurScreen(p_).value_or(p_.desktop.mouseLocation());
    auto screen = ScreenContainingPoint(p_, point);
    SparLog("panel screen: point %@ -> %@", StringFromPoint(point),
            screen ? StringFromRect(screen->frame) : std::string("(no screens)"));
    return screen;
}

// --- Showing the panel -------------------------------------------------------------------------

void AppDelegate::showPanel() {
    auto selection = takeHandoffFile(cachesFolder(p_) + "/" + kSelectionFile);
    auto screen = takePressScreen();
    showPanelWithSelection(selection, screen);
}

void AppDelegate::takePendingSummon() {
    if (!panel.pendingSummon) return;
    panel.pendingSummon = false;
    auto selection = std::exchange(panel.pendingSelection, std::nullopt);
    auto screen = std::exchange(panel.pendingScreen, std::nullopt);
    showPanelWithSelection(selection, screen);
}

void AppDelegate::hotkeySummon() {
    if (p_.app.isActive() && panel.window->isVisible() && panel.window->isKey()) {
        panel.window->orderOut();
        return;
    }
    if (OwnApplicationInFront(p_)) {
        std::optional<Screen> screen;
        for (Window* w : {library.libWindow.get(), panel.window.get(), spar.sparWindow.get()})
            if (w && w->isKey()) screen = w->screen();
        if (!screen) screen = p_.desktop.mainScreen();
        showPanelWithSelection(std::nullopt, screen);
        return;
    }

    Point point = AttentionPoint(p_);
    std::optional<Screen> screen = ScreenContainingPoint(p_, point);
    std::optional<std::string> text = CaptureSelection(p_);
    if (text) SparLog("hotkey: %lu chars from %@", Utf16Length(*text), FrontmostIdentifierForLog(p_));

    panel.pendingSelection = text;
    panel.pendingScreen = screen;
    panel.pendingSummon = true;

    // The open arrives as a reopen, which shows the panel; the timer and a refusal are the other
    // two routes. The first to run shows it, the later ones find nothing pending.
    std::weak_ptr<bool> alive = alive_;
    MainQueue& main = p_.main;
    p_.app.openOwnApplication([this, alive, &main](std::optional<std::string> error) {
        if (!error) return;
        SparLog("hotkey: LaunchServices refused (%@) — showing directly", *error);
        main.async([this, alive] {
            if (!alive.expired()) takePendingSummon();
        });
    });
    main.after(kSummonTimer, [this, alive] {
        if (!alive.expired()) takePendingSummon();
    });
}

void AppDelegate::showPanelWithSelection(const std::optional<std::string>& selection,
                                         const std::optional<Screen>& screen) {
    // For a local site the panel follows once its server answers or the wait for it has ended.
    std::weak_ptr<bool> alive = alive_;
    site.localServer.ensure(p_, [this, alive, selection, screen] {
        if (!alive.expired()) loadAndShowPanel(selection, screen);
    });
}

void AppDelegate::loadAndShowPanel(const std::optional<std::string>& selection, const std::optional<Screen>& screen) {
    std::string address = SiteBaseURL(p_.settings);
    if (selection && !selection->empty()) {
        address += "/?add=" + QueryEscape(*selection);
        SparLog("panel opens with a %lu-char selection", Utf16Length(*selection));
    }
    panel.web->loadURL(address);

    if (library.libWindow->isVisible() && !library.libWindow->isOnActiveSpace()) library.libWindow->orderOut();
    p_.app.setActivationPolicy(ActivationPolicy::Accessory);
    p_.app.activateIgnoringOtherApps();

    panel.window->makeKeyAndOrderFront();
    centrePanelOnScreen(screen);
    panel.window->orderFrontRegardless();
    panel.window->makeKeyWindow();

    std::string screens;
    for (const Screen& s : p_.desktop.screens()) screens += StringFromRect(s.frame) + " ";
    SparLog("panel shown: active=%d key=%d visible=%d onActiveSpace=%d behavior=%lu level=%ld policy=%ld frame=%@ "
            "screens=%@ mouse=%@",
            int(p_.app.isActive()), int(panel.window->isKey()), int(panel.window->isVisible()),
            int(panel.window->isOnActiveSpace()), panel.window->collectionBehavior(), long(panel.window->level()),
            long(p_.app.activationPolicy()), frameForLog(*panel.window), screens,
            p_.session.pointerLocation ? StringFromPoint(p_.desktop.mouseLocation()) : std::string("(not told)"));
}

void AppDelegate::centrePanelOnScreen(const std::optional<Screen>& screen) {
    if (!screen) return;
    const Rect& vf = screen->visibleFrame;
    const Rect f = panel.window->frame();
    double w = std::min(f.size.width, vf.size.width);
    double h = std::min(f.size.height, vf.size.height);
    Rect asked = makeRect(std::round(vf.minX() + (vf.size.width - w) * 0.5),
                          std::round(vf.minY() + (vf.size.height - h) * 0.5), w, h);
    panel.window->setFrame(asked, false);
    SparLog("panel placed: asked %@ got %@", StringFromRect(asked), frameForLog(*panel.window));
}

// --- Talk ----------------------------------------------------------------------------------------

void AppDelegate::hotkeyTalk() {
    const std::string project = ProjectDirectory(p_.settings, p_.folders.bundle);
    if (project.empty()) {
        SparLog("talk: no project folder (the ProjectDir setting) to run voice/Talk.command from");
        p_.app.beep();
        return;
    }
    const std::string path = project + "/voice/Talk.command";
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ::access(path.c_str(), X_OK) != 0) {
        SparLog("talk: nothing runnable at %@, is the venv built?", path);
        p_.app.beep();
        return;
    }
    if (p_.workspace.openURL(path)) SparLog("talk: opened %@", path);
    else SparLog("talk: %@", "The talk script could not be started.");
}

}  // namespace folvane
