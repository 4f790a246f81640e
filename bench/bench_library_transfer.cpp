// Download and upload of a large PDF on loopback through the store, against the curl command line
// in the same run, with the process's peak memory. Usage: bench_library_transfer [MiB=1024]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "BenchStats.h"
#include "library/PdfStore.h"
#include "platform/sim/SimDesktop.h"
#include "support/LoopbackServer.h"

extern char** environ;

using namespace folvane;
namespace fs = std::filesystem;

namespace {

double runCurl(std::vector<std::string> args) {
    args.insert(args.begin(), "curl");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? bench::SecondsSince(t0) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::atol(argv[1]) : 1024;
    const std::uint64_t size = std::uint64_t(mib) << 20;
    sim::SimDesktop desktop;
    PdfStore store(desktop.platform());
    store.setAccount("bench");

    std::string source = desktop.home() + "/source.pdf";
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
    folvane::testing::LoopbackServer server;
    server.server.Get("/big.pdf", [&](const httplib::Request&, httplib::Response& res) {
        auto in = std::make_shared<std::ifstream>(source, std::ios::binary);
        res.set_content_provider(size, "application/pdf", [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::string buffer(std::min<std::size_t>(length, 1 << 20), '\0');
            in->seekg(std::streamoff(offset));
            in->read(buffer.data(), std::streamsize(buffer.size()));
            sink.write(buffer.data(), std::size_t(in->gcount()));
            return true;
        });
    });
    std::atomic<std::uint64_t> received{0};
    server.server.Put("/up", [&](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
        std::uint64_t n = 0;
        reader([&](const char*, std::size_t len) { n += len; return true; });
        received = n;
        res.status = 200;
    });
    server.start();
    const std::string url = server.base() + "/big.pdf";
    long baseline = bench::PeakKiB();
    std::printf("transfer of %ld MiB on loopback (peak memory before: %ld MiB)\n", mib, baseline / 1024);

    double curlDown = runCurl({"-s", "-o", desktop.home() + "/curl.pdf", url});
    auto t0 = std::chrono::steady_clock::now();
    std::optional<std::string> error;
    bool done = false;
    store.ensureLocal("big", url, "e1", [&](std::optional<std::string>, std::optional<std::string> e) {
        error = e;
        done = true;
    });
    desktop.mainQueue.waitFor([&] { return done; }, 3600);
    double ourDown = bench::SecondsSince(t0);
    long afterDown = bench::PeakKiB();
    if (error) std::printf("  download failed: %s\n", error->c_str());

    received = 0;
    double curlUp = runCurl({"-s", "-o", "/dev/null", "-T", source, server.base() + "/up"});
    done = false;
    bool ok = false;
    t0 = std::chrono::steady_clock::now();
    store.upload("big", server.base() + "/up", [&](bool o, double, std::optional<std::string> e) {
        ok = o;
        error = e;
        done = true;
    });
    desktop.mainQueue.waitFor([&] { return done; }, 3600);
    double ourUp = bench::SecondsSince(t0);
    long afterUp = bench::PeakKiB();
    if (!ok) std::printf("  upload failed: %s\n", error.value_or("").c_str());

    auto rate = [&](double s) { return s > 0 ? double(mib) / s : 0.0; };
    std::printf("  download  store %7.0f MiB/s   curl %7.0f MiB/s   (%.2f x curl's time)\n", rate(ourDown),
                rate(curlDown), curlDown > 0 ? ourDown / curlDown : 0.0);
    std::printf("  upload    store %7.0f MiB/s   curl %7.0f MiB/s   (%.2f x curl's time, %llu bytes arrived)\n",
                rate(ourUp), rate(curlUp), curlUp > 0 ? ourUp / curlUp : 0.0,
                static_cast<unsigned long long>(received.load()));
    std::printf("  peak memory: %ld MiB before, %ld MiB after the download, %ld MiB after the upload\n",
                baseline / 1024, afterDown / 1024, afterUp / 1024);
    std::printf("  %s\n", afterUp - baseline < 64 * 1024 ? "memory stayed flat" : "MEMORY GREW with the file size");
    return 0;
}
