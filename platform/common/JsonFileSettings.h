// Settings kept as one JSON object in a file. Every read looks at the file as it is now, so an
// edit made by the user or another program takes effect at the next read; every write replaces
// the file atomically and keeps the other keys. Strings, booleans and numbers are JSON values;
// bytes are {"data": "<base64>"}. A value of the wrong JSON type reads as missing. Registered
// defaults live in memory and are never written.
#pragma once

#include <mutex>

#include "platform/Platform.h"

namespace folvane {

class JsonFileSettings final : public Settings {
public:
    explicit JsonFileSettings(std::string path);
    const std::string& path() const { return path_; }

    void registerDefaults(const std::map<std::string, SettingValue>& defaults) override;
    std::optional<std::string> string(const std::string& key) const override;
    std::optional<bool> boolean(const std::string& key) const override;
    std::optional<Bytes> data(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;
    void setData(const std::string& key, const Bytes& value) override;
    void remove(const std::string& key) override;

private:
    Json load() const;
    void store(const std::string& key, const std::optional<Json>& value);
    std::optional<Json> lookup(const std::string& key) const;

    std::string path_;
    mutable std::mutex mutex_;
    std::map<std::string, SettingValue> defaults_;
};

std::string Base64Encode(const Bytes& bytes);
std::optional<Bytes> Base64Decode(const std::string& text);

}  // namespace folvane
