// Global hot keys through the desktop's shortcuts portal (org.freedesktop.portal.GlobalShortcuts),
// for sessions where no program may grab keys itself (Wayland). The portal binds the shortcuts,
// possibly after asking the user, and signals each activation.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace folvane::platform_linux {

class PortalHotKeys {
public:
    explicit PortalHotKeys(std::function<void(int identifier)> pressed);
    ~PortalHotKeys();
    PortalHotKeys(const PortalHotKeys&) = delete;
    PortalHotKeys& operator=(const PortalHotKeys&) = delete;

    // Creates a portal session and binds the keys (each preferring its Alt+letter trigger). The
    // outcomes reach `done` once, on the main loop: Portal with the bound trigger, Failed for a key
    // the portal did not bind, Unavailable for all when no portal offers global shortcuts.
    void bind(const std::vector<HotKeyRequest>& keys, std::function<void(std::vector<HotKeyOutcome>)> done);

private:
    struct Binding;
    std::shared_ptr<Binding> binding_;
};

// The portal's trigger form of a key with Modifier bits: "ALT+b".
std::string PortalTrigger(const std::string& key, unsigned modifiers);

}  // namespace folvane::platform_linux
