// What every benchmark here prints: runs alternating between the program and its peer or floor,
// each figure as the median of the runs with its spread (lowest and highest).
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace folvane::bench {

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median() const {
        if (values.empty()) return 0;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        std::size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double low() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double high() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }
    // "12.3 (11.9–13.0)" with the given printf format for each number.
    std::string text(const char* format = "%.3f") const {
        auto f = [&](double x) {
            char b[64];
            std::snprintf(b, sizeof b, format, x);
            return std::string(b);
        };
        return f(median()) + " (" + f(low()) + "–" + f(high()) + ")";
    }
};

// Runs a, b, a, b, … runs times each, so that both see the same state of the machine.
inline void Alternate(int runs, const std::function<void(int)>& a, const std::function<void(int)>& b) {
    for (int i = 0; i < runs; ++i) {
        a(i);
        b(i);
    }
}

// The resident set of this process now, in KiB (VmRSS).
inline long SelfRssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// The peak resident set of this process so far, in KiB.
inline long PeakKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace folvane::bench
