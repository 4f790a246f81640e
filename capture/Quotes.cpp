// Quotes into the chat (the quote hot key and the capture process's quote notification) and the
// hand-off of a quote to the desktop application. Being built: until then each says so in the log.
#include "app/AppDelegate.h"
#include "app/Log.h"

namespace folvane {

void AppDelegate::hotkeyQuote() { SparLog("hotkey: quote is not available in this build yet"); }
void AppDelegate::quoteArrived(const std::optional<std::string>&) {
    SparLog("quote: quotes are not available in this build yet");
}

}  // namespace folvane
