// The page's PDF actions, file drags and files opened with the application.
#include "app/AppDelegate.h"

namespace folvane {

void AppDelegate::fetchAndFollowUp(const std::string&, const std::string&, const std::optional<std::string>&,
                                   const std::optional<std::string>&) {}
void AppDelegate::dragPdf(const Json&, WebView*) {}
void AppDelegate::uploadFile(const Json&) {}
void AppDelegate::markSyncedAction(const Json&) {}
void AppDelegate::inboxUpload(const Json&) {}
void AppDelegate::openInPreview(const std::string&) {}
void AppDelegate::beginFileDrag(const std::string&, WebView*) {}
void AppDelegate::openURLs(const std::vector<std::string>&) { showLibraryWindow(); }
void AppDelegate::showLibraryFolder() {}
void AppDelegate::chooseLibraryFolder() {}

}  // namespace folvane
