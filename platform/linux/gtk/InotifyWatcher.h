// The folder watch on inotify: recursive over the watched folder (new subfolders get watches of
// their own), events coalesced over the latency on a reader thread and delivered on the main
// thread. "Root changed" when the folder itself, or a folder on its path, is moved, renamed or
// deleted.
#pragma once

#include "platform/Platform.h"

namespace folvane::platform_linux {

class InotifyWatcher final : public FileWatcher {
public:
    explicit InotifyWatcher(MainQueue& main) : main_(main) {}
    std::unique_ptr<FileWatch> watch(const std::string& folder, double latency,
                                     std::function<void(const std::vector<FileEvent>&)> callback) override;

private:
    MainQueue& main_;
};

}  // namespace folvane::platform_linux
