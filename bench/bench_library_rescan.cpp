// The rescan of an account folder of many papers, against the floor of what it must read: a stat
// of each file and 5 + 2048 bytes of it. Usage: bench_library_rescan [papers=10000]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "library/PdfStore.h"
#include "platform/sim/SimDesktop.h"

using namespace folvane;
namespace fs = std::filesystem;

namespace {

template <class F>
double bestOf(int runs, F&& f) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int papers = argc > 1 ? std::atoi(argv[1]) : 10000;
    sim::SimDesktop desktop;
    PdfStore store(desktop.platform());
    store.setAccount("bench");
    const std::string body = "%PDF-1.7\n" + std::string(20000, 'x') + "\n%%EOF\n";
    std::vector<std::string> paths;
    for (int i = 0; i < papers; ++i) {
        std::string path = *store.pathFor("paper/" + std::to_string(i));
        std::ofstream(path, std::ios::binary) << body;
        store.markSynced(path, "paper/" + std::to_string(i), "e", MTime(path) + (i % 10 == 0 ? -10 : 0));
        paths.push_back(path);
    }
    std::size_t reported = 0;
    store.onChange = [&](const std::string&, double, std::int64_t) { ++reported; };

    double rescan = bestOf(5, [&] { store.rescan(); });
    volatile std::size_t sink = 0;
    double floor = bestOf(5, [&] {
        char buffer[2048 + 5];
        for (const auto& path : paths) {
            struct stat st{};
            ::stat(path.c_str(), &st);
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t a = ::pread(fd, buffer, 5, 0);
            ssize_t b = ::pread(fd, buffer + 5, 2048, st.st_size > 2048 ? st.st_size - 2048 : 0);
            ::close(fd);
            sink = sink + std::size_t(a + b);
        }
    });
    std::printf("rescan of %d papers (%zu reported per scan)\n", papers, reported / 5);
    std::printf("  rescan          %8.1f ms  (%.1f us per paper)\n", rescan * 1e3, rescan * 1e6 / papers);
    std::printf("  floor           %8.1f ms  (stat + 5 + 2048 bytes of each PDF)\n", floor * 1e3);
    std::printf("  rescan / floor  %8.2f x\n", rescan / floor);
    return 0;
}
