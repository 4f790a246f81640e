#include "app/LocalServer.h"

#include <condition_variable>
#include <mutex>

#include "app/AppSettings.h"
#include "app/Url.h"
#include "platform/common/ChildProcess.h"

namespace folvane {

namespace {
constexpr double kProbeTimeout = 1.0;
constexpr double kProbeWait = 1.5;
constexpr double kPause = 0.25;
constexpr int kProbes = 20;

// Starts "/bin/sh -c command" in its own session and does not wait for it (ChildProcess reaps it).
void startDetachedShell(const std::string& command) {
    ChildProcess::Options shell;
    shell.executable = "/bin/sh";
    shell.arguments = {"-c", command};
    std::string ignored;
    ChildProcess::startDetached(shell, ignored);
}
}  // namespace

std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    out += "'";
    return out;
}

std::string ServerStartCommand(const std::string& projectFolder) {
    return "cd " + ShellQuote(projectFolder) +
           " && nohup .venv/bin/uvicorn main:app --port 8000 > /tmp/paper_library.log 2>&1 &";
}

bool ServerIsUp(Platform& p) { return ServerIsUpAt(p, SiteBaseURL(p.settings)); }

bool ServerIsUpAt(Platform& p, const std::string& base) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable done;
        bool arrived = false;
        long status = 0;
    };
    auto answer = std::make_shared<Answer>();
    HttpRequest request;
    request.url = base + "/api/papers";
    request.timeout = kProbeTimeout;
    request.totalTimeout = kProbeTimeout;
    p.http.start(request, [answer](HttpResponse response) {
        std::lock_guard lock(answer->mutex);
        answer->arrived = true;
        answer->status = response.error ? 0 : response.status;
        answer->done.notify_all();
    });
    std::unique_lock lock(answer->mutex);
    answer->done.wait_for(lock, std::chrono::duration<double>(kProbeWait), [&] { return answer->arrived; });
    return answer->arrived && answer->status == 200;
}

void EnsureServer(Platform& p) { EnsureServerAt(p, SiteBaseURL(p.settings), ProjectDirectory(p.settings)); }

void EnsureServerAt(Platform& p, const std::string& base, const std::string& projectFolder) {
    if (!IsLoopbackHost(UrlHost(base))) return;
    if (ServerIsUpAt(p, base)) return;
    startDetachedShell(ServerStartCommand(projectFolder));
    for (int i = 0; i < kProbes; ++i) {
        p.clock.sleep(kPause);
        if (ServerIsUpAt(p, base)) return;
    }
}

}  // namespace folvane
