// The status icon: a StatusNotifierItem (libayatana-appindicator) with a small menu, where the
// desktop shows status icons (a StatusNotifierWatcher on the session bus, followed as it comes
// and goes); where no host shows them nothing appears.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace folvane::platform_linux {

class StatusIcon {
public:
    // perform: called with an item's action when the user picks it.
    StatusIcon(std::string id, std::string iconName, std::string title,
               std::function<void(const std::string&)> perform);
    ~StatusIcon();
    StatusIcon(const StatusIcon&) = delete;
    StatusIcon& operator=(const StatusIcon&) = delete;

    void setItems(const std::vector<MenuItem>& items);

private:
    struct Indicator;
    Indicator* indicator_;
};

}  // namespace folvane::platform_linux
