#include "platform/linux/session/LinuxBase.h"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/common/BundleSignature.h"

namespace folvane::platform_linux {

namespace {

constexpr const char* kAppId = "com.kestrin.folvanelibrary";

gboolean runOnce(gpointer data) {
    (*static_cast<Task*>(data))();
    return G_SOURCE_REMOVE;
}
void freeTask(gpointer data) { delete static_cast<Task*>(data); }

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string homeFolder() {
    std::string home = env("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string orDefault(const char* name, const std::string& fallback) {
    std::string v = env(name);
    return v.empty() ? fallback : v;
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" in user-dirs.dirs.
std::string documentsFolder(const std::string& home, const std::string& config) {
    std::string fromEnv = env("XDG_DOCUMENTS_DIR");
    if (!fromEnv.empty()) return fromEnv;
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=";
        auto at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
        std::string value = line.substr(at + key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        if (!value.empty() && value.front() == '/' && value != home && value != home + "/") return value;
    }
    return home + "/Documents";
}

}  // namespace

GLibMainQueue::GLibMainQueue() : mainThread_(std::this_thread::get_id()) {}

void RunWhenIdle(int priority, Task task) { g_idle_add_full(priority, runOnce, new Task(std::move(task)), freeTask); }

void GLibMainQueue::async(Task task) { RunWhenIdle(G_PRIORITY_DEFAULT, std::move(task)); }

void GLibMainQueue::after(double seconds, Task task) {
    guint ms = seconds <= 0 ? 0 : guint(seconds * 1000 + 0.5);
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, runOnce, new Task(std::move(task)), freeTask);
}

bool GLibMainQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

void SystemClock::sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

XdgFolders ReadXdgFolders() {
    XdgFolders x;
    x.home = homeFolder();
    x.config = orDefault("XDG_CONFIG_HOME", x.home + "/.config");
    x.state = orDefault("XDG_STATE_HOME", x.home + "/.local/state");
    x.cache = orDefault("XDG_CACHE_HOME", x.home + "/.cache");
    x.data = orDefault("XDG_DATA_HOME", x.home + "/.local/share");
    x.documents = documentsFolder(x.home, x.config);
    x.temp = orDefault("TMPDIR", "/tmp");
    return x;
}

std::string RunningBundle() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    std::filesystem::path folder = exe.parent_path();
    // <bundle>/bin/folvane-library
    if (folder.filename() == "bin" && folder.parent_path().extension() == bundle::kExtension)
        return folder.parent_path().string();
    return folder.string();
}

Folders ProgramFolders(const XdgFolders& x) {
    return Folders{x.home, x.documents, x.cache + "/" + kAppId, x.state, x.temp, RunningBundle()};
}

std::string SettingsFilePath(const XdgFolders& x) { return x.config + "/" + kAppId + "/defaults.json"; }

}  // namespace folvane::platform_linux
