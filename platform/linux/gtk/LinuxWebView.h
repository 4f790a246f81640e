// Web views on WebKitGTK: one shared web context whose website data (cookies, storage, caches)
// persist in one folder, so every web view of the program shares a sign-in that survives a
// restart; each web view has its own user content manager carrying the message channel and the
// script injected at document start.
//
// The message channel answers only a web view's top frame, and tells the program the real origin
// of the page that posted (WebKitGTK's message signal names no frame). The "panel" handler lives
// in an isolated script world that no page script can reach; a script of that world, injected into
// the top frame only, forwards the page's messages together with the origin it read before any
// page script ran. The page's own world gets, in the top frame only, the usual
// window.webkit.messageHandlers.panel.postMessage, which hands the message (as JSON text) to that
// script through an event on the document. A frame has no channel at all: neither its world nor
// the isolated one has anything that posts.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "platform/Platform.h"
#include "platform/linux/gtk/GRef.h"

namespace folvane::platform_linux {

class LinuxWindow;

// The one web context of the process, made on first use.
class WebEngine {
public:
    // dataFolder: where the website data lives ($XDG_DATA_HOME/<application id>).
    explicit WebEngine(std::string dataFolder);
    WebEngine(const WebEngine&) = delete;
    WebEngine& operator=(const WebEngine&) = delete;

    WebKitWebContext* context();
    const std::string& dataFolder() const { return dataFolder_; }

private:
    std::string dataFolder_;
    GRef<WebKitWebsiteDataManager> manager_;
    GRef<WebKitWebContext> context_;
};

class LinuxWebView final : public WebView {
public:
    LinuxWebView(WebEngine& engine, const WebViewSpec& spec, WebViewDelegate& delegate);
    ~LinuxWebView() override;
    LinuxWebView(const LinuxWebView&) = delete;
    LinuxWebView& operator=(const LinuxWebView&) = delete;

    std::string currentURL() const override;
    std::string pageURL() const override { return page_; }
    void loadURL(const std::string& url) override;
    void reload() override;
    void loadHTMLString(const std::string& html) override;
    using WebView::evaluateScript;
    void evaluateScript(const std::string& script, Task evaluated) override;
    void callFunction(const std::string& body, std::vector<std::pair<std::string, std::string>> arguments,
                      Task evaluated) override;
    // Through the page processes' extension (platform/linux/web-process).
    void collectGarbage(std::function<void(bool collected)> collected) override;
    Window* window() const override;
    double zoomLevel() const override;
    void setZoomLevel(double level) override;

    GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
    WebKitWebView* view() const { return view_.get(); }
    // Set by the window that shows the web view.
    void setHost(LinuxWindow* window) { host_ = window; }
    LinuxWindow* host() const { return host_; }

private:
    static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer self);
    static void onClose(WebKitWebView*, gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self);
    static gboolean onDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self);
    static void onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                   guint, guint time, gpointer self);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static void onURIChanged(WebKitWebView*, GParamSpec*, gpointer self);
    static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

    WebViewDelegate& delegate_;
    std::string handlerName_;
    GRef<WebKitUserContentManager> content_;
    GRef<WebKitWebView> view_;
    LinuxWindow* host_ = nullptr;
    std::string requested_;  // the last address asked for, until WebKit reports one
    std::string page_;       // the address of the page shown, "" for none
};

// The navigation action as the program sees it.
NavigationAction ToNavigationAction(WebKitNavigationAction* action);

}  // namespace folvane::platform_linux
