#include "platform/sim/SimApplication.h"

#include <cctype>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/SimDesktop.h"

namespace folvane::sim {

std::string SimApplication::shortcutLabel(const std::string& key, unsigned modifiers) const {
    std::string label;
    if (modifiers & unsigned(Modifier::Control)) label += "Ctrl+";
    if (modifiers & unsigned(Modifier::Option)) label += "Alt+";
    if (modifiers & unsigned(Modifier::Shift)) label += "Shift+";
    if (modifiers & unsigned(Modifier::Command)) label += "Ctrl+";
    for (char c : key) label.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    return label;
}

Done SimApplication::setStartsAtLogin(bool start) {
    if (loginItemError) return Failure(*loginItemError);
    loginItem = start;
    return Done();
}

int SimApplication::run(ApplicationDelegate& d) {
    delegate = &d;
    d.applicationDidFinishLaunching();
    desktop_.mainQueue.runUntilIdle();
    return 0;
}

void SimApplication::openOwnApplication(std::function<void(std::optional<std::string>)> done) {
    ++ownOpens;
    auto error = ownOpenError;
    if (!error && ownOpenReopens)
        desktop_.mainQueue.async([this] {
            if (delegate) delegate->applicationShouldHandleReopen(false);
        });
    desktop_.mainQueue.async([done = std::move(done), error] { done(error); });
}

void SimApplication::activateIgnoringOtherApps() {
    active = true;
    ++activations;
}

bool SimApplication::registerHotKey(int identifier, const std::string& key, unsigned modifiers) {
    if (takenHotKeys.count(key)) return false;
    hotKeys.push_back({identifier, key, modifiers});
    return true;
}

void SimApplication::registerHotKeys(const std::vector<HotKeyRequest>& keys,
                                     std::function<void(std::vector<HotKeyOutcome>)> done) {
    hotKeyRequests = keys;
    if (onRegisterHotKeys) onRegisterHotKeys();
    if (!desktopBindsHotKeys) return Application::registerHotKeys(keys, std::move(done));
    for (std::size_t i = 0; i < keys.size() && i < desktopBindsHotKeys->size(); ++i)
        if ((*desktopBindsHotKeys)[i].route == HotKeyOutcome::Route::Portal)
            hotKeys.push_back({keys[i].identifier, keys[i].key, keys[i].modifiers});
    desktop_.mainQueue.async([done = std::move(done), outcomes = *desktopBindsHotKeys] { done(outcomes); });
}

void SimApplication::pressHotKey(const std::string& key, unsigned modifiers) {
    for (const auto& h : hotKeys)
        if (h.key == key && h.modifiers == modifiers && delegate) delegate->hotKeyPressed(h.identifier);
}

void SimApplication::runAlert(const std::string& message, const std::string& informativeText) {
    alerts.push_back({message, informativeText});
}

std::optional<std::string> SimApplication::chooseFolder(const std::string& message, const std::string& buttonTitle,
                                                        const std::string& startFolder) {
    folderChoices.push_back({message, buttonTitle, startFolder});
    return folderAnswer;
}

void SimApplication::runOpenPanel(Window* sheetWindow, const OpenPanelParameters& parameters,
                                  std::function<void(std::optional<std::vector<std::string>>)> answer) {
    openPanels.push_back({sheetWindow, parameters});
    auto chosen = openPanelAnswer;
    desktop_.mainQueue.async([answer = std::move(answer), chosen] { answer(chosen); });
}

}  // namespace folvane::sim
