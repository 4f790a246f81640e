#include "app/LocalServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "app/AppSettings.h"
#include "base/Log.h"
#include "base/Url.h"
#include "platform/common/ChildProcess.h"

namespace folvane {

namespace {
constexpr double kProbeTimeout = 1.0;
constexpr double kProbeWait = 1.5;
constexpr double kPause = 0.25;
constexpr int kProbes = 20;

// Starts "/bin/sh -c command" in its own session, its output into the descriptor, and does not
// wait for it (ChildProcess reaps it).
void startDetachedShell(const std::string& command, int output) {
    ChildProcess::Options shell;
    shell.executable = "/bin/sh";
    shell.arguments = {"-c", command};
    (void)ChildProcess::startDetached(shell, output);  // a shell that cannot start shows as a server that never answers
}

// The file at the path, opened for writing without following a link and emptied, when it is a
// regular file of ours with no other name (or was made now); why not otherwise.
Result<UniqueFd> openOwnFile(const std::string& path) {
    // Non-blocking, so that a FIFO planted there cannot hold the open.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (!fd) return Failure(errno == ELOOP ? "is a link" : std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Failure(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Failure("is not a regular file");
    if (st.st_uid != ::geteuid()) return Failure("belongs to another user");
    if (st.st_nlink != 1) return Failure("has another name too");
    if (::ftruncate(fd.get(), 0) != 0) return Failure(std::strerror(errno));
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) return Failure(std::strerror(errno));
    return fd;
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
    return "cd " + ShellQuote(projectFolder) + " && nohup .venv/bin/uvicorn main:app --port 8000 &";
}

ServerOutput OpenServerOutput(const std::string& path, const std::string& fallbackFolder) {
    ServerOutput out;
    out.path = path;
    auto opened = openOwnFile(path);
    if (!opened) {
        out.refused = opened.error();
        out.path = fallbackFolder + "/paper_library.log";
        opened = openOwnFile(out.path);
    }
    if (opened) out.fd = std::move(opened).value();
    return out;
}

bool ServerIsUp(Platform& p) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable done;
        bool arrived = false;
        long status = 0;
    };
    auto answer = std::make_shared<Answer>();
    HttpRequest request;
    request.url = SiteBaseURL(p.settings) + "/api/papers";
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

void EnsureServer(Platform& p, const std::string& outputPath) {
    if (!IsLoopbackHost(UrlHost(SiteBaseURL(p.settings)))) return;
    if (ServerIsUp(p)) return;
    // Without a project folder (an installed program the user has not given one) there is nothing
    // to start, as with a folder that is missing; "cd ''" would stay in the working folder.
    if (const std::string project = ProjectDirectory(p.settings, p.folders.bundle); !project.empty()) {
        ServerOutput output = OpenServerOutput(outputPath, p.folders.logs);
        if (output.refused && output.fd)
            SparLog("server: %@ %@ — the server's output goes to %@", outputPath, *output.refused, output.path);
        else if (output.refused)
            SparLog("server: %@ %@ and %@ cannot be written — the server's output goes to the program's own",
                    outputPath, *output.refused, output.path);
        startDetachedShell(ServerStartCommand(project), output.fd.get());
        output.fd.reset();
    }
    for (int i = 0; i < kProbes; ++i) {
        p.clock.sleep(kPause);
        if (ServerIsUp(p)) return;
    }
}

LocalServer::~LocalServer() = default;

void LocalServer::ensure(Platform& p, Task done) {
    if (!IsLoopbackHost(UrlHost(SiteBaseURL(p.settings)))) {
        if (done) done();
        return;
    }
    waiting_->push_back(std::move(done));
    if (waiting_->size() > 1) return;  // the check that runs now answers this call too
    if (!gate_.gate) gate_.gate = std::make_shared<MainGate>(p.main);
    p.background.async([&p, gate = gate_.gate, waiting = waiting_, outputPath = outputPath] {
        EnsureServer(p, outputPath);
        gate->async([waiting] {
            std::vector<Task> callers = std::move(*waiting);
            waiting->clear();
            for (Task& caller : callers)
                if (caller) caller();
        });
    });
}

}  // namespace folvane
