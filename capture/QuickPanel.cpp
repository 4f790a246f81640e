// The quick panel and the hot keys that read the frontmost application's selection.
//
// Reading selections, the capture processes' hand-off files and quotes come with the capture
// work; until then the panel is shown with the site's base page and the quote keys say in the log
// that they have nothing to do.
#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "app/LocalServer.h"
#include "app/Log.h"

namespace folvane {

void AppDelegate::showPanel() {
    if (!window || !web) return;
    EnsureServer(p_);
    if (web->currentURL().empty()) web->loadURL(SiteBaseURL(p_.settings));
    window->makeKeyAndOrderFront();
    p_.app.activateIgnoringOtherApps();
}

void AppDelegate::takePendingSummon() {
    pendingSummon = false;
    showPanel();
}

void AppDelegate::hotkeySummon() {
    if (window && window->isVisible() && window->isKey()) {
        window->orderOut();
        return;
    }
    showPanel();
}

void AppDelegate::hotkeyFriendQuote() { SparLog("hotkey: friend quote is not available in this build yet"); }
void AppDelegate::hotkeyTalk() { SparLog("talk: not available in this build yet"); }
void AppDelegate::serviceSendQuoteToFriend(const std::string&) {
    SparLog("friend-quote: not available in this build yet");
}

}  // namespace folvane
