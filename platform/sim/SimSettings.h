// The simulated settings store: registered defaults under values kept in memory.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace folvane::sim {

class SimSettings final : public Settings {
public:
    void registerDefaults(const std::map<std::string, SettingValue>& defaults) override;
    std::optional<std::string> string(const std::string& key) const override;
    std::optional<bool> boolean(const std::string& key) const override;
    std::optional<Bytes> data(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;
    void setData(const std::string& key, const Bytes& value) override;
    void remove(const std::string& key) override;
    void setBool(const std::string& key, bool value);
    // Only what was stored, without the defaults.
    std::map<std::string, SettingValue> stored() const;

private:
    std::optional<SettingValue> lookup(const std::string& key) const;
    mutable std::mutex mutex_;
    std::map<std::string, SettingValue> values_, defaults_;
};

}  // namespace folvane::sim
