// Quotes into the chat: the quote hot key reads the selection of the application in front and
// hands it to the chat page (or, with no chat showing, to the desktop application); the capture
// process's quote notification hands over the text it left in "quote.txt".
#include <filesystem>

#include "app/AppDelegate.h"
#include "base/Log.h"
#include "base/Text.h"
#include "capture/Capture.h"
#include "capture/CaptureMain.h"

namespace folvane {

void AppDelegate::hotkeyQuote() {
    if (OwnApplicationInFront(p_)) return;
    const Point at = AttentionPoint(p_);
    const std::optional<std::string> text = CaptureSelection(p_);
    if (spar.sparWeb && spar.sparWindow && spar.sparWindow->isVisible()) {
        if (text && !text->empty()) deliverQuote(text);
        else SparLog("quote: nothing selected in %@", FrontmostIdentifierForLog(p_));
        return;
    }
    auto front = p_.workspace.frontmostApplication();
    askDesktopWith(text, front ? front->pid : 0, at);
}

void AppDelegate::quoteArrived(const std::optional<std::string>&) {
    std::error_code ec;
    std::filesystem::create_directories(p_.folders.caches, ec);
    std::optional<std::string> text;
    if (auto file = TakeCaptureFile(p_.folders.caches + "/" + kQuoteFile, "quote");
        file && file->read && IsValidUtf8(file->bytes))
        text = std::move(file->bytes);
    deliverQuote(text);
}

void AppDelegate::deliverQuote(const std::optional<std::string>& text) {
    if (!text || text->empty() || !spar.sparWeb) {
        SparLog("quote: no chat open");
        return;
    }
    // The quote is the user's selected text: only the site's own page may have it.
    if (!showsSitePage(*spar.sparWeb)) {
        SparLog("quote: the chat shows a page outside the site — not delivered");
        return;
    }
    if (spar.sparWindow && !spar.sparWindow->isVisible()) {
        spar.sparWindow->orderFrontRegardless();
        SparLog("quote: chat was hidden, brought it back");
    }
    // The quote travels as element 0 of a JSON array: a valid script expression whatever the text
    // holds (quotes, backslashes, line breaks, U+2028).
    const std::string argument = Json::array({*text}).dump(-1, ' ', false, Json::error_handler_t::replace);
    spar.sparWeb->evaluateScript("window.sparQuote && window.sparQuote(" + argument + "[0])");
    SparLog("quote: delivered %lu chars", static_cast<unsigned long>(Utf16Length(*text)));
}

}  // namespace folvane
