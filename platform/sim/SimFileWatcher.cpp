#include "platform/sim/SimFileWatcher.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/SimDesktop.h"

namespace folvane::sim {

class SimWatch final : public FileWatch {
public:
    explicit SimWatch(std::shared_ptr<SimFileWatcher::Entry> entry) : entry_(std::move(entry)) {}
    ~SimWatch() override { entry_->live = false; }

private:
    std::shared_ptr<SimFileWatcher::Entry> entry_;
};

std::unique_ptr<FileWatch> SimFileWatcher::watch(const std::string& folder, double latency,
                                                 std::function<void(const std::vector<FileEvent>&)> callback) {
    if (refuse) return nullptr;
    ++watchesMade;
    auto entry = std::make_shared<Entry>(Entry{folder, latency, std::move(callback), true});
    entries_.push_back(entry);
    return std::make_unique<SimWatch>(entry);
}

void SimFileWatcher::emit(const std::vector<FileEvent>& events, const std::string& folder) {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        auto entry = *it;
        if (!entry->live || (!folder.empty() && entry->folder != folder)) continue;
        entry->callback(events);
        return;
    }
}

std::vector<std::string> SimFileWatcher::liveFolders() const {
    std::vector<std::string> out;
    for (const auto& e : entries_)
        if (e->live) out.push_back(e->folder);
    return out;
}

}  // namespace folvane::sim
