// The site out of reach: a page of our own in place of the web engine's error page, and the site
// probed until it answers, when the page that failed loads again by itself.
#include <algorithm>

#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "base/Log.h"
#include "base/Url.h"

namespace folvane {

namespace {

constexpr double kFirstProbeWait = 1, kLongestProbeWait = 30;  // seconds
constexpr double kProbeTimeout = 5;

std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// A page of the program's own: no base address, so its origin is none and the channel and the
// capabilities never serve it.
std::string StatusPage(const std::string& heading, const std::string& address, const std::string& detail,
                       const std::string& action) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Folvane Library</title><style>"
           "body{font:15px system-ui,sans-serif;color:#222;background:#f6f5f3;display:flex;align-items:center;"
           "justify-content:center;height:100vh;margin:0}main{max-width:34em;text-align:center}"
           "h1{font-size:20px;font-weight:600}code{background:#e8e6e1;padding:2px 6px;border-radius:4px}"
           ".why{color:#8a2a1a}.note{color:#666}a.button{display:inline-block;margin-top:14px;padding:7px 22px;"
           "border-radius:6px;background:#2f5d9b;color:#fff;text-decoration:none}</style></head><body><main>"
           "<h1>" +
           HtmlEscape(heading) + "</h1><p><code>" + HtmlEscape(address) + "</code></p>" + detail + action +
           "</main></body></html>";
}

}  // namespace

void AppDelegate::showStartingPageOnce(WebView& webView) {
    const std::string base = SiteBaseURL(p_.settings);
    auto parts = ParseUrl(base);
    if (webView.currentURL().empty() && parts && !parts->host.empty()) showStartingPage(webView, base);
}

void AppDelegate::showStartingPage(WebView& webView, const std::string& address) {
    webView.loadHTMLString(StatusPage("Starting the site…", address,
                                      "<p class=\"note\">The library shows as soon as its server answers.</p>", ""));
}

bool AppDelegate::didFailLoading(WebView& webView, const std::string& url, const std::string& reason) {
    if (!sharedWebView(&webView) || !isSiteOrigin(UrlOrigin(url))) return false;
    const bool known = site.watch.offline.count(&webView) > 0;
    site.watch.offline[&webView] = url;
    if (!known)
        SparLog("web: %@ did not load (%@) — showing the offline page until the site answers", Outside(url),
                Outside(reason));
    if (&webView == library.libWeb.get() && site.noticeDue) {
        // Once, at launch: a window behind others may show the offline page to nobody.
        site.noticeDue = false;
        p_.app.notifyUser("site", "Folvane Library cannot reach the site",
                          url + ": " + reason + ". The library loads by itself once the site answers.");
    }
    webView.loadHTMLString(
        StatusPage("The site does not answer", url,
                   "<p class=\"why\">" + HtmlEscape(reason) +
                       "</p>"
                       "<p class=\"note\">The page loads by itself as soon as the site answers again.</p>",
                   "<a class=\"button\" href=\"" + HtmlEscape(url) + "\">Retry</a>"));
    probeSiteLater();
    return true;
}

void AppDelegate::probeSiteLater() {
    if (site.watch.probing || site.watch.offline.empty()) return;
    site.watch.probing = true;
    const double wait = site.watch.nextWait;
    site.watch.nextWait = std::min(wait * 2, kLongestProbeWait);
    std::weak_ptr<bool> alive = alive_;
    p_.main.after(wait, [this, alive] {
        if (alive.expired()) return;
        if (site.watch.offline.empty()) {
            site.watch.probing = false;
            return;
        }
        // Any answer of the site's server will do: the page's own load says the rest.
        HttpRequest probe;
        probe.url = SiteBaseURL(p_.settings) + "/api/papers";
        probe.timeout = kProbeTimeout;
        probe.totalTimeout = kProbeTimeout;
        p_.http.start(probe, [this, alive, &main = p_.main](HttpResponse response) {
            const bool answered = !response.error && response.status > 0;
            main.async([this, alive, answered] {
                if (!alive.expired()) siteAnswered(answered);
            });
        });
    });
}

void AppDelegate::siteAnswered(bool answered) {
    site.watch.probing = false;
    if (!answered) return probeSiteLater();
    site.watch.nextWait = kFirstProbeWait;
    auto offline = std::move(site.watch.offline);
    site.watch.offline.clear();
    for (const auto& [raw, url] : offline) {
        auto view = sharedWebView(raw);
        // A page the user has moved on from (Retry, a link) is left where it is.
        if (!view || view->currentURL() != "about:blank") continue;
        SparLog("web: the site answers again — loading %@", Outside(url));
        view->loadURL(url);
    }
}

}  // namespace folvane
