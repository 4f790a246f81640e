#include "platform/linux/gtk/LinuxWebView.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/linux/gtk/LinuxWindow.h"
#include "platform/linux/gtk/WebViewSettings.h"
#include "platform/linux/web-process/PageExtension.h"

namespace folvane::platform_linux {

// ---------------------------------------------------------------------------------------------
// WebEngine

namespace {
// The folder of the page processes' extension: beside this module, in the build tree as in the
// bundle.
std::string PageExtensionFolder() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&PageExtensionFolder), &info) || !info.dli_fname) return "";
    return (std::filesystem::path(info.dli_fname).parent_path() / page_extension::kFolder).string();
}
}  // namespace

WebEngine::WebEngine(std::string dataFolder) : dataFolder_(std::move(dataFolder)) {}

WebKitWebContext* WebEngine::context() {
    if (context_) return context_.get();
    std::error_code ec;
    std::filesystem::create_directories(dataFolder_, ec);
    const std::string data = dataFolder_ + "/WebKit";
    const std::string cache = dataFolder_ + "/WebKitCache";
    manager_ = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager_.get()));
    // Three pages of one site that load again on every showing (the quick panel's above all): the
    // site's style sheet and scripts are kept for the next load, whole pages are not (no
    // back/forward cache, each view's settings).
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    // The extension that collects a page's garbage when asked (collectGarbage).
    const std::string extensions = PageExtensionFolder();
    if (!extensions.empty()) webkit_web_context_set_web_extensions_directory(context_.get(), extensions.c_str());
    const std::string cookies = dataFolder_ + "/cookies.sqlite";
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager_.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return context_.get();
}

// ---------------------------------------------------------------------------------------------
// LinuxWebView

namespace {

// The isolated script world of the channel, and the event on the document that carries a message
// from the page's world into it.
const char* const kChannelWorld = "folvane-channel";
const char* const kMessageEvent = "folvane-channel-message";

std::string ScriptString(const std::string& text) { return Json(text).dump(); }

// The page's world, top frame only: window.webkit.messageHandlers.<name>.postMessage(value).
std::string PageWorldChannel(const std::string& name) {
    return "(function () {"
           " var doc = document, Custom = CustomEvent, dispatch = EventTarget.prototype.dispatchEvent,"
           " stringify = JSON.stringify;"
           " function postMessage(value) {"
           "  var text;"
           "  try { text = stringify(value === undefined ? null : value); } catch (e) { text = 'null'; }"
           "  dispatch.call(doc, new Custom(" +
           ScriptString(kMessageEvent) +
           ", {detail: text === undefined ? 'null' : text}));"
           " }"
           " var handlers = {}; handlers[" +
           ScriptString(name) +
           "] = Object.freeze({postMessage: postMessage});"
           " Object.defineProperty(window, 'webkit', {value: Object.freeze({messageHandlers: Object.freeze(handlers)})});"
           "})();";
}

// The isolated world, top frame only: forwards each message with the page's origin, read before
// any page script ran. A page whose origin differs from its address's (a sandboxed page, an
// about:blank that inherited one) and an opaque origin count as none.
std::string IsolatedWorldForwarder(const std::string& name) {
    return "(function () {"
           " var origin = location.origin;"
           " if (origin === 'null' || origin !== self.origin) origin = '';"
           " var channel = window.webkit.messageHandlers[" +
           ScriptString(name) +
           "];"
           " document.addEventListener(" +
           ScriptString(kMessageEvent) +
           ", function (event) {"
           "  if (typeof event.detail === 'string') channel.postMessage({origin: origin, body: event.detail});"
           " });"
           "})();";
}

void AddScript(WebKitUserContentManager* content, const std::string& source, const char* world) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

NavigationAction ToNavigationAction(WebKitNavigationAction* action) {
    NavigationAction out;
    if (!action) return out;
    if (WebKitURIRequest* request = webkit_navigation_action_get_request(action))
        if (const gchar* uri = webkit_uri_request_get_uri(request); uri && *uri) out.url = uri;
    // A redirect keeps the type of the navigation it came from; it is not the user following a link.
    out.linkActivated = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                        !webkit_navigation_action_is_redirect(action);
    return out;
}

LinuxWebView::LinuxWebView(WebEngine& engine, const WebViewSpec& spec, WebViewDelegate& delegate)
    : delegate_(delegate), handlerName_(spec.messageHandlerName) {
    content_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    if (!handlerName_.empty()) {
        const std::string signal = "script-message-received::" + handlerName_;
        g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(onMessage), this);
        webkit_user_content_manager_register_script_message_handler_in_world(content_.get(), handlerName_.c_str(),
                                                                             kChannelWorld);
        AddScript(content_.get(), IsolatedWorldForwarder(handlerName_), kChannelWorld);
        AddScript(content_.get(), PageWorldChannel(handlerName_), nullptr);
    }
    if (!spec.documentStartScript.empty()) AddScript(content_.get(), spec.documentStartScript, nullptr);
    view_ = GRef<WebKitWebView>::retain(WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context(), "user-content-manager", content_.get(), nullptr)));
    ApplyWebViewSettings(webkit_web_view_get_settings(view_.get()));
    // A script may open a window without a click, so that every new-window request reaches the
    // program's rule (which opens it elsewhere and never makes a web view).
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view_.get()), TRUE);
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(view_.get()), FALSE);
    g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_.get(), "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view_.get(), "run-file-chooser", G_CALLBACK(onFileChooser), this);
    g_signal_connect(view_.get(), "close", G_CALLBACK(onClose), this);
    g_signal_connect(view_.get(), "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_.get(), "load-failed", G_CALLBACK(onLoadFailed), this);
    // Files dragged in from another program are the program's, never a page to load; other drags
    // (text, a drag within the page) stay the page's.
    g_signal_connect(view_.get(), "drag-motion", G_CALLBACK(onDragMotion), this);
    g_signal_connect(view_.get(), "drag-drop", G_CALLBACK(onDragDrop), this);
    g_signal_connect(view_.get(), "drag-data-received", G_CALLBACK(onDragDataReceived), this);
    g_signal_connect(view_.get(), "notify::uri", G_CALLBACK(onURIChanged), this);
    g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(onProcessTerminated), this);
    gtk_widget_show(widget());
}

