// The program's extension of WebKit's page processes (a module WebKit loads into each of them):
// it collects a page's script garbage when the program asks.
//
// JavaScriptCore starts a collection once a page has allocated its budget since the last one,
// and lets the page go on allocating while the collection runs; a page that takes a stream of
// events builds garbage so fast that its process grows by a hundred megabytes and more before
// the collector catches up, although it keeps little. The program asks for a collection after
// each few megabytes of events it handed over, so the garbage never piles up that far. The
// public call (JSGarbageCollect) only hints that garbage was left; the synchronous full
// collection JavaScriptCore exports beside it is looked up when the module loads, and without it
// the hint is all the page gets (the answer says so).
#include <dlfcn.h>
#include <webkit2/webkit-web-extension.h>

#include <JavaScriptCore/JavaScript.h>

#include <cstring>

#include "platform/linux/web-process/PageExtension.h"

namespace {

using namespace folvane::platform_linux;

using Collect = void (*)(JSContextRef);
Collect fullCollection = nullptr;

bool collect(WebKitWebPage* page) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!context) return false;
    if (!fullCollection) {
        JSGarbageCollect(context);
        return false;
    }
    fullCollection(context);
    return true;
}

gboolean onMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), page_extension::kCollectGarbage) != 0) return FALSE;
    bool collected = collect(page);
    webkit_user_message_send_reply(
        message, webkit_user_message_new(page_extension::kCollectGarbage, g_variant_new_boolean(collected)));
    return TRUE;
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(onMessage), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    fullCollection = reinterpret_cast<Collect>(::dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
    g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
}
