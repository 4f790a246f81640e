// The reference site and the built program started as a user starts them, with a home folder of
// the benchmark's own, for the benchmarks that drive the real program in the test desktop.
#pragma once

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
// "" when it did not come up (its output is in home/site.out).
inline std::string StartSite(const std::string& home, Child& server) {
    const std::string site = std::string(FOLVANE_SOURCE_DIR) + "/examples/site";
    const int port = folvane::testing::FreePort();
    desktop_test::SpawnOptions options;
    options.cwd = site;
    options.env = {{"FOLVANE_SITE_DATA", home + "/site-data"}};
    options.output = home + "/site.out";
    server = desktop_test::Spawn(
        {site + "/.venv/bin/uvicorn", "main:app", "--host", "127.0.0.1", "--port", std::to_string(port)}, options);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    desktop_test::WriteFile(home + "/config/com.kestrin.folvanelibrary/defaults.json",
                            "{\"AppURL\": \"" + base + "\"}");
    return desktop_test::Pump([&] { return SiteAnswers(base); }, 30) ? base : "";
}

// The program with the home folder's XDG folders; its output in home/program.out.
inline Child StartProgram(const std::string& home) {
    desktop_test::SpawnOptions options;
    options.env = {{"HOME", home},
                   {"XDG_CONFIG_HOME", home + "/config"},
                   {"XDG_STATE_HOME", home + "/state"},
                   {"XDG_CACHE_HOME", home + "/cache"},
                   {"XDG_DATA_HOME", home + "/data"},
                   {"XDG_DOCUMENTS_DIR", home + "/Documents"}};
    options.output = home + "/program.out";
    return desktop_test::Spawn({FOLVANE_BINARY}, options);
}

}  // namespace folvane::bench
