#include "platform/sim/SimNotifications.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/SimDesktop.h"

namespace folvane::sim {

void SimNotifications::observe(const std::string& name, Handler handler) {
    observers_.emplace_back(name, std::move(handler));
}

void SimNotifications::post(const std::string& name, const std::optional<std::string>& object) {
    posted.push_back({name, object});
    for (const auto& observer : observers_)
        if (observer.first == name) desktop_.mainQueue.async([handler = observer.second, object] { handler(object); });
}

std::vector<std::string> SimNotifications::observedNames() const {
    std::vector<std::string> out;
    for (const auto& o : observers_) out.push_back(o.first);
    return out;
}

}  // namespace folvane::sim
