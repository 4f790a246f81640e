// The simulated folder watch: the events a test emits reach the live watch of that folder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace folvane::sim {

class SimFileWatcher final : public FileWatcher {
public:
    std::unique_ptr<FileWatch> watch(const std::string& folder, double latency,
                                     std::function<void(const std::vector<FileEvent>&)> callback) override;
    // Delivers events to the live watch of that folder (or the latest live watch when "").
    void emit(const std::vector<FileEvent>& events, const std::string& folder = "");
    // Folders of the watches still running.
    std::vector<std::string> liveFolders() const;
    int watchesMade = 0;
    bool refuse = false;  // the next watches cannot be made

private:
    struct Entry {
        std::string folder;
        double latency;
        std::function<void(const std::vector<FileEvent>&)> callback;
        bool live = true;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
    friend class SimWatch;
};

}  // namespace folvane::sim
