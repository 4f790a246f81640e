// The built program run as a user runs it, in the test desktop, with a home folder of its own:
// its settings file, its log, the reference site on loopback, and what it shows on the desktop.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Before the X11 headers, whose macros (Success) clash with its names.
#include "tests/support/LoopbackServer.h"

#include "platform/Platform.h"
#include "platform/common/CurlHttp.h"
#include "tests/linux/support/Accessible.h"
#include "tests/linux/support/Support.h"
#include "tests/linux/support/X11Client.h"

namespace folvane::desktop_test {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!InTestDesktop()) GTEST_SKIP() << "needs the test desktop (scripts/test-desktop.sh)";
        home = TempFolder("folvane-e2e");
        for (const char* d : {"config", "state", "cache", "data", "Documents"})
            std::filesystem::create_directories(home + "/" + d);
        ClearRecords();
    }

    void TearDown() override {
        for (auto& p : programs) p.stop();
        site.stop();
        // A server the program started outlives it on purpose; the test ends it.
        for (const auto& line : ReadLines(home + "/uvicorn-started")) {
            pid_t pid = pid_t(std::stol(line));
            if (pid > 0) ::kill(pid, SIGTERM);
        }
        RemoveFolder(home);
    }

    std::string settingsPath() const { return home + "/config/com.kestrin.folvanelibrary/defaults.json"; }
    std::string logPath() const { return home + "/state/Folvane Library.log"; }
    // The settings file. A site on this machine that is down makes the program start the
    // project's server on port 8000, which outlives it: unless a test names a project, the
    // program's is a folder of the home that holds none, so no test leaves the reference site
    // running on the machine's port 8000 for the tests after it.
    void writeSettings(const Json& values) {
        Json all = values;
        if (!all.contains("ProjectDir")) all["ProjectDir"] = home + "/no project";
        WriteFile(settingsPath(), all.dump());
    }

    std::map<std::string, std::string> programEnvironment() const {
        return {{"HOME", home},
                {"XDG_CONFIG_HOME", home + "/config"},
                {"XDG_STATE_HOME", home + "/state"},
                {"XDG_CACHE_HOME", home + "/cache"},
                {"XDG_DATA_HOME", home + "/data"},
                {"XDG_DOCUMENTS_DIR", home + "/Documents"},
                {"FOLVANE_SITE_DATA", home + "/site-data"}};
    }

    // Starts the program with these words after its name; the output goes to a file of the home.
    Child& start(const std::vector<std::string>& words = {}, std::map<std::string, std::string> env = {},
                 const std::string& cwd = "", const std::vector<std::string>& unset = {}) {
        std::vector<std::string> argv{FOLVANE_BINARY};
        argv.insert(argv.end(), words.begin(), words.end());
        SpawnOptions options;
        options.env = programEnvironment();
        for (auto& [k, v] : env) options.env[k] = v;
        options.output = home + "/program-" + std::to_string(programs.size()) + ".out";
        options.cwd = cwd;
        options.unset = unset;
        programs.push_back(Spawn(argv, options));
        return programs.back();
    }

    // The log's lines without their time stamps.
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (const auto& line : ReadLines(logPath())) out.push_back(line.size() >= 10 ? line.substr(10) : line);
        return out;
    }
    bool logHas(const std::string& line) const {
        for (const auto& l : log())
            if (l == line) return true;
        return false;
    }
    bool waitForLog(const std::string& line, double seconds = 40) {
        return Pump([&] { return logHas(line); }, seconds);
    }
    std::size_t count(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& l : log()) n += l.rfind(prefix, 0) == 0;
        return n;
    }

    static int freePort() { return testing::FreePort(); }
    static bool answers(int port) {
        HttpRequest request;
        request.url = "http://127.0.0.1:" + std::to_string(port) + "/api/papers";
        request.timeout = 1;
        request.totalTimeout = 1;
        return CurlHttp::perform(request).status == 200;
    }

    static std::string siteFolder() { return std::string(FOLVANE_SOURCE_DIR) + "/examples/site"; }

    // The reference site on loopback, started by the test.
    void startSite(int port) {
        SpawnOptions options;
        options.cwd = siteFolder();
        options.env = {{"FOLVANE_SITE_DATA", home + "/site-data"}};
        options.output = home + "/site.out";
        site = Spawn(
            {siteFolder() + "/.venv/bin/uvicorn", "main:app", "--host", "127.0.0.1", "--port", std::to_string(port)},
            options);
        ASSERT_TRUE(Pump([&] { return answers(port); }, 30)) << ReadFile(options.output);
    }

    // The reference site on a port of its own, and the program pointed at it; its address.
    std::string useSite() {
        int port = freePort();
        startSite(port);
        siteBase = "http://127.0.0.1:" + std::to_string(port);
        writeSettings({{"AppURL", siteBase}});
        return siteBase;
    }

    // What the site of useSite() lists now: {id: paper}.
    std::map<std::string, Json> papers() const {
        HttpRequest request;
        request.url = siteBase + "/api/papers";
        request.timeout = 10;
        Json list = Json::parse(CurlHttp::perform(request).body, nullptr, false);
        std::map<std::string, Json> byId;
        if (list.is_array())
            for (const Json& p : list) byId[p.value("id", "")] = p;
        return byId;
    }

    // A server project for the program to start: its ".venv/bin/uvicorn" notes its process in
    // "uvicorn-started" of the home and runs the reference site.
    std::string makeServerProject() {
        const std::string project = home + "/project";
        const std::string launcher = project + "/.venv/bin/uvicorn";
        WriteFile(launcher, "#!/bin/sh\necho $$ >> '" + home + "/uvicorn-started'\nexec '" + siteFolder() +
                                "/.venv/bin/uvicorn' --app-dir '" + siteFolder() + "' \"$@\"\n");
        std::filesystem::permissions(launcher, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
        return project;
    }

    // A fake claude at the first place the program looks: a shell script with this body.
    void installClaude(const std::string& body) {
        const std::string path = home + "/.local/bin/claude";
        WriteFile(path, "#!/bin/sh\n" + body);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    }

    // The processes of the program run with this test's home whose words after the program's name
    // the predicate accepts.
    std::vector<int> programProcesses(const std::function<bool(const std::vector<std::string>&)>& accept) const {
        std::vector<int> out;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string cmdline = ReadFile(entry.path().string() + "/cmdline");
            const std::string environ = ReadFile(entry.path().string() + "/environ");
            const std::string program = std::string(FOLVANE_BINARY) + '\0';
            if (cmdline.rfind(program, 0) != 0 || environ.find("HOME=" + home + '\0') == std::string::npos) continue;
            std::vector<std::string> words;
            std::istringstream rest(cmdline.substr(program.size()));
            for (std::string word; std::getline(rest, word, '\0');) words.push_back(word);
            if (accept(words)) out.push_back(std::stoi(name));
        }
        return out;
    }

    // The program's windows that the window manager shows now.
    std::vector<::Window> windowsOf(const Child& program) { return x.windowsOf(program.pid()); }
    bool waitForWindows(const Child& program, std::size_t n, double seconds = 20) {
        return Pump([&] { return windowsOf(program).size() == n; }, seconds);
    }

    std::string home;
    std::deque<Child> programs;  // references stay valid as more are started
    Child site;
    std::string siteBase;  // set by useSite()
    X11Client x;
};

// The start banner: version, build (date and revision), compile date and time, site.
inline bool IsBanner(const std::string& line, const std::string& site) {
    static const std::regex form(
        R"(=== Folvane Library 1\.0 \(\d{12}-[0-9a-f]{7}\) started, built [A-Z][a-z]{2} [ 1-3]\d \d{4} )"
        R"(\d\d:\d\d:\d\d, site (.*) ===)");
    std::smatch m;
    return std::regex_match(line, m, form) && m[1] == site;
}

}  // namespace folvane::desktop_test
