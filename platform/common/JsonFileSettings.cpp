#include "platform/common/JsonFileSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/common/AtomicFile.h"
#include "platform/common/ReadAll.h"
#include "platform/common/RegularFile.h"

namespace folvane {
namespace {

Json toJson(const SettingValue& v) {
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (auto* d = std::get_if<double>(&v)) return *d;
    return Json{{"data", Base64Encode(std::get<Bytes>(v))}};
}

}  // namespace

JsonFileSettings::JsonFileSettings(std::string path, Note note) : path_(std::move(path)), note_(std::move(note)) {}

const Json& JsonFileSettings::load() const {
    // Only a regular file is read: a link is not followed and a FIFO is not waited for. Like a
    // broken file, what stands there instead is kept, beside the file.
    RegularFile file(path_);
    if (!file) {
        parsedFrom_.reset();
        parsed_ = Json::object();
        if (!file.notRegular().empty()) moveAside("is " + file.notRegular() + ", not read");
        return parsed_;
    }
    const struct stat& st = file.status();
    Identity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    if (parsedFrom_ && *parsedFrom_ == identity) return parsed_;
    std::string text;
    ReadAll(file.fd(), text);
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_object()) {
        parsedFrom_ = identity;
        parsed_ = std::move(parsed);
        return parsed_;
    }
    parsedFrom_.reset();
    parsed_ = Json::object();
    // An empty file holds nothing to keep; anything else may be the user's settings, one typo
    // away from valid, and is kept beside the file.
    if (!text.empty()) moveAside("is not valid JSON");
    return parsed_;
}

void JsonFileSettings::moveAside(const std::string& what) const {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string aside = path_ + ".broken-" + stamp;
    struct stat there {};
    for (int n = 2; ::lstat(aside.c_str(), &there) == 0; ++n)
        aside = path_ + ".broken-" + stamp + "-" + std::to_string(n);
    if (::rename(path_.c_str(), aside.c_str()) == 0) {
        if (note_) note_("settings: " + path_ + " " + what + " — moved to " + aside + ", going on with the defaults");
    } else if (note_) {
        note_("settings: " + path_ + " " + what + " and could not be moved aside (" + std::strerror(errno) +
              ") — going on with the defaults");
    }
}

std::optional<Json> JsonFileSettings::lookup(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const Json& stored = load();
    if (auto it = stored.find(key); it != stored.end()) return *it;
    if (auto it = defaults_.find(key); it != defaults_.end()) return toJson(it->second);
    return std::nullopt;
}

void JsonFileSettings::registerDefaults(const std::map<std::string, SettingValue>& defaults) {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : defaults) defaults_[k] = v;
}

std::optional<std::string> JsonFileSettings::string(const std::string& key) const {
    auto v = lookup(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> JsonFileSettings::boolean(const std::string& key) const {
    auto v = lookup(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<Bytes> JsonFileSettings::data(const std::string& key) const {
    auto v = lookup(key);
    if (!v || !v->is_object() || v->size() != 1) return std::nullopt;
    auto it = v->find("data");
    if (it == v->end() || !it->is_string()) return std::nullopt;
    return Base64Decode(it->get<std::string>());
}

void JsonFileSettings::setString(const std::string& key, const std::string& value) { store(key, Json(value)); }
void JsonFileSettings::setData(const std::string& key, const Bytes& value) {
    store(key, Json{{"data", Base64Encode(value)}});
}
void JsonFileSettings::remove(const std::string& key) { store(key, std::nullopt); }

void JsonFileSettings::store(const std::string& key, const std::optional<Json>& value) {
    std::lock_guard lock(mutex_);
    namespace fs = std::filesystem;
    fs::path target(path_);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    Json stored = load();
    if (value) stored[key] = *value;
    else stored.erase(key);
    std::string text = stored.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    WriteFileAtomically(
        path_, text,
        AtomicWrite().withMode(0600).withTemporaryPrefix("." + target.filename().string() + ".").withSync());
}

std::string Base64Encode(const Bytes& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = unsigned(bytes[i]) << 16 | unsigned(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int k = 3; k >= 0; --k) out.push_back(alphabet[(v >> (6 * k)) & 63]);
    }
    if (i + 1 == bytes.size()) {
        unsigned v = unsigned(bytes[i]) << 16;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = unsigned(bytes[i]) << 16 | unsigned(bytes[i + 1]) << 8;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(alphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<Bytes> Base64Decode(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    Bytes out;
    unsigned acc = 0;
    int bits = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != '='; ++i) {
        int v = value(text[i]);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t((acc >> bits) & 0xFF));
        }
    }
    for (; i < text.size(); ++i)
        if (text[i] != '=') return std::nullopt;
    return out;
}

}  // namespace folvane
