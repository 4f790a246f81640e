// Helpers for the tests that run in the test desktop (scripts/test-desktop.sh): waiting on the
// GLib main loop, temporary folders and files, child processes, and the fake applications'
// records.
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace folvane::desktop_test {

// Runs the default main context until the predicate holds or the time is up; answers the
// predicate.
inline bool Pump(const std::function<bool()>& predicate, double seconds = 15) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return predicate();
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Lets the main loop run for a while (for things that must *not* happen).
inline void PumpFor(double seconds) {
    Pump([] { return false; }, seconds);
}

inline std::string TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    char* made = ::mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

// Removes a test's folder. A web or network process of the program may still be leaving and
// writing its last files there (its cache's journal), so the removal is tried again for a while.
inline void RemoveFolder(const std::string& folder) {
    for (int attempt = 0; !folder.empty() && attempt < 30; ++attempt) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        if (!ec) return;
        ::usleep(100000);
    }
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

inline std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The lines a fake application of the test desktop recorded ("browser", "pdf-viewer",
// "file-manager", "file-manager1", "terminal").
inline std::vector<std::string> Records(const std::string& name) {
    return ReadLines(Env("FOLVANE_TEST_RECORDS") + "/" + name + ".txt");
}
inline void ClearRecords() {
    for (const char* name : {"browser", "pdf-viewer", "file-manager", "file-manager1", "terminal"}) {
        std::error_code ec;
        std::filesystem::remove(Env("FOLVANE_TEST_RECORDS") + "/" + name + ".txt", ec);
    }
}

// Whether the test runs inside the test desktop.
inline bool InTestDesktop() { return !Env("FOLVANE_TEST_RECORDS").empty() && !Env("DISPLAY").empty(); }

// The web page processes (WebKitWebProcess) that this process started.
inline std::vector<pid_t> WebProcessesOf(pid_t parent) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = ReadFile(entry.path().string() + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid != parent || state == 'Z') continue;
        std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe.filename() == "WebKitWebProcess") found.push_back(pid_t(std::stol(name)));
    }
    return found;
}

// A child process.
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&& o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = 0; }
    Child& operator=(Child&& o) noexcept {
        std::swap(pid_, o.pid_);
        std::swap(status_, o.status_);
        return *this;
    }
    ~Child() { stop(); }

    pid_t pid() const { return pid_; }
    // Whether it still runs (reaps it when it has ended).
    bool running() {
        if (pid_ <= 0 || status_) return false;
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) status_ = status;
        return r == 0;
    }
    // Waits for the end (running the main loop meanwhile); the exit status, none when it did not end.
    std::optional<int> wait(double seconds = 30) {
        Pump([this] { return !running(); }, seconds);
        if (!status_) return std::nullopt;
        return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
    }
    // Ends it (SIGTERM, then SIGKILL) and reaps it.
    void stop() {
        if (!running()) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (running()) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = status;
        }
    }

private:
    pid_t pid_ = 0;
    std::optional<int> status_;
};

struct SpawnOptions {
    std::map<std::string, std::string> env;  // added to (or replacing in) the test's environment
    std::vector<std::string> unset;          // taken out of it
    std::string cwd;                         // "" for the test's
    std::string output;                      // file for standard output and error; "" for /dev/null
};

inline Child Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {}) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : options.env) env[k] = v;
    for (const auto& k : options.unset) env.erase(k);
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (auto& a : argvCopy) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = options.output.empty() ? "/dev/null" : options.output;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return Child(rc == 0 ? pid : 0);
}

// Runs a command to its end, running the main loop meanwhile; its exit status (-1: did not end).
inline int RunCommand(const std::vector<std::string>& argv, const SpawnOptions& options = {}, double seconds = 30) {
    Child child = Spawn(argv, options);
    if (child.pid() <= 0) return -1;
    auto status = child.wait(seconds);
    return status ? *status : -1;
}

// Runs a command and answers its standard output and error.
inline std::string Output(const std::vector<std::string>& argv, double seconds = 30) {
    std::string folder = TempFolder("output");
    SpawnOptions options;
    options.output = folder + "/out";
    RunCommand(argv, options, seconds);
    std::string text = ReadFile(options.output);
    std::filesystem::remove_all(folder);
    return text;
}

}  // namespace folvane::desktop_test
