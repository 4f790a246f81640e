// What one log line costs: the file is opened, appended to and closed for every line.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/Log.h"

static void BM_SparLog(benchmark::State& state) {
    auto dir = std::filesystem::temp_directory_path() / "folvane-bench-log";
    std::filesystem::create_directories(dir);
    folvane::ConfigureLog(dir.string());
    for (auto _ : state) folvane::SparLog("pdfs: %@ saved (%lld bytes)", "arxiv/2101.00001", 123456LL);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SparLog);

BENCHMARK_MAIN();
