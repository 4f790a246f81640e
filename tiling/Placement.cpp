// Window placement requests and the Preview split. Moving other applications' windows comes with
// the tiling work; until then each request says so in the log.
#include "app/AppDelegate.h"
#include "app/Log.h"

namespace folvane {

void AppDelegate::tileRequested(const std::optional<std::string>&) {
    SparLog("tile note: tiling is not available in this build yet");
}
void AppDelegate::placeRequested(const std::optional<std::string>&) {
    SparLog("place note: placing windows is not available in this build yet");
}
void AppDelegate::openPreviewSplitFor(const std::string& path) {
    SparLog("split: the Preview split is not available in this build yet (%@)", path);
}

}  // namespace folvane