LinuxWebView::~LinuxWebView() {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    if (!handlerName_.empty())
        webkit_user_content_manager_unregister_script_message_handler_in_world(content_.get(), handlerName_.c_str(),
                                                                               kChannelWorld);
    if (GtkWidget* parent = gtk_widget_get_parent(widget())) gtk_container_remove(GTK_CONTAINER(parent), widget());
}

std::string LinuxWebView::currentURL() const {
    const gchar* uri = webkit_web_view_get_uri(view_.get());
    return uri && *uri ? std::string(uri) : requested_;
}

void LinuxWebView::loadURL(const std::string& url) {
    requested_ = url;
    webkit_web_view_load_uri(view_.get(), url.c_str());
}

void LinuxWebView::reload() {
    const gchar* uri = webkit_web_view_get_uri(view_.get());
    if (uri && *uri) webkit_web_view_reload(view_.get());
    else if (!requested_.empty()) webkit_web_view_load_uri(view_.get(), requested_.c_str());
}

void LinuxWebView::loadHTMLString(const std::string& html) {
    requested_ = "about:blank";
    webkit_web_view_load_html(view_.get(), html.c_str(), nullptr);
}

namespace {
// WebKit answers every evaluation once: with the result, or with an error when the script threw
// or the web process went away. The task travels on the heap until then.
template <JSCValue* (*Finish)(WebKitWebView*, GAsyncResult*, GError**)>
void Evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Task> task(static_cast<Task*>(data));
    GErrorHolder error;
    GRef<JSCValue>::adopt(Finish(WEBKIT_WEB_VIEW(view), result, error.out()));  // the value is not needed
    if (*task) (*task)();
}
}  // namespace

void LinuxWebView::evaluateScript(const std::string& script, Task evaluated) {
    GAsyncReadyCallback ready = evaluated ? Evaluated<webkit_web_view_evaluate_javascript_finish> : nullptr;
    Task* task = evaluated ? new Task(std::move(evaluated)) : nullptr;
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        ready, task);
}

