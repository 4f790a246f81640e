// The self-update of a large bundle on loopback, as the page asks for it ("updateApp": download,
// unpack, signature check, install), against the floor of the same work by the command-line tools
// in the same run (curl -o, unzip, sha256sum of every file), alternating, with the process's peak
// memory. Usage: bench_update [MiB=256] [runs=5]
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "BenchStats.h"
#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "platform/sim/SimDesktop.h"
#include "support/LoopbackServer.h"
#include "support/UpdateFixture.h"

extern char** environ;

using namespace folvane;
namespace fs = std::filesystem;

namespace {

bool shell(const std::string& script) {
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main(int argc, char** argv) {
    const long mib = argc > 1 ? std::atol(argv[1]) : 256;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    sim::SimDesktop desktop;
    RegisterDefaults(desktop.settings);
    desktop.settings.setString(settings::AppURL, "https://papers.example.org");
    folvane::testing::SigningKeys keys;
    const std::string script = "#!/bin/sh\nexit 0\n";

    // The new build: a program and a large data file that does not compress.
    const std::string staged = desktop.home() + "/staging/Folvane Library.app";
    {
        fs::create_directories(staged + "/share");
        std::ofstream out(staged + "/share/data.bin", std::ios::binary);
        std::mt19937_64 random(1);
        std::vector<std::uint64_t> chunk(1 << 17);
        for (long i = 0; i < mib; ++i) {
            for (auto& w : chunk) w = random();
            out.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size() * 8));
        }
    }
    folvane::testing::MakeSignedBundle(staged, script, keys);
    const std::string archive = desktop.home() + "/update.zip";
    if (folvane::Done packed = ZipFolder(staged, archive); !packed) {
        std::printf("could not pack: %s\n", packed.error().c_str());
        return 1;
    }
    const auto archiveSize = fs::file_size(archive);

    folvane::testing::LoopbackServer server;
    server.serveFile("/update.zip", archive, archiveSize, "application/zip");
    server.start();
    const std::string url = server.base() + "/update.zip";
    std::string& running = desktop.platform().folders.bundle;
    folvane::testing::MakeSignedBundle(running, script, keys);

    long baseline = bench::PeakKiB();
    std::printf("update of a %ld MiB bundle (%llu bytes of archive) on loopback, %d alternating runs\n", mib,
                static_cast<unsigned long long>(archiveSize), runs);
    bench::Figures ours, floor;
    bool allOk = true;
    bench::Alternate(
        runs,
        [&](int) {
            AppDelegate app(desktop.platform());
            desktop.app.run(app);
            auto* page = desktop.asSim(app.library.libWeb.get());
            page->post({{"action", "hello"}, {"account", "bench"}});
            page->clearRecords();
            auto t0 = std::chrono::steady_clock::now();
            page->post({{"action", "updateApp"}, {"url", url}});
            bool done = desktop.mainQueue.waitFor(
                [&] {
                    for (const Json& e : page->events())
                        if (e.value("type", "") == "updateDone") return true;
                    return false;
                },
                3600);
            ours.add(bench::SecondsSince(t0));
            for (const Json& e : page->events())
                if (e.value("type", "") == "updateDone" && !e.value("ok", false)) {
                    std::printf("  update failed: %s\n", e.value("error", "").c_str());
                    allOk = false;
                }
            allOk = allOk && done;
            desktop.mainQueue.advance(1);
        },
        [&](int i) {
            const std::string work = desktop.home() + "/floor-" + std::to_string(i);
            auto t0 = std::chrono::steady_clock::now();
            bool ok =
                shell("mkdir -p " + quoted(work) + " && cd " + quoted(work) + " && curl -s -o app.zip " + quoted(url) +
                      " && unzip -q app.zip && find . -type f ! -name app.zip -exec sha256sum {} + >/dev/null");
            floor.add(bench::SecondsSince(t0));
            if (!ok) std::printf("  the floor failed (curl and unzip installed?)\n");
            fs::remove_all(work);
        });
    long after = bench::PeakKiB();
    std::printf("  program (download, unpack, check, install)  %s s\n", ours.text().c_str());
    std::printf("  floor (curl, unzip, sha256sum)              %s s\n", floor.text().c_str());
    std::printf("  ratio of medians %.2f\n", floor.median() > 0 ? ours.median() / floor.median() : 0.0);
    std::printf("  peak memory: %ld MiB before the updates, %ld MiB after (%s)\n", baseline / 1024, after / 1024,
                after - baseline < 64 * 1024 ? "flat" : "GREW with the bundle");
    return allOk ? 0 : 1;
}
