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

extern char** environ;

namespace folvane {

struct ChildProcess::State {
    pid_t pid = -1;
    std::mutex mutex;
    bool reaped = false;  // guarded by mutex: after this, the process id may belong to another process
    int inputFd = -1;     // guarded by mutex
    std::string standardError;  // written by the error thread only, read after joining it

    ~State() {
        if (inputFd >= 0) ::close(inputFd);
    }
};

namespace {

// A pipe whose two ends are close-on-exec and never one of the standard descriptors, so that
// mapping them onto 0, 1 and 2 in the child can never overwrite one another.
bool makePipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        if (fds[i] > 2) continue;
        int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
        ::close(fds[i]);
        fds[i] = moved;
    }
    if (fds[0] < 0 || fds[1] < 0) {
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) ::close(fds[i]);
        return false;
    }
    return true;
}

void closeAll(std::initializer_list<int> fds) {
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
}

// A write to a pipe whose reader is gone must fail with EPIPE, never end the program.
void ignoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

template <class Sink>
void readToEnd(int fd, Sink&& sink) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sink(std::string_view(buffer, std::size_t(n)));
    }
    ::close(fd);
}

int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
    return waitStatus;
}

// Starts the process with the file actions (which this takes over and frees) after the words every
// child gets: the working folder, nothing open past the standard descriptors, every signal
// unblocked and the ones we change at their defaults. Answers 0 or the spawn's error number.
int spawnChild(pid_t& pid, const ChildProcess::Options& options, posix_spawn_file_actions_t& actions,
               short flags) {
    if (!options.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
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
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (!makePipe(in) || !makePipe(out) || !makePipe(err)) {
        Failure failure(std::strerror(errno));
        closeAll({in[0], in[1], out[0], out[1], err[0], err[1]});
        return failure;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    int rc = spawnChild(pid, options, actions, 0);
    closeAll({in[0], out[1], err[1]});
    if (rc != 0) {
        closeAll({in[1], out[0], err[0]});
        return Failure(std::strerror(rc));
    }

    auto state = std::make_shared<State>();
    state->pid = pid;
    state->inputFd = in[1];

    std::thread errorReader([state, fd = err[0]] {
        readToEnd(fd, [&](std::string_view bytes) { state->standardError.append(bytes); });
    });
    std::thread([state, fd = out[0], onOutput = std::move(onOutput), onExit = std::move(onExit),
                 errorReader = std::move(errorReader)]() mutable {
        readToEnd(fd, [&](std::string_view bytes) {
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
    int fd;
    {
        std::lock_guard lock(state_->mutex);
        fd = state_->inputFd;
        state_->inputFd = -1;  // this call owns the write end now and closes it
    }
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EPIPE: the process closed its input or ended
        done += std::size_t(n);
    }
    ::close(fd);
}

void ChildProcess::terminate() {
    std::lock_guard lock(state_->mutex);
    if (!state_->reaped) ::kill(state_->pid, SIGTERM);
}

}  // namespace folvane
