// Finding claude, the spar folder and turn files, agent turns, the chat window.
#include <filesystem>

#include "app/AppDelegate.h"

namespace folvane {

void AppDelegate::findClaude() {}
std::string AppDelegate::sparFolder() {
    std::string folder = store->folder() + "/.spar";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder;
}
void AppDelegate::layDownFiles(const Json&, std::function<void(std::optional<std::string>)> then) { then(std::nullopt); }
void AppDelegate::runClaude(const Json&) {}
void AppDelegate::stopClaude(const Json&) {}
void AppDelegate::openSparWindowFor(const std::string&) {}
void AppDelegate::sparRequested(const std::optional<std::string>&) {}
void AppDelegate::closeSparWindow() {}

}  // namespace folvane
