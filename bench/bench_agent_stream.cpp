// How fast a turn's output reaches the page: a fake agent writes 1,000,000 lines of 80 bytes as
// fast as it can, and the clock stops when the last event script was evaluated on the simulated
// web view. The floor is the same output piped through cat to /dev/null. Peak memory is the
// process's high-water mark (the simulated web view keeps only the scripts not yet counted).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "platform/sim/SimDesktop.h"

namespace {

constexpr long kLines = 1000000;
const char* kGenerator = "yes \"$(printf '%079d' 0)\" | head -n 1000000";
double floorSeconds = 0, streamSeconds = 0;

long peakKilobytes(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

void BM_CatFloor(benchmark::State& state) {
    std::string command = std::string("/bin/sh -c '") + kGenerator + " | cat > /dev/null'";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("the generator failed");
        floorSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["lines_per_second"] = benchmark::Counter(double(kLines) * double(state.iterations()),
                                                            benchmark::Counter::kIsRate);
    state.counters["children_peak_MiB"] = double(peakKilobytes(RUSAGE_CHILDREN)) / 1024;
}
BENCHMARK(BM_CatFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_AgentStreamToSimPage(benchmark::State& state) {
    folvane::sim::SimDesktop desktop;
    folvane::RegisterDefaults(desktop.settings);
    desktop.settings.setString(folvane::settings::AppURL, "https://papers.example.org");
    std::string claude = desktop.home() + "/.local/bin/claude";
    std::filesystem::create_directories(desktop.home() + "/.local/bin");
    std::ofstream(claude) << "#!/bin/sh\n" << kGenerator << "\n";
    std::filesystem::permissions(claude, std::filesystem::perms::owner_all);
    folvane::AppDelegate app(desktop.platform());
    desktop.app.run(app);
    auto& page = *desktop.asSim(app.libWeb.get());
    page.post({{"action", "hello"}, {"account", "bench"}});

    long delivered = 0;
    int turn = 0;
    for (auto _ : state) {
        page.clearRecords();
        delivered = 0;
        std::string id = "t" + std::to_string(++turn);
        auto start = std::chrono::steady_clock::now();
        page.post({{"action", "runClaude"}, {"turn", id}, {"args", folvane::Json::array()}});
        bool done = false;
        desktop.mainQueue.waitFor(
            [&] {
                for (const auto& script : page.scripts()) {
                    if (script.find("\"claudeLine\"") != std::string::npos) ++delivered;
                    else if (script.find("\"claudeDone\"") != std::string::npos) done = true;
                }
                page.clearRecords();
                return done;
            },
            600);
        streamSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!done || delivered != kLines) state.SkipWithError("not every line arrived");
    }
    state.counters["lines_per_second"] = benchmark::Counter(double(kLines) * double(state.iterations()),
                                                            benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = double(peakKilobytes(RUSAGE_SELF)) / 1024;
    state.counters["x_floor"] = floorSeconds > 0 ? streamSeconds / floorSeconds : 0;
}
BENCHMARK(BM_AgentStreamToSimPage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
