#include "platform/sim/SimWebView.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/SimDesktop.h"

namespace folvane::sim {

SimWebView::SimWebView(SimDesktop& desktop, WebViewSpec spec, WebViewDelegate& delegate)
    : desktop_(desktop), spec_(std::move(spec)), delegate_(delegate) {}

void SimWebView::loadURL(const std::string& url) {
    loads_.push_back(url);
    url_ = page_ = url;
    std::weak_ptr<SimWebView> self = weak_from_this();
    desktop_.mainQueue.async([self] {
        if (auto w = self.lock()) w->delegate_.didFinishNavigation(*w);
    });
}

void SimWebView::loadHTMLString(const std::string& html) {
    loads_.push_back("(html) " + html);
    url_ = page_ = "about:blank";
}

void SimWebView::reload() {
    ++reloads_;
    page_ = url_;
    std::weak_ptr<SimWebView> self = weak_from_this();
    desktop_.mainQueue.async([self] {
        if (auto w = self.lock()) w->delegate_.didFinishNavigation(*w);
    });
}

bool SimWebView::failLoad(const std::string& reason) {
    const std::string url = url_;
    return delegate_.didFailLoading(*this, url, reason);
}

void SimWebView::endProcess(PageProcessEnd reason) {
    page_.clear();
    delegate_.webProcessDidTerminate(*this, reason);
}

void SimWebView::evaluateScript(const std::string& script, Task evaluated) {
    ++given_;
    if (observer_) observer_(script);
    else scripts_.push_back(script);
    if (!evaluated) return;
    if (holding_) held_.push_back(std::move(evaluated));
    else desktop_.mainQueue.async(std::move(evaluated));
}

void SimWebView::callFunction(const std::string& body, std::vector<std::pair<std::string, std::string>> arguments,
                              Task evaluated) {
    if (observer_) {
        // An observed stream is counted, not recorded: no JSON form is written for it.
        std::string text = body;
        for (const auto& [name, value] : arguments) text += "\n" + name + "=" + value;
        observer_(text);
        if (evaluated) evaluateScript("", std::move(evaluated));
        else ++given_;
        return;
    }
    Json named = Json::object();
    for (const auto& [name, value] : arguments) named[name] = value;
    evaluateScript("callFunction " +
                       Json{{"body", body}, {"arguments", named}}.dump(-1, ' ', false, Json::error_handler_t::replace),
                   std::move(evaluated));
}

void SimWebView::collectGarbage(std::function<void(bool collected)> collected) {
    collections_.push_back(given_);
    if (collected) desktop_.mainQueue.async([collected = std::move(collected), done = collects_] { collected(done); });
}

std::size_t SimWebView::runHeldEvaluations(std::size_t count) {
    std::size_t ran = 0;
    for (; ran < count && !held_.empty(); ++ran) {
        Task task = std::move(held_.front());
        held_.pop_front();
        task();
    }
    return ran;
}

void SimWebView::stopHoldingEvaluations() {
    holding_ = false;
    runHeldEvaluations();
}

Window* SimWebView::window() const { return hostWindow; }

std::vector<Json> SimWebView::events() const {
    static const std::string prefix = "window.panelEvent && window.panelEvent(";
    std::vector<Json> out;
    static const std::string call = "callFunction ";
    for (const auto& script : scripts_) {
        // The bridge's stream of events: a function called with the events as JSON text.
        if (script.rfind(call, 0) == 0) {
            Json called = Json::parse(script.substr(call.size()), nullptr, false);
            if (!called.is_object()) continue;
            const Json& arguments = called["arguments"];
            if (arguments.contains("events")) {
                Json events = Json::parse(arguments["events"].get<std::string>(), nullptr, false);
                if (events.is_array())
                    for (auto& e : events) out.push_back(e);
            } else if (arguments.contains("values")) {
                // Events that differ in one member: the fixed ones, the key, the values.
                Json fixed = Json::parse(arguments.value("fixed", ""), nullptr, false);
                Json values = Json::parse(arguments["values"].get<std::string>(), nullptr, false);
                const std::string key = arguments.value("key", "");
                if (fixed.is_object() && values.is_array())
                    for (auto& v : values) {
                        Json e = fixed;
                        e[key] = std::move(v);
                        out.push_back(std::move(e));
                    }
            }
            continue;
        }
        // A script may deliver several events, one call per line.
        std::size_t start = 0;
        while (start <= script.size()) {
            std::size_t end = script.find('\n', start);
            if (end == std::string::npos) end = script.size();
            std::string s = script.substr(start, end - start);
            start = end + 1;
            if (s.rfind(prefix, 0) != 0 || s.empty() || s.back() != ')') continue;
            out.push_back(Json::parse(s.substr(prefix.size(), s.size() - prefix.size() - 1), nullptr, false));
        }
    }
    return out;
}

std::vector<std::string> SimWebView::eventTypes() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.value("type", std::string("?")));
    return out;
}

void SimWebView::clearRecords() {
    loads_.clear();
    scripts_.clear();
    given_ = 0;
    collections_.clear();
}

void SimWebView::post(const Json& body, const std::string& handler, const std::optional<std::string>& origin) {
    std::string from;
    if (origin) {
        from = *origin;
    } else if (page_.rfind("http://", 0) == 0 || page_.rfind("https://", 0) == 0) {
        from = page_.substr(0, page_.find('/', page_.find("//") + 2));
    }
    delegate_.didReceiveScriptMessage(*this, handler, body, from);
}

bool SimWebView::navigate(const std::string& url, bool linkActivated) {
    if (!delegate_.decidePolicyForNavigationAction(*this, NavigationAction{url, linkActivated})) return false;
    url_ = page_ = url;
    delegate_.didFinishNavigation(*this);
    return true;
}

void SimWebView::requestNewWindow(const std::optional<std::string>& url) {
    delegate_.createWebViewForNavigationAction(*this, NavigationAction{url, true});
}

void SimWebView::chooseFile(const OpenPanelParameters& parameters,
                            std::function<void(std::optional<std::vector<std::string>>)> answer) {
    delegate_.runOpenPanel(*this, parameters, std::move(answer));
}

void SimWebView::closeFromScript() { delegate_.webViewDidClose(*this); }

}  // namespace folvane::sim
