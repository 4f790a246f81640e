// The chat window ("Agent sparring mode"): opened on the screen of the window it came from,
// hidden rather than closed, its page reloaded at every opening.
#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "base/Log.h"
#include "app/PageZoom.h"
#include "base/Url.h"

namespace folvane {

namespace {
constexpr unsigned kFullScreen = 0x4000;
}

void AppDelegate::openSparWindowFor(const std::string& paperId) {
    spar.sparFromLibrary = library.libWindow && library.libWindow->isKey();
    Window* origin = spar.sparFromLibrary ? library.libWindow.get() : panel.window.get();
    std::optional<Screen> target = origin ? origin->screen() : std::nullopt;
    if (!target) target = p_.desktop.mainScreen();
    Rect visible = target ? target->visibleFrame : Rect{};
    Rect frame = visible.insetBy(visible.size.width * 0.05, visible.size.height * 0.05);

    if (!spar.sparWindow) {
        spar.sparWeb = makeWebView(visible);
        WindowSpec spec;
        spec.role = WindowRole::Chat;
        spec.title = "Agent sparring mode";
        spec.contentRect = frame;
        spec.minSize = {900, 600};
        spec.fullScreenPrimary = true;
        spec.movesToActiveSpace = true;
        spar.sparWindow = p_.desktop.makeWindow(spec, spar.sparWeb, this);
        spar.sparWeb->setZoomLevel(SavedZoomLevel(p_.settings, kZoomNames[2]));
    }

    // A window already on the target screen keeps the place the user gave it; one in full screen
    // stays where it is.
    auto current = spar.sparWindow->screen();
    bool move = target && !(current && *current == *target) && !(spar.sparWindow->styleMask() & kFullScreen);

    spar.sparWeb->loadURL(SiteBaseURL(p_.settings) + "/?sparwin=1#spar/" + PathEscape(paperId));
    p_.app.setActivationPolicy(ActivationPolicy::Regular);
    if (panel.window) panel.window->orderOut();
    spar.sparWindow->makeKeyAndOrderFront();
    if (move) spar.sparWindow->setFrame(frame, false);
    p_.app.activateIgnoringOtherApps();
    SparLog("spar window -> screen %@ frame %@", StringFromRect(target ? target->frame : Rect{}),
            frameForLog(*spar.sparWindow));
}

void AppDelegate::sparRequested(const std::optional<std::string>& object) {
    if (!object || object->empty()) {
        SparLog("spar note: no paper id");
        return;
    }
    SparLog("spar note: %@", Outside(*object));
    openSparWindowFor(*object);
}

void AppDelegate::closeSparWindow() {
    if (spar.sparWindow && (spar.sparWindow->styleMask() & kFullScreen)) spar.sparWindow->toggleFullScreen();
    if (spar.sparWeb) spar.sparWeb->loadHTMLString("");
    if (spar.sparWindow) spar.sparWindow->orderOut();
    if (spar.sparWeb && bridge.primaryWeb.lock() == spar.sparWeb)
        bridge.primaryWeb = spar.sparFromLibrary ? library.libWeb : panel.web;
    if (spar.sparFromLibrary) showLibraryWindow();
    else showPanel();
    SparLog("spar window closed");
}

}  // namespace folvane
