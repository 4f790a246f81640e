#include "platform/sim/SimSettings.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sim/SimDesktop.h"

namespace folvane::sim {

void SimSettings::registerDefaults(const std::map<std::string, SettingValue>& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : defaults) defaults_[k] = v;
}

std::optional<SettingValue> SimSettings::lookup(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string> SimSettings::string(const std::string& key) const {
    auto v = lookup(key);
    if (!v) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&*v)) return *s;
    return std::nullopt;
}

std::optional<bool> SimSettings::boolean(const std::string& key) const {
    auto v = lookup(key);
    if (!v) return std::nullopt;
    if (auto* b = std::get_if<bool>(&*v)) return *b;
    return std::nullopt;
}

std::optional<Bytes> SimSettings::data(const std::string& key) const {
    auto v = lookup(key);
    if (!v) return std::nullopt;
    if (auto* b = std::get_if<Bytes>(&*v)) return *b;
    return std::nullopt;
}

void SimSettings::setString(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}
void SimSettings::setData(const std::string& key, const Bytes& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}
void SimSettings::setBool(const std::string& key, bool value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}
void SimSettings::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}
std::map<std::string, SettingValue> SimSettings::stored() const {
    std::lock_guard lock(mutex_);
    return values_;
}

}  // namespace folvane::sim