void LinuxWebView::callFunction(const std::string& body, std::vector<std::pair<std::string, std::string>> arguments,
                                Task evaluated) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (auto& [name, value] : arguments) {
        // The value's own bytes with their terminating NUL, handed over rather than copied: a
        // batch of lines is one large string. Not trusted, so GLib checks it as a string when read.
        auto* held = new std::string(std::move(value));
        GVariant* text = g_variant_new_from_data(
            G_VARIANT_TYPE_STRING, held->c_str(), held->size() + 1, FALSE,
            [](gpointer data) { delete static_cast<std::string*>(data); }, held);
        g_variant_builder_add(&builder, "{sv}", name.c_str(), text);
    }
    // Held by us for the call: WebKit only reads the arguments, so a floating one would never be freed.
    const GVariantRef named = GVariantRef::adopt(g_variant_ref_sink(g_variant_builder_end(&builder)));
    webkit_web_view_call_async_javascript_function(
        view_.get(), body.c_str(), gssize(body.size()), named.get(), nullptr, nullptr, nullptr,
        Evaluated<webkit_web_view_call_async_javascript_function_finish>, new Task(std::move(evaluated)));
}

namespace {
// The extension's answer to a collection: a boolean under the message's own name. A page process
// without the extension answers with an error.
void Collected(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void(bool)>> collected(static_cast<std::function<void(bool)>*>(data));
    GErrorHolder error;
    GRef<WebKitUserMessage> reply = GRef<WebKitUserMessage>::adopt(
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
    GVariant* answer = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
    bool done = answer && g_variant_is_of_type(answer, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(answer);
    if (*collected) (*collected)(done);
}
}  // namespace

void LinuxWebView::collectGarbage(std::function<void(bool collected)> collected) {
    webkit_web_view_send_message_to_page(view_.get(), webkit_user_message_new(page_extension::kCollectGarbage, nullptr),
                                         nullptr, Collected, new std::function<void(bool)>(std::move(collected)));
}

Window* LinuxWebView::window() const { return host_; }

double LinuxWebView::zoomLevel() const { return webkit_web_view_get_zoom_level(view_.get()); }

void LinuxWebView::setZoomLevel(double level) { webkit_web_view_set_zoom_level(view_.get(), level); }

void LinuxWebView::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<LinuxWebView*>(data);
    // Only the isolated world's forwarder posts here: {origin, body: the message as JSON text}.
    Json envelope;
    if (JSCValue* value = webkit_javascript_result_get_js_value(result)) {
        GStr json(jsc_value_to_json(value, 0));
        if (json) envelope = Json::parse(json.get(), nullptr, false);
    }
    if (!envelope.is_object() || !envelope["origin"].is_string() || !envelope["body"].is_string()) return;
    Json body = Json::parse(envelope["body"].get<std::string>(), nullptr, false);
    if (body.is_discarded()) body = nullptr;  // null when the value has no JSON form (undefined, a function)
    self->delegate_.didReceiveScriptMessage(*self, self->handlerName_, body, envelope["origin"].get<std::string>());
}

gboolean LinuxWebView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
    auto* self = static_cast<LinuxWebView*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        if (self->delegate_.decidePolicyForNavigationAction(*self, ToNavigationAction(action)))
            webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // A link or form that targets a new window: the program never makes one.
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        self->delegate_.createWebViewForNavigationAction(*self, ToNavigationAction(action));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;  // responses: WebKit's default
}

GtkWidget* LinuxWebView::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<LinuxWebView*>(data);
    self->delegate_.createWebViewForNavigationAction(*self, ToNavigationAction(action));
    return nullptr;
}

gboolean LinuxWebView::onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* self = static_cast<LinuxWebView*>(data);
    // The request is answered exactly once: with the files, or cancelled when the answer is none or
    // is dropped without being called.
    struct Pending {
        GRef<WebKitFileChooserRequest> request;
        bool answered = false;
        ~Pending() {
            if (!answered) webkit_file_chooser_request_cancel(request.get());
        }
    };
    auto pending = std::make_shared<Pending>();
    pending->request = GRef<WebKitFileChooserRequest>::retain(request);
    OpenPanelParameters parameters;
    parameters.allowsMultipleSelection = webkit_file_chooser_request_get_select_multiple(request);
    self->delegate_.runOpenPanel(*self, parameters, [pending](std::optional<std::vector<std::string>> files) {
        if (pending->answered) return;
        pending->answered = true;
        if (!files || files->empty()) {
            webkit_file_chooser_request_cancel(pending->request.get());
            return;
        }
        std::vector<const gchar*> names;
        for (const auto& f : *files) names.push_back(f.c_str());
        names.push_back(nullptr);
        webkit_file_chooser_request_select_files(pending->request.get(), names.data());
    });
    return TRUE;
}

