// Distributed notifications as D-Bus session-bus signals. A notification named N is the signal
// whose interface is N up to its last "." and whose member is the rest, posted with no destination
// on the object path "/", with the object string as its one argument (type s) or no argument.
// Observers match interface and member from any sender and any path; a signal whose first
// argument is not a string has no object. The resident application's; a capture process posts with
// DBusLink (CapturePlatform).
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/gtk/GRef.h"

namespace folvane::platform_linux {

class DBusNotifications final : public Notifications {
public:
    DBusNotifications() = default;
    ~DBusNotifications() override;
    DBusNotifications(const DBusNotifications&) = delete;
    DBusNotifications& operator=(const DBusNotifications&) = delete;

    // Handlers run in the main context of the thread that observes (the main thread).
    void observe(const std::string& name, Handler handler) override;
    // Sends the signal and waits until it has left the process.
    void post(const std::string& name, const std::optional<std::string>& object) override;

private:
    GDBusConnection* bus();

    GRef<GDBusConnection> bus_;
    bool triedBus_ = false;
    std::vector<guint> subscriptions_;
};

}  // namespace folvane::platform_linux
