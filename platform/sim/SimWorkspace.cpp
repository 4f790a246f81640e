#include "platform/sim/SimWorkspace.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/SimDesktop.h"

namespace folvane::sim {

bool SimWorkspace::openURL(const std::string& url) {
    openedURLs.push_back(url);
    return !openURLFails;
}

bool SimWorkspace::hasApplication(const std::string& id) const { return applications.count(id) > 0; }

void SimWorkspace::openFilesWithApplication(const std::vector<std::string>& paths, const std::string& application,
                                            std::function<void(int, std::optional<std::string>)> done) {
    openedWith.push_back({paths, application});
    auto error = openError;
    openError.reset();
    int pid = 0;
    if (!error && openWith) {
        if (auto app = openWith(paths, application)) {
            pid = app->pid;
            desktop_.frontmostPid = app->pid;
        } else {
            error = "The application could not open the files.";
        }
    } else if (!error) {
        pid = nextPid++;
    }
    desktop_.mainQueue.async([done = std::move(done), pid, error] { done(pid, error); });
}

void SimWorkspace::activateFileViewerSelecting(const std::vector<std::string>& paths) { revealed.push_back(paths); }

std::optional<RunningApplication> SimWorkspace::frontmostApplication() const {
    if (!desktop_.namesFrontmost) return std::nullopt;
    if (desktop_.frontmostPid == SimDesktop::OwnPid)
        return RunningApplication{SimDesktop::OwnPid, desktop_.app.bundleIdentifier()};
    if (auto app = desktop_.frontmostApp()) return RunningApplication{app->pid, app->bundleIdentifier};
    return std::nullopt;
}

std::vector<RunningApplication> SimWorkspace::runningApplications(const std::string& id) const {
    std::vector<RunningApplication> out;
    for (const auto& app : desktop_.otherApps)
        if (app->bundleIdentifier == id) out.push_back({app->pid, app->bundleIdentifier});
    return out;
}

void SimWorkspace::openApplication(const std::string& what, OpenDone done) { openURLActivating(what, std::move(done)); }

void SimWorkspace::openURLActivating(const std::string& what, OpenDone done) {
    openedActivating.push_back(what);
    std::optional<RunningApplication> answer;
    std::optional<std::string> error = openError;
    openError.reset();
    if (!error && opener) {
        if (auto app = opener(what)) {
            answer = RunningApplication{app->pid, app->bundleIdentifier};
            desktop_.frontmostPid = app->pid;
        }
    }
    if (!answer && !error) error = "The application could not be opened.";
    desktop_.mainQueue.async([done = std::move(done), answer, error] { done(answer, error); });
}

}  // namespace folvane::sim
