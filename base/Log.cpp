#include "base/Log.h"

#include "base/Text.h"
#include "base/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace folvane {
namespace {

struct LogConfig {
    std::string path;
    WallClock now;
};

// Replaced whole, never changed: readers on other threads see one consistent configuration, and
// one that is replaced lives until its last reader is done with it.
std::atomic<std::shared_ptr<const LogConfig>> current;

}  // namespace

void ConfigureLog(const std::string& logsFolder, WallClock now) {
    current.store(std::make_shared<const LogConfig>(
        LogConfig{logsFolder + "/Folvane Library.log",
                  now ? std::move(now) : WallClock([] { return std::chrono::system_clock::now(); })}));
}

std::string LogPath() {
    auto config = current.load();
    return config ? config->path : std::string();
}

void WriteLogLine(std::string_view message) {
    auto config = current.load();
    if (!config) return;
    std::time_t t = std::chrono::system_clock::to_time_t(config->now());
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    std::string line;
    line.reserve(message.size() + 12);
    line.append(stamp).append("  ").append(message).push_back('\n');
    // Created if missing, but never its folder. One write per line, so processes appending at
    // the same time never interleave inside a line.
    UniqueFd fd(::open(config->path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return;
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n <= 0) break;
        p += n;
        left -= std::size_t(n);
    }
}

namespace logformat {

void formatError(const char*) {}

std::string render(std::string_view s, const std::vector<Value>& values) {
    std::string out;
    out.reserve(s.size() + 32);
    std::size_t arg = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        Kind kind{};
        int len = conversionAt(s, i + 1, kind);
        if (len == -1) {
            out.push_back('%');
            ++i;
            continue;
        }
        if (len == 0 || arg >= values.size()) {
            out.push_back('%');
            continue;
        }
        const Value& v = values[arg++];
        char buf[64];
        switch (kind) {
            case Kind::String:
            case Kind::CString:
                if (auto* outside = std::get_if<Outside>(&v)) out.append(EscapeControls(outside->text, kOutsideChars));
                else out.append(std::get<std::string_view>(v));
                break;
            case Kind::Int:
            case Kind::Long:
            case Kind::LongLong:
            case Kind::ULong:
                if (auto* sv = std::get_if<long long>(&v)) std::snprintf(buf, sizeof buf, "%lld", *sv);
                else std::snprintf(buf, sizeof buf, "%llu", std::get<unsigned long long>(v));
                out.append(buf);
                break;
            case Kind::Fixed0:
                std::snprintf(buf, sizeof buf, "%.0f", std::get<double>(v));
                out.append(buf);
                break;
            case Kind::Fixed3:
                std::snprintf(buf, sizeof buf, "%.3f", std::get<double>(v));
                out.append(buf);
                break;
        }
        i += std::size_t(len);
    }
    return out;
}

}  // namespace logformat
}  // namespace folvane
