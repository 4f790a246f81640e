// The web views, the library window, navigation, new windows, file inputs and pages closing.
#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "app/LocalServer.h"
#include "app/Url.h"
#include "bridge/Catalogue.h"

namespace folvane {

std::string AppDelegate::capabilityScript() const {
    std::string literal = Json::array({claudePath.value_or("")}).dump(-1, ' ', false, Json::error_handler_t::replace);
    literal = literal.substr(1, literal.size() - 2);
    const BuildIdentity& b = Build();
    return "window.panelCaps = {localPdfs: true, hotkey: true, dockDrop: true, claude: " + literal + ", version: '" +
           b.version + "', build: '" + b.build + "'};";
}

std::shared_ptr<WebView> AppDelegate::makeWebView(const Rect& rect) {
    return p_.desktop.makeWebView(WebViewSpec{rect, channel::Name, capabilityScript()}, *this);
}

void AppDelegate::showLibraryWindow() {
    if (!libWindow || !libWeb) return;
    p_.app.setActivationPolicy(ActivationPolicy::Regular);
    EnsureServer(p_);
    if (libWeb->currentURL().empty()) {
        std::string base = SiteBaseURL(p_.settings);
        auto parts = ParseUrl(base);
        if (parts && !parts->host.empty()) libWeb->loadURL(base);
    }
    libWindow->makeKeyAndOrderFront();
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
    if (&webView != web.get()) return;
    auto parts = ParseUrl(webView.currentURL());
    bool adding = parts && parts->query && parts->query->find("add=") != std::string::npos;
    if (!adding) webView.evaluateScript("document.getElementById('quick-search')?.focus();");
}

void AppDelegate::runOpenPanel(WebView&, const OpenPanelParameters& parameters,
                               std::function<void(std::optional<std::vector<std::string>>)> answer) {
    p_.app.runOpenPanel(window.get(), parameters, std::move(answer));
}

void AppDelegate::webViewDidClose(WebView&) {
    if (window) window->orderOut();
}

bool AppDelegate::windowShouldClose(Window& w) {
    if (&w == sparWindow.get()) {
        closeSparWindow();
        return false;
    }
    if (&w == libWindow.get()) {
        w.orderOut();
        return false;
    }
    return true;
}

}  // namespace folvane
