// The reference site and the built program started as a user starts them, with a home folder of
// the benchmark's own, for the benchmarks that drive the real program in the test desktop.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

// Before the X11 headers, whose macros (None, Success) clash with their names.
#include "platform/common/CurlHttp.h"
#include "tests/support/LoopbackServer.h"

#include "tests/linux/support/Support.h"

namespace folvane::bench {

using desktop_test::Child;

inline bool SiteAnswers(const std::string& base) {
    folvane::HttpRequest request;
    request.url = base + "/api/papers";
    request.timeout = 1;
    request.totalTimeout = 1;
    return folvane::CurlHttp::perform(request).status == 200;
}

// The reference site on a free loopback port, the program's settings pointed at it; its address,
// "" when it did not come up (its output is in home/site.out). With a stamp file it is the site of
// bench/stamped_site.py, whose page also stamps the time it is shown (--page-stamps).
inline std::string StartSite(const std::string& home, Child& server, const std::string& stamps = "") {
    const std::string site = std::string(FOLVANE_SOURCE_DIR) + "/examples/site";
    const int port = folvane::testing::FreePort();
    desktop_test::SpawnOptions options;
    options.cwd = site;
    options.env = {{"FOLVANE_SITE_DATA", home + "/site-data"}};
    options.output = home + "/site.out";
    if (stamps.empty())
        server = desktop_test::Spawn(
            {site + "/.venv/bin/uvicorn", "main:app", "--host", "127.0.0.1", "--port", std::to_string(port)}, options);
    else
        server =
            desktop_test::Spawn({site + "/.venv/bin/python", std::string(FOLVANE_SOURCE_DIR) + "/bench/stamped_site.py",
                                 site, std::to_string(port), stamps, "--page-stamps"},
                                options);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    desktop_test::WriteFile(home + "/config/com.kestrin.folvanelibrary/defaults.json",
                            "{\"AppURL\": \"" + base + "\"}");
    return desktop_test::Pump([&] { return SiteAnswers(base); }, 30) ? base : "";
}

// Whether this runs in the test desktop; says how to run it when it does not.
inline bool InTestDesktop(const char* self) {
    if (!desktop_test::Env("DISPLAY").empty() && !desktop_test::Env("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
    std::fprintf(stderr, "run it in the test desktop: scripts/test-desktop.sh %s\n", self);
    return false;
}

// A home folder of the benchmark's own, with the folders the program's environment names.
inline std::string MakeHome(const std::string& prefix) {
    const std::string home = desktop_test::TempFolder(prefix);
    for (const char* d : {"config", "state", "cache", "data", "Documents"})
        std::filesystem::create_directories(home + "/" + d);
    return home;
}

// The environment the program gets: the home folder's XDG folders.
inline std::map<std::string, std::string> ProgramEnvironment(const std::string& home) {
    return {{"HOME", home},
            {"XDG_CONFIG_HOME", home + "/config"},
            {"XDG_STATE_HOME", home + "/state"},
            {"XDG_CACHE_HOME", home + "/cache"},
            {"XDG_DATA_HOME", home + "/data"},
            {"XDG_DOCUMENTS_DIR", home + "/Documents"}};
}

// The program with the home folder's XDG folders and its own settings for its web views (none of
// the switches the test desktop sets for its tests); its output in home/program.out.
inline Child StartProgram(const std::string& home) {
    desktop_test::SpawnOptions options;
    options.env = ProgramEnvironment(home);
    options.unset = {"WEBKIT_DISABLE_COMPOSITING_MODE"};
    options.output = home + "/program.out";
    return desktop_test::Spawn({FOLVANE_BINARY}, options);
}

}  // namespace folvane::bench
