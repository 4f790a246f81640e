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
    sparFromLibrary = libWindow && libWindow->isKey();
    Window* origin = sparFromLibrary ? libWindow.get() : window.get();
    std::optional<Screen> target = origin ? origin->screen() : std::nullopt;
    if (!target) target = p_.desktop.mainScreen();
    Rect visible = target ? target->visibleFrame : Rect{};
    Rect frame = visible.insetBy(visible.size.width * 0.05, visible.size.height * 0.05);

    if (!sparWindow) {
        sparWeb = makeWebView(visible);
        WindowSpec spec;
        spec.role = WindowRole::Chat;
        spec.title = "Agent sparring mode";
        spec.contentRect = frame;
        spec.minSize = {900, 600};
        spec.fullScreenPrimary = true;
        spec.movesToActiveSpace = true;
        sparWindow = p_.desktop.makeWindow(spec, sparWeb, this);
        sparWeb->setZoomLevel(SavedZoomLevel(p_.settings, kZoomNames[2]));
    }

    // A window already on the target screen keeps the place the user gave it; one in full screen
    // stays where it is.
    auto current = sparWindow->screen();
    bool move = target && !(current && *current == *target) && !(sparWindow->styleMask() & kFullScreen);

    sparWeb->loadURL(SiteBaseURL(p_.settings) + "/?sparwin=1#spar/" + PathEscape(paperId));
    p_.app.setActivationPolicy(ActivationPolicy::Regular);
    if (window) window->orderOut();
    sparWindow->makeKeyAndOrderFront();
    if (move) sparWindow->setFrame(frame, false);
    p_.app.activateIgnoringOtherApps();
    SparLog("spar window -> screen %@ frame %@", StringFromRect(target ? target->frame : Rect{}),
            frameForLog(*sparWindow));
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
    if (sparWindow && (sparWindow->styleMask() & kFullScreen)) sparWindow->toggleFullScreen();
    if (sparWeb) sparWeb->loadHTMLString("");
    if (sparWindow) sparWindow->orderOut();
    if (sparWeb && primaryWeb.lock() == sparWeb) primaryWeb = sparFromLibrary ? libWeb : web;
    if (sparFromLibrary) showLibraryWindow();
    else showPanel();
    SparLog("spar window closed");
}

}  // namespace folvane
