// The page bridge: page messages in, events out, and the hello handshake.
#include <algorithm>

#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/Url.h"
#include "bridge/Catalogue.h"

namespace folvane {

namespace {
const char* const kNone = "(none)";

std::string eventScript(const Json& event) {
    return "window.panelEvent && window.panelEvent(" + event.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
}
}  // namespace

bool AppDelegate::isInternal(const std::string& url) const {
    std::string host = UrlHost(url);
    if (host.empty()) return true;
    return host == UrlHost(SiteBaseURL(p_.settings)) || IsLoopbackHost(host);
}

bool AppDelegate::isSiteOrigin(const std::string& origin) const {
    if (origin.empty()) return false;
    const std::vector<std::string> site = SiteOrigins(SiteBaseURL(p_.settings));
    return std::find(site.begin(), site.end(), origin) != site.end();
}

bool AppDelegate::showsSitePage(const WebView& webView) const { return isSiteOrigin(UrlOrigin(webView.pageURL())); }

std::shared_ptr<WebView> AppDelegate::sharedWebView(const WebView* raw) const {
    if (!raw) return nullptr;
    for (const auto& candidate : {panel.web, library.libWeb, spar.sparWeb})
        if (candidate.get() == raw) return candidate;
    return nullptr;
}

void AppDelegate::didReceiveScriptMessage(WebView& sender, const std::string& handlerName, const Json& body,
                                          const std::string& origin) {
    if (handlerName != channel::Name) return;
    std::optional<std::string> action = StringField(body, field::Action);
    const std::string shown = action.value_or(kNone);
    // Only the site's own pages may use the channel, judged by the origin of the page that posted:
    // a page of another host that ended up in one of our web views (a redirect, a form, a blob:
    // page it made) must not drive the agent, uploads or events.
    if (!isSiteOrigin(origin)) {
        SparLog("message: %@ from a page outside the site — ignored", Outside(shown));
        return;
    }
    SparLog("message: %@", Outside(shown));
    if (!body.is_object()) return;

    if (handlePdfAction(action, body, &sender)) return;
    // The shell actions: the rows that also run before hello (after its line was logged).
    const PageAction* row = action ? FindPageAction(*action) : nullptr;
    if (row && row->beforeHello == BeforeHello::RunsLogged) row->handle(*this, body, sender);
}

bool AppDelegate::handlePdfAction(const std::optional<std::string>& action, const Json& body, WebView* sender) {
    const PageAction* row = action ? FindPageAction(*action) : nullptr;
    if (row && row->beforeHello == BeforeHello::Accepted) {
        row->handle(*this, body, *sender);
        return true;
    }
    if (!(library.store && library.store->account)) {
        SparLog("%@ before hello — ignored", Outside(action.value_or(kNone)));
        return false;
    }
    if (!row || row->beforeHello != BeforeHello::Refused) return false;
    row->handle(*this, body, *sender);
    return true;
}

void AppDelegate::previewSplit(const Json& body) {
    if (auto path = NonEmptyStringField(body, field::Path)) {
        openPreviewSplitFor(*path);
    } else if (auto id = NonEmptyStringField(body, field::Id); id && library.store && library.store->account) {
        std::weak_ptr<bool> alive = alive_;
        std::string paperId = *id;
        library.store->ensureLocal(
            paperId, StringField(body, field::Url), StringField(body, field::Etag),
            [this, alive, paperId](Result<std::string> path) {
                if (alive.expired()) return;
                if (path) {
                    openPreviewSplitFor(path.value());
                } else {
                    sendEvent({{field::Type, event::Error},
                               {field::Id, paperId},
                               {field::Message, path.error().empty() ? "Could not fetch the PDF" : path.error()}});
                }
            });
    }
}

void AppDelegate::helloFrom(WebView* sender, const std::string& account) {
    bridge.primaryWeb = sharedWebView(sender);
    library.store->setAccount(account);
    std::vector<Json> queued;
    queued.swap(bridge.queuedEvents);
    for (const Json& event : queued) sendEvent(event);
    library.store->rescan();
    sendEvent({{field::Type, event::ClaudeStatus},
               {field::Path, agent.claudePath.value_or("")},
               {field::SparRoot, sparFolder()}});
}

void AppDelegate::sendEvent(const Json& event) { sendEvent(event, bridge.primaryWeb.lock().get()); }

void AppDelegate::sendEvent(const Json& event, WebView* to) {
    // A page outside the site never receives events; they wait for the site's next hello.
    if (to && showsSitePage(*to)) {
        to->evaluateScript(eventScript(event));
        return;
    }
    bridge.queuedEvents.push_back(event);
    SparLog("event %@ queued (no page yet)", StringField(event, field::Type).value_or(""));
}

namespace {
// Events in a batch reach the page as one JSON text, passed to this function as data: the page
// compiles no script per batch. An event whose handler throws does not cost the others.
const char* const kEventsFunction =
    "for (const event of JSON.parse(events)) {"
    " try { window.panelEvent && window.panelEvent(event); } catch (e) { console.error(e); } }";
// Events that differ in one string member: the fixed members as JSON text, the key, and the
// values as a JSON array. Each event has its members in the order its JSON text would have them
// (sorted, the key among the fixed ones).
const char* const kStringEventsFunction =
    "const base = JSON.parse(fixed), names = Object.keys(base).concat([key]).sort();"
    "for (const value of JSON.parse(values)) {"
    " const event = {}; for (const name of names) event[name] = name === key ? value : base[name];"
    " try { window.panelEvent && window.panelEvent(event); } catch (e) { console.error(e); } }";
}  // namespace

void AppDelegate::sendEvents(const std::vector<Json>& events, Task taken) {
    WebView* to = bridge.primaryWeb.lock().get();
    if (!to || !showsSitePage(*to) || events.empty()) {
        for (const Json& event : events) sendEvent(event, nullptr);
        // Queued events are taken at once; the answer still comes later, as it does from a page.
        if (taken) p_.main.async(std::move(taken));
        return;
    }
    std::string text = "[";
    for (const Json& event : events) {
        if (text.size() > 1) text.push_back(',');
        text += event.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    text.push_back(']');
    to->callFunction(kEventsFunction, {{"events", text}}, std::move(taken));
}

void AppDelegate::sendStringEvents(const Json& fixed, const std::string& key, std::vector<std::string> values,
                                   Task taken) {
    WebView* to = bridge.primaryWeb.lock().get();
    if (!to || !showsSitePage(*to) || values.empty()) {
        std::vector<Json> events;
        for (std::string& value : values) {
            Json event = fixed;
            event[key] = std::move(value);
            events.push_back(std::move(event));
        }
        sendEvents(events, std::move(taken));
        return;
    }
    // The values travel as one JSON array of strings and the fixed members once: the page parses
    // one string per event, not an object with all its members, and builds each event itself.
    std::string text = "[";
    std::size_t size = 2;
    for (const std::string& value : values) size += value.size() + 3;
    text.reserve(size + size / 8);
    for (const std::string& value : values) {
        if (text.size() > 1) text.push_back(',');
        AppendJsonString(text, value);
    }
    text.push_back(']');
    // The lines go as soon as their text exists, and the text travels on without a copy: a batch
    // is large, and each copy of it held at once is the program's peak.
    std::vector<std::string>().swap(values);
    std::vector<std::pair<std::string, std::string>> arguments;
    arguments.reserve(3);
    arguments.emplace_back("fixed", fixed.dump(-1, ' ', false, Json::error_handler_t::replace));
    arguments.emplace_back("key", key);
    arguments.emplace_back("values", std::move(text));
    to->callFunction(kStringEventsFunction, std::move(arguments), std::move(taken));
}

}  // namespace folvane
