#include "platform/common/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/UniqueFd.h"

extern char** environ;

namespace folvane {

struct ChildProcess::State {
    pid_t pid = -1;
    std::mutex mutex;
    bool reaped = false;        // guarded by mutex: after this, the process id may belong to another process
    UniqueFd inputFd;           // guarded by mutex
    std::string standardError;  // written by the error thread only, read after joining it
};

namespace {

struct Pipe {
    UniqueFd read, write;
};

// A pipe whose two ends are close-on-exec and never one of the standard descriptors, so that
// mapping them onto 0, 1 and 2 in the child can never overwrite one another. False, with errno
// set and nothing held, when it cannot be made.
bool makePipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
    for (UniqueFd* end : {&pipe.read, &pipe.write})
        if (end->get() <= 2) end->reset(::fcntl(end->get(), F_DUPFD_CLOEXEC, 3));
    if (!pipe.read || !pipe.write) {
        pipe.read.reset();
        pipe.write.reset();
        return false;
    }
    return true;
}

// A write to a pipe whose reader is gone must fail with EPIPE, never end the program.
void ignoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Reads the descriptor to its end, then closes it.
template <class Sink>
void readToEnd(UniqueFd fd, Sink&& sink) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sink(std::string_view(buffer, std::size_t(n)));
    }
}

int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
    return waitStatus;
}

// Starts the process with the file actions (which this takes over and frees) after the words every
// child gets: the working folder, nothing open past the standard descriptors, every signal
// unblocked and the ones we change at their defaults. Answers 0 or the spawn's error number.
int spawnChild(pid_t& pid, const ChildProcess::Options& options, posix_spawn_file_actions_t& actions, short flags) {
    if (!options.workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    // Whatever else we hold open (sockets, the web engine's descriptors) stays ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, short(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

    std::vector<std::string> words{options.executable};
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = options.environment ? *options.environment : ChildProcess::currentEnvironment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int rc = ::posix_spawn(&pid, options.executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc;
}

}  // namespace

std::vector<std::string> ChildProcess::currentEnvironment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

Result<std::shared_ptr<ChildProcess>> ChildProcess::launch(const Options& options, OutputHandler onOutput,
                                                           ExitHandler onExit) {
    ignoreBrokenPipes();
    Pipe in, out, err;
    if (!makePipe(in) || !makePipe(out) || !makePipe(err)) return Failure(std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
    pid_t pid = -1;
    int rc = spawnChild(pid, options, actions, 0);
    // The child's ends are the child's alone now.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    if (rc != 0) return Failure(std::strerror(rc));

    auto state = std::make_shared<State>();
    state->pid = pid;
    state->inputFd = std::move(in.write);

    std::thread errorReader([state, fd = std::move(err.read)]() mutable {
        readToEnd(std::move(fd), [&](std::string_view bytes) { state->standardError.append(bytes); });
    });
    std::thread([state, fd = std::move(out.read), onOutput = std::move(onOutput), onExit = std::move(onExit),
                 errorReader = std::move(errorReader)]() mutable {
        readToEnd(std::move(fd), [&](std::string_view bytes) {
            if (onOutput) onOutput(bytes);
        });
        errorReader.join();
        // Wait without reaping first, so that terminate() never signals a reused process id.
        siginfo_t info{};
        while (::waitid(P_PID, id_t(state->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
        int waitStatus = 0;
        {
            std::lock_guard lock(state->mutex);
            while (::waitpid(state->pid, &waitStatus, 0) < 0 && errno == EINTR) {}
            state->reaped = true;
        }
        if (onExit) onExit(statusOf(waitStatus), std::move(state->standardError));
    }).detach();

    return std::shared_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

Done ChildProcess::startDetached(const Options& options, int output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, 1);
        posix_spawn_file_actions_adddup2(&actions, output, 2);
    }
    pid_t pid = -1;
    int rc = spawnChild(pid, options, actions, POSIX_SPAWN_SETSID);
    if (rc != 0) return Failure(std::strerror(rc));
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }).detach();
    return Done();
}

Result<ChildProcess::Finished> ChildProcess::run(const Options& options) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        Finished result;
    };
    auto shared = std::make_shared<Shared>();
    auto launched = launch(
        options, [shared](std::string_view bytes) { shared->result.output.append(bytes); },
        [shared](int status, std::string standardError) {
            std::lock_guard lock(shared->mutex);
            shared->result.status = status;
            shared->result.error = std::move(standardError);
            shared->done = true;
            shared->ended.notify_all();
        });
    if (!launched) return Failure(launched.error());
    launched.value()->writeInputAndClose("");
    std::unique_lock lock(shared->mutex);
    shared->ended.wait(lock, [&] { return shared->done; });
    return shared->result;
}

ChildProcess::~ChildProcess() = default;

int ChildProcess::pid() const { return state_->pid; }

void ChildProcess::writeInputAndClose(std::string_view bytes) {
    UniqueFd fd;
    {
        std::lock_guard lock(state_->mutex);
        fd = std::move(state_->inputFd);  // this call owns the write end now and closes it
    }
    if (!fd) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EPIPE: the process closed its input or ended
        done += std::size_t(n);
    }
}

void ChildProcess::terminate() {
    std::lock_guard lock(state_->mutex);
    if (!state_->reaped) ::kill(state_->pid, SIGTERM);
}

}  // namespace folvane
