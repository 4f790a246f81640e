// The simulated workspace notifications: observers by name, and what a test posts to them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace folvane::sim {

class SimDesktop;

class SimNotifications final : public Notifications {
public:
    explicit SimNotifications(SimDesktop& desktop) : desktop_(desktop) {}
    void observe(const std::string& name, Handler handler) override;
    void post(const std::string& name, const std::optional<std::string>& object) override;
    std::vector<std::string> observedNames() const;
    struct Posted {
        std::string name;
        std::optional<std::string> object;
    };
    std::vector<Posted> posted;

private:
    SimDesktop& desktop_;
    std::vector<std::pair<std::string, Handler>> observers_;
};

}  // namespace folvane::sim
