// Settings kept as one JSON object in a file. Every read looks at the file as it is now, so an
// edit made by the user or another program takes effect at the next read; every write replaces
// the file atomically and keeps the other keys. Strings, booleans and numbers are JSON values;
// bytes are {"data": "<base64>"}. A value of the wrong JSON type reads as missing. Registered
// defaults live in memory and are never written. The file is made and kept with mode 0600.
//
// A file that is not a JSON object, and anything but a regular file at the path (a link, which is
// not followed, or a FIFO), is never overwritten: it is moved aside, to
// "<name>.broken-<yyyyMMdd-HHmmss>" beside it, the note says where, and reads go on with the
// defaults. A file whose size, modification time and inode are those of the last read is not
// parsed again.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <mutex>

#include "platform/Platform.h"

namespace folvane {

class JsonFileSettings final : public Settings {
public:
    // Receives the one line the settings have to say (a broken file moved aside).
    using Note = std::function<void(const std::string& message)>;
    explicit JsonFileSettings(std::string path, Note note = {});
    const std::string& path() const { return path_; }

    void registerDefaults(const std::map<std::string, SettingValue>& defaults) override;
    std::optional<std::string> string(const std::string& key) const override;
    std::optional<bool> boolean(const std::string& key) const override;
    std::optional<Bytes> data(const std::string& key) const override;
    void setString(const std::string& key, const std::string& value) override;
    void setData(const std::string& key, const Bytes& value) override;
    void remove(const std::string& key) override;

private:
    // The stored object as it is on disk now; called with mutex_ held.
    const Json& load() const;
    // Moves what stands at the path aside, with a note that it is what it is.
    void moveAside(const std::string& what) const;
    void store(const std::string& key, const std::optional<Json>& value);
    std::optional<Json> lookup(const std::string& key) const;

    std::string path_;
    Note note_;
    mutable std::mutex mutex_;
    std::map<std::string, SettingValue> defaults_;
    // The last parse and the identity of the file it came from.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec mtime{};
        bool operator==(const Identity& o) const {
            return device == o.device && inode == o.inode && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
                   mtime.tv_nsec == o.mtime.tv_nsec;
        }
    };
    mutable std::optional<Identity> parsedFrom_;
    mutable Json parsed_ = Json::object();
};

std::string Base64Encode(const Bytes& bytes);
std::optional<Bytes> Base64Decode(const std::string& text);

}  // namespace folvane
