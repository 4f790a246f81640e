// The simulated workspace: the other running applications, what is opened with them and which is
// frontmost.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/sim/SimApp.h"

namespace folvane::sim {

class SimDesktop;

class SimWorkspace final : public Workspace {
public:
    explicit SimWorkspace(SimDesktop& desktop) : desktop_(desktop) {}
    bool openURL(const std::string& url) override;
    bool hasApplication(const std::string& bundleIdentifier) const override;
    void openFilesWithApplication(const std::vector<std::string>& paths, const std::string& bundleIdentifier,
                                  std::function<void(int pid, std::optional<std::string> error)> done) override;
    void activateFileViewerSelecting(const std::vector<std::string>& paths) override;
    std::optional<RunningApplication> frontmostApplication() const override;
    std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) const override;
    void openApplication(const std::string& pathOrIdentifier, OpenDone done) override;
    void openURLActivating(const std::string& url, OpenDone done) override;

    // openApplication and openURLActivating: what was asked, in order; the answer comes from
    // `opener` (the application that opened it, or none with `openError`), else none and an error.
    std::vector<std::string> openedActivating;
    std::function<std::shared_ptr<SimApp>(const std::string& pathOrURL)> opener;

    std::vector<std::string> openedURLs;
    bool openURLFails = false;  // openURL records the address and answers false
    struct OpenWith {
        std::vector<std::string> paths;
        std::string application;
    };
    std::vector<OpenWith> openedWith;
    std::vector<std::vector<std::string>> revealed;
    // openFilesWithApplication: when set, the application that opened the files (its process id
    // is the answer); none answers as the open call failing.
    std::function<std::shared_ptr<SimApp>(const std::vector<std::string>& paths, const std::string& application)>
        openWith;
    std::set<std::string> applications{"com.apple.Preview", "com.apple.finder"};
    std::optional<std::string> openError;  // the next openFilesWithApplication fails with this
    int nextPid = 4242;

private:
    SimDesktop& desktop_;
};

}  // namespace folvane::sim
