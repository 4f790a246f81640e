// How fast a turn's output goes through the program itself: a fake agent writes 1,000,000 lines of
// 80 bytes as fast as it can; the clock stops when the simulated page has the turn's "claudeDone"
// (sent after the last line). The simulated page takes each batch at once, so this is the
// program's own cost: reading, cutting lines, building the event scripts, the back-pressure. The
// floor is the same generator piped through cat to /dev/null. Runs alternate (default 5 each);
// medians with their spread. Memory is this process's resident set, sampled through the run.
//
//   build/bench/bench_agent_stream [runs] [lines]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "bench/BenchStats.h"
#include "platform/sim/SimDesktop.h"

using namespace folvane;
using Steady = std::chrono::steady_clock;

namespace {

double Seconds(Steady::time_point from) { return std::chrono::duration<double>(Steady::now() - from).count(); }

std::size_t Count(const std::string& text, const std::string& word) {
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const long lines = argc > 2 ? std::atol(argv[2]) : 1000000;
    const std::string generator = "yes \"$(printf '%079d' 0)\" 2>/dev/null | head -n " + std::to_string(lines);
    const std::string line(79, '0');

    sim::SimDesktop desktop;
    RegisterDefaults(desktop.settings);
    desktop.settings.setString(settings::AppURL, "https://papers.example.org");
    const std::string claude = desktop.home() + "/.local/bin/claude";
    std::filesystem::create_directories(desktop.home() + "/.local/bin");
    std::ofstream(claude) << "#!/bin/sh\n" << generator << "\n";
    std::filesystem::permissions(claude, std::filesystem::perms::owner_all);
    AppDelegate app(desktop.platform());
    desktop.app.run(app);
    auto& page = *desktop.asSim(app.library.libWeb.get());
    page.post({{"action", "hello"}, {"account", "bench"}});
    desktop.mainQueue.runUntilIdle();
    page.clearRecords();

    bench::Figures floorTime, programTime, programPeak;
    const long idle = bench::SelfRssKiB();
    const std::string floorCommand = "/bin/sh -c '" + generator + " | cat > /dev/null'";
    bool complete = true;
    bench::Alternate(
        runs,
        [&](int) {
            auto start = Steady::now();
            if (std::system(floorCommand.c_str()) != 0) std::fprintf(stderr, "the generator failed\n");
            floorTime.add(Seconds(start));
        },
        [&](int i) {
            const std::string turn = "t" + std::to_string(i);
            std::size_t delivered = 0;
            bool done = false;
            long peak = 0;
            auto lastSample = Steady::now();
            page.observeScripts([&](const std::string& script) {
                // Each line (79 zeros) once in the batch's array of values.
                delivered += Count(script, line);
                done = done || script.find("claudeDone") != std::string::npos;
                if (Steady::now() - lastSample > std::chrono::milliseconds(20)) {
                    peak = std::max(peak, bench::SelfRssKiB());
                    lastSample = Steady::now();
                }
            });
            auto start = Steady::now();
            page.post({{"action", "runClaude"}, {"turn", turn}, {"args", Json::array()}});
            desktop.mainQueue.waitFor([&] { return done; }, 600);
            programTime.add(Seconds(start));
            programPeak.add(double(peak - idle) / 1024);
            if (!done || delivered != std::size_t(lines)) {
                std::fprintf(stderr, "run %d: %zu of %ld lines arrived%s\n", i, delivered, lines,
                             done ? "" : ", no claudeDone");
                complete = false;
            }
        });

    bench::Figures floorRate, programRate, ratio;
    for (std::size_t i = 0; i < floorTime.values.size(); ++i) {
        floorRate.add(double(lines) / floorTime.values[i]);
        programRate.add(double(lines) / programTime.values[i]);
        ratio.add(floorTime.values[i] / programTime.values[i]);
    }
    std::printf("agent output into the simulated page: %ld lines of 80 bytes, %d alternating runs\n", lines, runs);
    std::printf("  generator | cat        %s s   %s lines/s\n", floorTime.text().c_str(),
                floorRate.text("%.0f").c_str());
    std::printf("  program                %s s   %s lines/s\n", programTime.text().c_str(),
                programRate.text("%.0f").c_str());
    std::printf("  program / floor speed  %s x\n", ratio.text("%.2f").c_str());
    std::printf("  program memory above idle, peak of the run  %s MiB\n", programPeak.text("%.1f").c_str());
    std::printf("  (median (lowest–highest))\n");
    return complete ? 0 : 1;
}
