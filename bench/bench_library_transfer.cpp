// Download and upload of a large PDF on loopback through the store, against curl in the same run:
// runs alternate (default 5 each). The floor of a download is curl writing the same file and
// syncing it (the store syncs a download before it becomes the paper); of an upload, curl sending
// the file. The loopback server runs in a process of its own, so its memory is not counted; the
// store's peak memory is this process's high-water mark above its level before the transfers.
//
//   build/bench/bench_library_transfer [MiB=1024] [runs=5]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/BenchStats.h"
#include "library/PdfStore.h"
#include "platform/sim/SimDesktop.h"
#include "support/LoopbackServer.h"

extern char** environ;

using namespace folvane;
namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

bool RunCurl(std::vector<std::string> args) {
    args.insert(args.begin(), "curl");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The server's process: serves the file and takes uploads until it is ended.
[[noreturn]] void Serve(const std::string& source, std::uint64_t size, int ready) {
    folvane::testing::LoopbackServer server;
    server.serveFile("/big.pdf", source, size, "application/pdf");
    server.server.Put("/up",
                      [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
                          reader([&](const char*, std::size_t) { return true; });
                          res.status = 200;
                      });
    server.start();
    int port = server.port();
    if (::write(ready, &port, sizeof port) != sizeof port) std::_Exit(1);
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::uint64_t size = std::uint64_t(mib) << 20;
    const std::string work = fs::temp_directory_path().string() + "/bench-transfer-" + std::to_string(::getpid());
    fs::create_directories(work);
    const std::string source = work + "/source.pdf";
    {
        std::ofstream out(source, std::ios::binary);
        std::string chunk(1 << 20, 'x');
        chunk.replace(0, 9, "%PDF-1.7\n");
        for (long i = 0; i < mib; ++i) {
            if (i == mib - 1) chunk.replace(chunk.size() - 7, 7, "\n%%EOF\n");
            out << chunk;
            if (i == 0) chunk.replace(0, 9, "xxxxxxxxx");
        }
    }
    // The server is forked before this process starts any thread.
    int pipes[2];
    if (::pipe(pipes) != 0) return 1;
    pid_t server = ::fork();
    if (server == 0) Serve(source, size, pipes[1]);
    int port = 0;
    if (::read(pipes[0], &port, sizeof port) != sizeof port) return 1;
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    sim::SimDesktop desktop;
    PdfStore store(desktop.platform());
    store.setAccount("bench");
    const long before = PeakKiB();
    bench::Figures curlDown, storeDown, downRatio, curlUp, storeUp, upRatio;
    bool ok = true;
    bench::Alternate(
        runs,
        [&](int i) {
            const std::string target = work + "/curl.pdf";
            auto t0 = std::chrono::steady_clock::now();
            bool fine = RunCurl({"-s", "-o", target, base + "/big.pdf"});
            int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
            fine = fine && fd >= 0 && ::fdatasync(fd) == 0;
            if (fd >= 0) ::close(fd);
            curlDown.add(Seconds(t0));
            t0 = std::chrono::steady_clock::now();
            fine = RunCurl({"-s", "-o", "/dev/null", "-T", source, base + "/up"}) && fine;
            curlUp.add(Seconds(t0));
            fs::remove(target);
            if (!fine) std::fprintf(stderr, "run %d: curl failed\n", i), ok = false;
        },
        [&](int i) {
            std::optional<std::string> error;
            bool done = false;
            // A new etag each run: the paper is downloaded again over the old copy.
            auto t0 = std::chrono::steady_clock::now();
            store.ensureLocal("big", base + "/big.pdf", "e" + std::to_string(i), [&](Result<std::string> path) {
                if (!path) error = path.error();
                done = true;
            });
            desktop.mainQueue.waitFor([&] { return done; }, 3600);
            storeDown.add(Seconds(t0));
            desktop.mainQueue.advance(3);  // the paper leaves busy
            bool sent = false;
            done = false;
            t0 = std::chrono::steady_clock::now();
            store.upload("big", base + "/up", [&](bool o, double, std::optional<std::string> e) {
                sent = o;
                if (!o) error = e;
                done = true;
            });
            desktop.mainQueue.waitFor([&] { return done; }, 3600);
            storeUp.add(Seconds(t0));
            if (error || !sent)
                std::fprintf(stderr, "run %d: %s\n", i, error.value_or("upload failed").c_str()), ok = false;
            downRatio.add(curlDown.values.back() / storeDown.values.back());
            upRatio.add(curlUp.values.back() / storeUp.values.back());
        });
    const long peak = PeakKiB();
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    fs::remove_all(work);

    auto rate = [&](const bench::Figures& seconds) {
        bench::Figures r;
        for (double s : seconds.values) r.add(double(mib) / s);
        return r.text("%.0f");
    };
    std::printf("transfer of %ld MiB on loopback, %d alternating runs (MiB/s)\n", mib, runs);
    std::printf("  download  store %s   curl + sync %s   store speed / curl's %s\n", rate(storeDown).c_str(),
                rate(curlDown).c_str(), downRatio.text("%.2f").c_str());
    std::printf("  upload    store %s   curl        %s   store speed / curl's %s\n", rate(storeUp).c_str(),
                rate(curlUp).c_str(), upRatio.text("%.2f").c_str());
    std::printf("  the store's peak memory above its start: %.1f MiB\n", double(peak - before) / 1024);
    std::printf("  (median (lowest–highest))\n");
    return ok ? 0 : 1;
}
