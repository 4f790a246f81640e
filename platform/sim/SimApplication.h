// The simulated application: its run loop, hot keys, alerts, open panels and login item, recorded
// for the tests.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace folvane::sim {

class SimDesktop;

class SimApplication final : public Application {
public:
    explicit SimApplication(SimDesktop& desktop) : desktop_(desktop) {}
    int run(ApplicationDelegate& delegate) override;
    void terminate() override { terminated = true; }
    void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
    ActivationPolicy activationPolicy() const override { return policy_; }
    bool isActive() const override { return active; }
    void activateIgnoringOtherApps() override;
    void setMainMenu(const std::vector<Menu>& menus) override { mainMenu = menus; }
    bool registerHotKey(int identifier, const std::string& key, unsigned modifiers) override;
    // With `desktopBindsHotKeys` set, the keys are answered with those outcomes once the main
    // queue runs (as a desktop that binds them later); else each is a key of its own.
    void registerHotKeys(const std::vector<HotKeyRequest>& keys,
                         std::function<void(std::vector<HotKeyOutcome>)> done) override;
    std::optional<std::vector<HotKeyOutcome>> desktopBindsHotKeys;
    std::vector<HotKeyRequest> hotKeyRequests;
    // Runs as the hot keys are registered (a test looks at what the launch had done by then).
    std::function<void()> onRegisterHotKeys;
    void provideServices() override { servicesProvided = true; }
    void setMenuItemChecked(const std::string& action, bool checked) override { menuChecks[action] = checked; }
    void showStatusItem(const std::vector<MenuItem>& items) override { statusItem = items; }
    void notifyUser(const std::string& id, const std::string& title, const std::string& body) override {
        notices.push_back({id, title, body});
    }
    std::string shortcutLabel(const std::string& key, unsigned modifiers) const override;
    bool startsAtLogin() const override { return loginItem; }
    Done setStartsAtLogin(bool start) override;
    std::map<std::string, bool> menuChecks;  // the marks set after the menu was built
    std::optional<std::vector<MenuItem>> statusItem;
    struct Notice {
        std::string id, title, body;
    };
    std::vector<Notice> notices;
    bool loginItem = false;                     // the program starts at login
    std::optional<std::string> loginItemError;  // setting it fails with this
    void runAlert(const std::string& message, const std::string& informativeText) override;
    std::optional<std::string> chooseFolder(const std::string& message, const std::string& buttonTitle,
                                            const std::string& startFolder) override;
    void runOpenPanel(Window* sheetWindow, const OpenPanelParameters& parameters,
                      std::function<void(std::optional<std::vector<std::string>>)> answer) override;
    void beep() override { ++beeps; }
    std::string bundleIdentifier() const override { return "com.kestrin.folvanelibrary"; }
    // Delivers the reopen through the main queue unless a test says otherwise; the answer comes
    // after it.
    void openOwnApplication(std::function<void(std::optional<std::string> error)> done) override;

    // The user presses a registered hot key (nothing happens for one that is not registered).
    void pressHotKey(const std::string& key, unsigned modifiers);

    ApplicationDelegate* delegate = nullptr;
    bool active = false;
    int activations = 0;
    bool terminated = false;
    bool servicesProvided = false;
    int beeps = 0;
    std::vector<Menu> mainMenu;
    struct HotKey {
        int identifier;
        std::string key;
        unsigned modifiers;
    };
    std::vector<HotKey> hotKeys;
    std::set<std::string> takenHotKeys;  // keys another client holds ("b")
    struct Alert {
        std::string message, informativeText;
    };
    std::vector<Alert> alerts;
    struct FolderChoice {
        std::string message, buttonTitle, startFolder;
    };
    std::vector<FolderChoice> folderChoices;
    std::optional<std::string> folderAnswer;  // what the user picks; none: cancel
    struct OpenPanel {
        Window* sheetWindow;
        OpenPanelParameters parameters;
    };
    std::vector<OpenPanel> openPanels;
    std::optional<std::vector<std::string>> openPanelAnswer;
    int ownOpens = 0;                         // openOwnApplication calls
    bool ownOpenReopens = true;               // false: the system never turns the open into a reopen
    std::optional<std::string> ownOpenError;  // the system refuses the opens with this

private:
    SimDesktop& desktop_;
    ActivationPolicy policy_ = ActivationPolicy::Regular;
};

}  // namespace folvane::sim
