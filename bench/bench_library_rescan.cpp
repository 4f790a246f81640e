// The rescan of an account folder of many papers (one in ten edited since its sync), against the
// floor of what it must read: a stat of each file and 5 + 2048 bytes of it. Runs alternate with
// the floor; medians with their spread. Usage: bench_library_rescan [papers=10000] [runs=7]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/BenchStats.h"
#include "library/PdfStore.h"
#include "platform/sim/SimDesktop.h"

using namespace folvane;
namespace fs = std::filesystem;

namespace {

template <class F>
double Timed(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    int papers = argc > 1 ? std::atoi(argv[1]) : 10000;
    int runs = argc > 2 ? std::atoi(argv[2]) : 7;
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

    volatile std::size_t sink = 0;
    auto floorPass = [&] {
        char buffer[2048 + 5];
        for (const auto& path : paths) {
            struct stat st {};
            ::stat(path.c_str(), &st);
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t a = ::pread(fd, buffer, 5, 0);
            ssize_t b = ::pread(fd, buffer + 5, 2048, st.st_size > 2048 ? st.st_size - 2048 : 0);
            ::close(fd);
            sink = sink + std::size_t(a + b);
        }
    };
    store.rescan();  // both start from warm caches
    floorPass();
    bench::Figures rescan, floor, ratio;
    bench::Alternate(
        runs, [&](int) { rescan.add(Timed([&] { store.rescan(); }) * 1e3); },
        [&](int) {
            floor.add(Timed(floorPass) * 1e3);
            ratio.add(rescan.values.back() / floor.values.back());
        });
    std::printf("rescan of %d papers (%zu reported per scan), %d alternating runs\n", papers,
                reported / std::size_t(runs + 1), runs);
    std::printf("  rescan          %s ms\n", rescan.text("%.1f").c_str());
    std::printf("  floor           %s ms  (stat + 5 + 2048 bytes of each PDF)\n", floor.text("%.1f").c_str());
    std::printf("  rescan / floor  %s x\n", ratio.text("%.2f").c_str());
    std::printf("  (median (lowest–highest))\n");
    return 0;
}
