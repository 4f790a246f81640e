// The self-update. Until the signed update is built, a request is answered as a failure, so the
// page never waits for an update that will not come.
#include "app/AppDelegate.h"
#include "app/Log.h"
#include "bridge/Catalogue.h"

namespace folvane {

void AppDelegate::updateFrom(const std::string&) {
    SparLog("update failed: self-update is not available in this build");
    sendEvent({{field::Type, event::UpdateDone}, {field::Ok, false},
               {field::Error, "Self-update is not available in this build."}});
}

}  // namespace folvane
