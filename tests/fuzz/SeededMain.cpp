// The fuzz harness's own driver, for builds without libFuzzer: inputs of random bytes from a
// seeded generator, until a given number of messages was posted. Input k of seed s is always the
// same bytes, so a finding is replayed with --seed s --from k. Files named on the command line
// are replayed instead (a libFuzzer crash file, a saved failure).
//
// Each input runs in a child process of its own, so that nothing one input leaves in the
// process's memory adds up over the run. ThreadSanitizer keeps every distinct allocation stack
// for the life of the process, whole: copying a value nested 3000 levels deep allocates at 3000
// depths, each stack some 20,000 frames long and new for every such value, hundreds of megabytes
// for one input; in one process the run's memory grew by gigabytes a minute.
//
//   bridge_fuzz [--messages N] [--seed S] [--from K] [--size BYTES] [FILE...]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/BridgeFuzz.h"

namespace {

std::vector<std::uint8_t> current;  // the input being run, saved when the run dies on it
const char* const kSaved = "bridge-fuzz-failure.bin";
const unsigned kInputSeconds = 120;

void saveCurrent() {
    int fd = ::open(kSaved, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        if (::write(fd, current.data(), current.size()) < 0) {}
        ::close(fd);
    }
    const char note[] = "bridge fuzz: the input that failed is in bridge-fuzz-failure.bin\n";
    if (::write(2, note, sizeof note - 1) < 0) {}
}

void diedOn(int signal) {
    saveCurrent();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// A run that stops moving is a finding too.
void ranTooLong(int) {
    const char note[] = "bridge fuzz finding: one input ran for two minutes\n";
    if (::write(2, note, sizeof note - 1) < 0) {}
    saveCurrent();
    ::signal(SIGABRT, SIG_DFL);
    ::abort();
}

// Runs the input in `current` in a child process; answers how many messages it posted. A child
// that did not end well ends this process the same way (it saved its input).
std::uint64_t runInChild() {
    int pipe[2];
    if (::pipe(pipe) != 0) std::abort();
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) std::abort();
    if (child == 0) {
        ::close(pipe[0]);
        for (int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(s, diedOn);
        ::signal(SIGALRM, ranTooLong);
        ::alarm(kInputSeconds);
        std::uint64_t posted = folvane::fuzz::RunOneInput(current.data(), current.size());
        if (::write(pipe[1], &posted, sizeof posted) != sizeof posted) std::abort();
        std::exit(0);  // the sanitizers' checks at the exit run too
    }
    ::close(pipe[1]);
    std::uint64_t posted = 0;
    bool told = ::read(pipe[0], &posted, sizeof posted) == sizeof posted;
    ::close(pipe[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (WIFSIGNALED(status)) {
        ::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) std::exit(WEXITSTATUS(status));
    if (!told) std::exit(1);
    return posted;
}

std::vector<std::uint8_t> inputFor(std::uint64_t seed, std::uint64_t k, std::size_t size) {
    std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + k);
    std::vector<std::uint8_t> bytes(1 + random() % size);
    for (auto& b : bytes) b = std::uint8_t(random());
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t messages = 100000, seed = 1, from = 0;
    std::size_t size = 32768;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::strtoull(argv[++i], nullptr, 10) : 0ull; };
        if (a == "--messages") messages = next();
        else if (a == "--seed") seed = next();
        else if (a == "--from") from = next();
        else if (a == "--size") size = std::max<std::size_t>(1, next());
        else files.push_back(a);
    }
    // Each input's home folder is made and removed again: in memory when the machine has a place.
    if (!std::getenv("TMPDIR") && ::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 1);
    ::signal(SIGPIPE, SIG_IGN);

    auto start = std::chrono::steady_clock::now();
    std::uint64_t posted = 0, inputs = 0;
    // Runs the input in `current`, reporting progress every 100,000 messages.
    auto runCurrent = [&] {
        std::uint64_t before = posted;
        posted += runInChild();
        ++inputs;
        if (posted / 100000 != before / 100000) {
            double so_far = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("bridge fuzz: %llu messages in %llu inputs, %.1f s\n", (unsigned long long)posted,
                        (unsigned long long)inputs, so_far);
            std::fflush(stdout);
        }
    };
    if (!files.empty()) {
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            current.assign(std::istreambuf_iterator<char>(in), {});
            runCurrent();
        }
    } else {
        for (std::uint64_t k = from; posted < messages; ++k) {
            current = inputFor(seed, k, size);
            runCurrent();
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("bridge fuzz: %llu messages in %llu inputs (seed %llu from %llu), %.1f s, no finding\n",
                (unsigned long long)posted, (unsigned long long)inputs, (unsigned long long)seed,
                (unsigned long long)from, seconds);
    return 0;
}
