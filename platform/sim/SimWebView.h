// A simulated web view: the loads, scripts and messages of one page, recorded for the tests, and
// the page's side of the message channel for a test to drive.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <cstddef>

#include "platform/Platform.h"

namespace folvane::sim {

class SimDesktop;
class SimWindow;

class SimWebView final : public WebView, public std::enable_shared_from_this<SimWebView> {
public:
    SimWebView(SimDesktop& desktop, WebViewSpec spec, WebViewDelegate& delegate);
    std::string currentURL() const override { return url_; }
    std::string pageURL() const override { return page_; }
    void loadURL(const std::string& url) override;
    void reload() override;
    void loadHTMLString(const std::string& html) override;
    using WebView::evaluateScript;
    void evaluateScript(const std::string& script, Task evaluated) override;
    // Recorded among the scripts as "callFunction " and the JSON object {"body", "arguments"}.
    void callFunction(const std::string& body, std::vector<std::pair<std::string, std::string>> arguments,
                      Task evaluated) override;
    // Recorded (garbageCollections) and answered as collected, in order with the scripts.
    void collectGarbage(std::function<void(bool collected)> collected) override;
    Window* window() const override;
    // Recorded; the simulated page does not change.
    double zoomLevel() const override { return zoom_; }
    void setZoomLevel(double level) override { zoom_ = level; }

    const WebViewSpec& spec() const { return spec_; }
    // Each garbage collection asked for, as the number of scripts and function calls given
    // before it since the records were cleared (observed ones included).
    const std::vector<std::size_t>& garbageCollections() const { return collections_; }
    // Later collections are still recorded, but answered as not collected (a page process
    // without its collector).
    void refuseGarbageCollections() { collects_ = false; }
    // The page runs each script at once and reports it on the main queue, unless told to hold
    // them: then a held script counts as not yet run until the test runs it (a page that is slow
    // to take its events).
    void holdEvaluations() { holding_ = true; }
    // Reports the oldest held scripts as run, at most count of them; answers how many it reported.
    std::size_t runHeldEvaluations(std::size_t count = SIZE_MAX);
    std::size_t heldEvaluations() const { return held_.size(); }
    // Reports the held ones and runs every later script at once again.
    void stopHoldingEvaluations();
    // Hands every later script to the observer instead of recording it (a long stream, counted
    // as it goes); a function call comes as its body and "name=value" lines.
    void observeScripts(std::function<void(const std::string&)> observer) { observer_ = std::move(observer); }
    // Everything asked of the web view, in order.
    const std::vector<std::string>& loads() const { return loads_; }
    const std::vector<std::string>& scripts() const { return scripts_; }
    // The events delivered through window.panelEvent, in order.
    std::vector<Json> events() const;
    std::vector<std::string> eventTypes() const;
    void clearRecords();

    // The page posts a message on a channel ("panel" unless said otherwise). Its origin is the
    // shown page's ("scheme://host[:port]" of an http or https address, else none) unless given.
    void post(const Json& body, const std::string& handler = "panel",
              const std::optional<std::string>& origin = std::nullopt);
    // The page (or the user) navigates: asks the policy, follows when allowed; answers whether it did.
    bool navigate(const std::string& url, bool linkActivated);
    void requestNewWindow(const std::optional<std::string>& url);
    void chooseFile(const OpenPanelParameters& parameters,
                    std::function<void(std::optional<std::vector<std::string>>)> answer);
    void closeFromScript();
    // Pretends the page is at this address, without a navigation (a page that redirected).
    void setCurrentURL(const std::string& url) { url_ = page_ = url; }
    // A load of this address has begun and not yet committed: the old page is still shown.
    void beginLoad(const std::string& url) { url_ = url; }
    // The page's process ends: the web view shows nothing until it loads again.
    void endProcess(PageProcessEnd reason);
    // The load of the current address fails with this reason (the site did not answer); answers
    // whether the program showed a page of its own.
    bool failLoad(const std::string& reason);
    int reloads() const { return reloads_; }

    SimWindow* hostWindow = nullptr;

private:
    SimDesktop& desktop_;
    WebViewSpec spec_;
    WebViewDelegate& delegate_;
    double zoom_ = 1.0;
    std::string url_;   // the address asked for or shown
    std::string page_;  // the address of the page shown
    int reloads_ = 0;
    std::vector<std::string> loads_, scripts_;
    std::size_t given_ = 0;  // scripts and function calls given, observed ones included
    std::vector<std::size_t> collections_;
    bool collects_ = true;
    bool holding_ = false;
    std::deque<Task> held_;
    std::function<void(const std::string&)> observer_;
};

}  // namespace folvane::sim