void LinuxWebView::onClose(WebKitWebView*, gpointer data) {
    auto* self = static_cast<LinuxWebView*>(data);
    self->delegate_.webViewDidClose(*self);
}

void LinuxWebView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<LinuxWebView*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        const gchar* uri = webkit_web_view_get_uri(self->view_.get());
        self->page_ = uri ? uri : "";
    }
    if (event == WEBKIT_LOAD_FINISHED) self->delegate_.didFinishNavigation(*self);
}

namespace {
// A drag from elsewhere (another program, another window) that offers a list of files.
bool OffersFiles(GtkWidget* widget, GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) == widget) return false;  // the page's own drag
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == gdk_atom_intern_static_string("text/uri-list")) return true;
    return false;
}
constexpr const char* kFileDrop = "folvane-file-drop";
}  // namespace

gboolean LinuxWebView::onDragMotion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!OffersFiles(widget, context)) return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean LinuxWebView::onDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!OffersFiles(widget, context)) return FALSE;
    g_object_set_data(G_OBJECT(context), kFileDrop, GINT_TO_POINTER(1));
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void LinuxWebView::onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                      guint, guint time, gpointer selfData) {
    if (!g_object_get_data(G_OBJECT(context), kFileDrop)) return;  // the page's drag
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    const GStrv uris(gtk_selection_data_get_uris(data));
    for (gchar** u = uris.get(); u && *u; ++u)
        if (GStr path(g_filename_from_uri(*u, nullptr, nullptr)); path) paths.push_back(path.str());
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    auto* self = static_cast<LinuxWebView*>(selfData);
    if (!paths.empty()) self->delegate_.filesDropped(*self, paths);
}

gboolean LinuxWebView::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* self = static_cast<LinuxWebView*>(data);
    // A load that was stopped or replaced (a new load, a navigation the policy refused, a download)
    // is no failure of the site.
    if (!error || !uri || error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
        error->domain == WEBKIT_DOWNLOAD_ERROR ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return FALSE;
    return self->delegate_.didFailLoading(*self, uri, error->message ? error->message : "") ? TRUE : FALSE;
}

namespace {
// The origin of an address as WebKit sees it, "" when it is opaque.
std::string WebOrigin(const char* uri) {
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
    if (!origin) return "";
    GStr text(webkit_security_origin_to_string(origin));
    webkit_security_origin_unref(origin);
    return text ? std::string(text.get()) : std::string();
}
}  // namespace

void LinuxWebView::onURIChanged(WebKitWebView*, GParamSpec*, gpointer data) {
    auto* self = static_cast<LinuxWebView*>(data);
    // The address changes when a load starts, before its page is shown, and when the shown page
    // moves within itself (a fragment, the history API), which never changes its origin. Only the
    // latter may change the page's address here: a load of another origin counts once committed.
    const gchar* uri = webkit_web_view_get_uri(self->view_.get());
    if (self->page_.empty() || !uri || !*uri) return;
    const std::string origin = WebOrigin(uri);
    if (!origin.empty() && origin == WebOrigin(self->page_.c_str())) self->page_ = uri;
}

void LinuxWebView::onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<LinuxWebView*>(data);
    self->page_.clear();
    if (reason == WEBKIT_WEB_PROCESS_CRASHED) self->delegate_.webProcessDidTerminate(*self, PageProcessEnd::Crashed);
    else if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
        self->delegate_.webProcessDidTerminate(*self, PageProcessEnd::MemoryLimit);
    // Ended by the program itself (WEBKIT_WEB_PROCESS_TERMINATED_BY_API): nothing to recover.
}

}  // namespace folvane::platform_linux
