// The web views, the library window, navigation, new windows, file inputs and pages closing.
#include <algorithm>

#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "base/Log.h"
#include "base/Url.h"
#include "bridge/Catalogue.h"

namespace folvane {

namespace {
// A string as a JavaScript string literal: a one-element JSON array without its brackets.
std::string ScriptString(const std::string& text) {
    std::string literal = Json::array({text}).dump(-1, ' ', false, Json::error_handler_t::replace);
    return literal.substr(1, literal.size() - 2);
}
}  // namespace

std::string AppDelegate::capabilityScript() const {
    const BuildIdentity& b = Build();
    const std::string caps = "window.panelCaps = {localPdfs: true, hotkey: true, dockDrop: true, claude: " +
                             ScriptString(agent.claudePath.value_or("")) + ", version: '" + b.version + "', build: '" +
                             b.build + "'};";
    // Only the site's own pages see the capabilities (they hold the path of claude, and so the home
    // folder): the same test as isSiteOrigin, on the page's real origin. The script runs before any
    // page script, so location and self are still the browser's own. A page whose origin differs
    // from its address's (a sandboxed page, an about:blank that inherited one) has none of its own.
    return "(function () { var o = location.origin; if (o !== self.origin || " +
           Json(SiteOrigins(SiteBaseURL(p_.settings))).dump(-1, ' ', false, Json::error_handler_t::replace) +
           ".indexOf(o) < 0) return; " + caps + " })();";
}

std::string AppDelegate::frameForLog(const Window& w) const {
    if (p_.session.ownWindowPlaces) return StringFromRect(w.frame());
    return "size " + StringFromSize(w.frame().size) + " (placed by the compositor)";
}

std::shared_ptr<WebView> AppDelegate::makeWebView(const Rect& rect) {
    return p_.desktop.makeWebView(WebViewSpec{rect, channel::Name, capabilityScript()}, *this);
}

void AppDelegate::showLibraryWindow() {
    if (!library.libWindow || !library.libWeb) return;
    p_.app.setActivationPolicy(ActivationPolicy::Regular);
    const std::string base = SiteBaseURL(p_.settings);
    auto parts = ParseUrl(base);
    const bool load = library.libWeb->currentURL().empty() && parts && !parts->host.empty();
    if (!IsLoopbackHost(UrlHost(base))) {
        if (load) library.libWeb->loadURL(base);
    } else {
        // The local server is probed, and started when it is down, off the main thread: the window
        // shows at once, with a page that says the site is starting, and the site loads once the
        // check has ended (or its own failure brings the offline page).
        showStartingPageOnce(*library.libWeb);
        std::weak_ptr<bool> alive = alive_;
        std::weak_ptr<WebView> view = library.libWeb;
        site.localServer.ensure(p_, [this, alive, view, base] {
            if (alive.expired()) return;
            auto web = view.lock();
            if (web && web->currentURL() == "about:blank" && !site.watch.offline.count(web.get())) web->loadURL(base);
        });
    }
    library.libWindow->makeKeyAndOrderFront();
    p_.app.activateIgnoringOtherApps();
}

bool AppDelegate::decidePolicyForNavigationAction(WebView&, const NavigationAction& action) {
    if (!action.url) return true;
    if (action.linkActivated && !isInternal(*action.url)) {
        p_.workspace.openURL(*action.url);
        return false;
    }
    return true;
}

void AppDelegate::createWebViewForNavigationAction(WebView&, const NavigationAction& action) {
    if (action.url && !action.url->empty()) p_.workspace.openURL(*action.url);
}

void AppDelegate::didFinishNavigation(WebView& webView) {
    if (&webView == library.libWeb.get() && showsSitePage(webView)) site.noticeDue = false;
    if (&webView != panel.web.get()) return;
    auto parts = ParseUrl(webView.currentURL());
    bool adding = parts && parts->query && parts->query->find("add=") != std::string::npos;
    if (!adding) webView.evaluateScript("document.getElementById('quick-search')?.focus();");
}

void AppDelegate::runOpenPanel(WebView&, const OpenPanelParameters& parameters,
                               std::function<void(std::optional<std::vector<std::string>>)> answer) {
    p_.app.runOpenPanel(panel.window.get(), parameters, std::move(answer));
}

void AppDelegate::webViewDidClose(WebView&) {
    if (panel.window) panel.window->orderOut();
}

void AppDelegate::webProcessDidTerminate(WebView& webView, PageProcessEnd reason) {
    const char* which = &webView == library.libWeb.get() ? "library"
                        : &webView == panel.web.get()    ? "panel"
                        : &webView == spar.sparWeb.get() ? "chat"
                                                         : nullptr;
    if (!which) return;
    const char* why = reason == PageProcessEnd::MemoryLimit ? "memory limit exceeded" : "crashed";
    // Until the reloaded page says hello again, events wait in the queue as they do at launch.
    if (bridge.primaryWeb.lock().get() == &webView) bridge.primaryWeb.reset();

    // A page that ends its process on every load is not reloaded again at once, forever.
    constexpr double kSteadySeconds = 60;  // a page up this long starts the pacing again
    constexpr double kFirstWait = 1, kLongestWait = 60;
    ReloadPacing& pacing = site.reloadPacing[&webView];
    if (pacing.waiting) {
        SparLog("web: page process of the %@ window ended (%@) — its reload is already waiting", which, why);
        return;
    }
    const bool steady = !pacing.lastReload ||
                        std::chrono::duration<double>(p_.clock.now() - *pacing.lastReload).count() >= kSteadySeconds;
    if (steady) {
        SparLog("web: page process of the %@ window ended (%@) — reloading", which, why);
        pacing.nextWait = kFirstWait;
        reloadAfterProcessEnd(webView);
        return;
    }
    const double wait = pacing.nextWait;
    pacing.nextWait = std::min(wait * 2, kLongestWait);
    pacing.waiting = true;
    SparLog("web: page process of the %@ window ended (%@) — reloading in %.0f s", which, why, wait);
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<WebView> view = sharedWebView(&webView);
    p_.main.after(wait, [this, alive, view] {
        if (alive.expired()) return;
        if (auto v = view.lock()) reloadAfterProcessEnd(*v);
    });
}

void AppDelegate::reloadAfterProcessEnd(WebView& webView) {
    ReloadPacing& pacing = site.reloadPacing[&webView];
    pacing.waiting = false;
    pacing.lastReload = p_.clock.now();
    webView.reload();
}

bool AppDelegate::windowShouldClose(Window& w) {
    if (&w == spar.sparWindow.get()) {
        closeSparWindow();
        return false;
    }
    if (&w == library.libWindow.get()) {
        w.orderOut();
        return false;
    }
    return true;
}

}  // namespace folvane
