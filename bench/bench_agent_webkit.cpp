// An agent's output through the whole program into the real chat page: a fake claude writes N
// lines of 80 bytes as fast as it can. The page stamps its own times (from its Send to the first
// line, to "claudeDone", and to the frame that showed it) and reports them with its line count
// to the site over HTTP, so nothing here asks the web process anything while it works. Memory is
// the proportional set size summed over the program and its WebKit processes, sampled every
// 100 ms through each run; its peak is set against the idle figure before the first run.
//
// Runs alternate with the floor: the same lines, cut and put into batches of the program's size
// before the run, handed by a bare WebKitGTK view (bench/bare_chat_page.py) to the same chat page with the
// same function and the same number in flight; its time is from the first batch to the page's
// run of "claudeDone", its memory sampled the same way. What the program costs beyond the floor
// is its own (the reader, the line buffer, the JSON, the hop to the main thread); what the floor
// costs is WebKit's and the page's. `cat` of the output to /dev/null is printed beside them.
// Medians with their spread.
//
//   scripts/test-desktop.sh build/bench/bench_agent_webkit [runs=5] [lines=1000000] [trace]
//
// With a trace file, every sample is written to it: the run, the seconds since Send, and the PSS
// in KiB of the program and of each of its processes by name and pid; the idle sample first.
//
// The program runs with its own defaults: the environment is the test desktop's, except that
// WEBKIT_DISABLE_COMPOSITING_MODE (which the test desktop sets for the tests' speed) is removed.
// Needs the reference site's .venv (examples/site/setup.sh).

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

// Before the X11 headers, whose macros (None, Success) clash with their names.
#include "agent/Agent.h"
#include "bench/BenchProgram.h"
#include "bench/BenchStats.h"

#include "tests/linux/support/Accessible.h"
#include "tests/linux/support/Support.h"
#include "tests/linux/support/X11Client.h"

using namespace folvane::desktop_test;
using Steady = std::chrono::steady_clock;

namespace {

double Seconds(Steady::time_point from) { return std::chrono::duration<double>(Steady::now() - from).count(); }

std::size_t LogCount(const std::string& log, const std::string& words) {
    std::size_t n = 0;
    for (const auto& line : ReadLines(log)) n += line.find(words) != std::string::npos;
    return n;
}

folvane::HttpResponse Get(const std::string& url) {
    folvane::HttpRequest request;
    request.url = url;
    request.timeout = 2;
    request.totalTimeout = 2;
    return folvane::CurlHttp::perform(request);
}

// PSS in KiB of the process tree under root, split into the program itself and the rest (its
// WebKit processes; the agent is left out).
struct TreePss {
    long program = 0, web = 0;
    // The private part of each (Private_Clean and Private_Dirty): what the process alone holds,
    // which other processes on the machine that map the same libraries do not change as they do PSS.
    long programPrivate = 0, webPrivate = 0;
    std::string each;  // "name/pid:pss " per process, for the trace
    long total() const { return program + web; }
};

TreePss SampleTree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = ReadFile(entry.path().string() + "/stat");
        auto close = stat.rfind(')');
        int ppid = 0;
        char state = 0;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
            children[ppid].push_back(std::stoi(name));
    }
    auto pss = [](pid_t pid, long& own) {
        long total = 0;
        own = 0;
        for (const auto& line : ReadLines("/proc/" + std::to_string(pid) + "/smaps_rollup")) {
            if (line.rfind("Pss:", 0) == 0) total = std::atol(line.c_str() + 4);
            if (line.rfind("Private_Clean:", 0) == 0) own += std::atol(line.c_str() + 14);
            if (line.rfind("Private_Dirty:", 0) == 0) own += std::atol(line.c_str() + 14);
        }
        return total;
    };
    TreePss out;
    out.program = pss(root, out.programPrivate);
    std::vector<pid_t> todo = children[root];
    while (!todo.empty()) {
        pid_t pid = todo.back();
        todo.pop_back();
        std::string comm = ReadFile("/proc/" + std::to_string(pid) + "/comm");
        if (comm.rfind("claude", 0) == 0 || comm.rfind("cat", 0) == 0 || comm.rfind("sh", 0) == 0) continue;
        long own = 0, kib = pss(pid, own);
        out.web += kib;
        out.webPrivate += own;
        comm.erase(comm.find_last_not_of('\n') + 1);
        out.each += comm + "/" + std::to_string(pid) + ":" + std::to_string(kib) + " ";
        for (pid_t c : children[pid]) todo.push_back(c);
    }
    return out;
}

// The peaks of one run's samples, every 100 ms while the run goes.
struct Peaks {
    TreePss each;  // the program's and the web processes' own peaks
    long sum = 0;  // the peak of the sum, not the sum of the peaks
    void add(const TreePss& now) {
        each.program = std::max(each.program, now.program);
        each.web = std::max(each.web, now.web);
        sum = std::max(sum, now.total());
        each.programPrivate = std::max(each.programPrivate, now.programPrivate);
        each.webPrivate = std::max(each.webPrivate, now.webPrivate);
    }
};

double RunCat(const std::string& output) {
    std::string cat = "cat", path = output;
    char* argv[] = {cat.data(), path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = Steady::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return Seconds(start);
}

// The machine's load: the benchmark shares it with whatever else runs.
std::string LoadAverage() {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) != 3) return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

int Fail(const std::string& why, const std::string& log) {
    std::fprintf(stderr, "bench_agent_webkit: %s\n%s", why.c_str(), ReadFile(log).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (Env("DISPLAY").empty() || Env("DBUS_SESSION_BUS_ADDRESS").empty()) {
        std::fprintf(stderr, "run it in the test desktop: scripts/test-desktop.sh %s\n", argv[0]);
        return 2;
    }
    const std::string startLoad = LoadAverage();
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const long lines = argc > 2 ? std::atol(argv[2]) : 1000000;
    std::FILE* trace = argc > 3 ? std::fopen(argv[3], "w") : nullptr;
    ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    const std::string home = TempFolder("bench-agent-webkit");
    for (const char* d : {"config", "state", "cache", "data", "Documents"})
        std::filesystem::create_directories(home + "/" + d);

    // The agent's output, made once: 79 characters and a newline per line.
    const std::string output = home + "/output.txt";
    std::string lastLine;
    {
        std::ofstream out(output, std::ios::binary);
        char line[81];
        for (long i = 0; i < lines; ++i) {
            std::snprintf(line, sizeof line, "%-79.79s\n",
                          ("line " + std::to_string(i) + " " + std::string(70, 'x')).c_str());
            out.write(line, 80);
            if (i == lines - 1) lastLine.assign(line, 79);
        }
    }
    const std::string claude = home + "/.local/bin/claude";
    WriteFile(claude, "#!/bin/sh\ncat > /dev/null\nexec cat '" + output + "'\n");
    std::filesystem::permissions(claude, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);

    Child server;
    const std::string base = folvane::bench::StartSite(home, server);
    if (base.empty()) return Fail("the reference site did not start", home + "/site.out");
    Child program = folvane::bench::StartProgram(home);
    const std::string log = home + "/state/Folvane Library.log";
    if (!Pump([&] { return LogCount(log, "message: hello") > 0; }, 60))
        return Fail("the library page did not load", log);

    // The chat for a sample paper.
    RunCommand(
        {"gdbus", "emit", "--session", "--object-path", "/", "--signal", "com.kestrin.folvanelibrary.spar", "'12.b'"});
    if (!Pump([&] { return LogCount(log, "spar window -> screen") > 0; }, 30)) return Fail("no chat window", log);
    if (!Pump([&] { return LogCount(log, "message: hello") > 1; }, 30)) return Fail("the chat page did not load", log);

    // The floor's web view on the same chat page, open beside the program's windows, as large as
    // the chat window (a page's frames cost by their area).
    std::string size = "1440x900";
    for (const auto& line : ReadLines(log)) {
        int x = 0, y = 0, w = 0, h = 0;
        auto at = line.find("spar window -> screen");
        auto frame = line.find(" frame {{");
        if (at != std::string::npos && frame != std::string::npos &&
            std::sscanf(line.c_str() + frame, " frame {{%d, %d}, {%d, %d}}", &x, &y, &w, &h) == 4)
            size = std::to_string(w) + "x" + std::to_string(h);
    }
    const std::string fifo = home + "/view-control", viewReport = home + "/view-report";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return Fail("no control pipe for the bare web view", fifo);
    SpawnOptions viewOptions;
    viewOptions.unset = {"WEBKIT_DISABLE_COMPOSITING_MODE"};
    viewOptions.output = home + "/view.out";
    Child view =
        Spawn({"/usr/bin/python3", std::string(FOLVANE_SOURCE_DIR) + "/bench/bare_chat_page.py",
               base + "/?sparwin=1#spar/12.b", output, fifo, viewReport, size,
               std::to_string(folvane::LineFlow::kMaxBatchBytes), std::to_string(folvane::LineFlow::kMaxInFlight)},
              viewOptions);
    if (!Pump([&] { return LogCount(viewReport, "ready") > 0; }, 60))
        return Fail("the bare web view did not load the chat page", home + "/view.out");
    const int control = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (control < 0) return Fail("the bare web view's control pipe did not open", fifo);

    PumpFor(3);
    const TreePss idle = SampleTree(program.pid()), floorIdle = SampleTree(view.pid());
    if (trace) std::fprintf(trace, "idle program:%ld %s\n", idle.program, idle.each.c_str());
    if (trace) std::fprintf(trace, "idle floor:%ld %s\n", floorIdle.program, floorIdle.each.c_str());

    X11Client x;
    const std::string ask = "Ask something about the paper…";
    folvane::bench::Figures catTime, floorTime, floorRate, floorWeb, floorWebPrivate, privateProgram, privateWeb,
        firstLine, done, shown, rate, ratio, peakProgram, peakWeb, peakTotal;
    std::string failure;
    folvane::bench::Alternate(
        runs,
        [&](int i) {
            if (!failure.empty()) return;
            catTime.add(RunCat(output));
            const std::string turn = "floor-" + std::to_string(i), order = "run " + turn + "\n";
            Peaks peak;
            peak.add(SampleTree(view.pid()));
            if (::write(control, order.data(), order.size()) != ssize_t(order.size())) {
                failure = "the bare web view's control pipe is full";
                return;
            }
            const auto start = Steady::now();
            auto last = Steady::now();
            double seconds = -1;
            bool finished = Pump(
                [&] {
                    if (Steady::now() - last < std::chrono::milliseconds(100)) return false;
                    last = Steady::now();
                    TreePss now = SampleTree(view.pid());
                    peak.add(now);
                    if (trace)
                        std::fprintf(trace, "%s %.1f python:%ld %s\n", turn.c_str(), Seconds(start), now.program,
                                     now.each.c_str());
                    for (const auto& line : ReadLines(viewReport))
                        if (line.rfind("done " + turn + " ", 0) == 0)
                            seconds = std::atof(line.c_str() + 6 + turn.size());
                    return seconds >= 0;
                },
                3600);
            if (!finished) {
                failure = "floor run " + std::to_string(i) + ": the bare web view did not finish within an hour";
                return;
            }
            floorTime.add(seconds);
            floorRate.add(double(lines) / seconds);
            floorWeb.add(double(peak.each.web - floorIdle.web) / 1024);
            floorWebPrivate.add(double(peak.each.webPrivate - floorIdle.webPrivate) / 1024);
        },
        [&](int i) {
            if (!failure.empty()) return;
            const std::size_t started = LogCount(log, "claude: turn ");
            // The chat page opens with its message box focused: type a question and send it with
            // Ctrl+Return, from the keyboard alone, so that nothing asks the page's accessibility
            // tree for anything (which would make the web process keep one). Once more, through
            // the accessibility bus, only when the keys did not reach the box.
            for (char c : std::string("go")) x.chord({std::string(1, c)});
            x.chord({"Control_L", "Return"});
            if (!Pump([&] { return LogCount(log, "claude: turn ") > started; }, 5) &&
                FocusAccessible(program.pid(), "entry", ask)) {
                std::fprintf(stderr, "run %d: the keys did not reach the message box; focused it\n", i);
                for (char c : std::string("go")) x.chord({std::string(1, c)});
                x.chord({"Control_L", "Return"});
                Pump([&] { return LogCount(log, "claude: turn ") > started; }, 5);
            }
            std::string turn;
            for (const auto& line : ReadLines(log)) {
                auto at = line.find("claude: turn ");
                auto end = line.find(" started (");
                if (at != std::string::npos && end != std::string::npos) turn = line.substr(at + 13, end - at - 13);
            }
            if (turn.empty()) {
                failure = "run " + std::to_string(i) + ": no turn started";
                return;
            }
            Peaks peak;
            peak.add(SampleTree(program.pid()));
            folvane::Json record;
            const auto start = Steady::now();
            auto last = Steady::now();
            bool finished = Pump(
                [&] {
                    if (Steady::now() - last < std::chrono::milliseconds(100)) return false;
                    last = Steady::now();
                    TreePss now = SampleTree(program.pid());
                    peak.add(now);
                    if (trace)
                        std::fprintf(trace, "%d %.1f program:%ld %s\n", i, Seconds(start), now.program,
                                     now.each.c_str());
                    auto answer = Get(base + "/api/turn-stats");
                    if (answer.status != 200) return false;
                    for (const auto& r : folvane::Json::parse(answer.body, nullptr, false))
                        if (r.is_object() && r.value("turn", "") == turn) record = r;
                    return !record.is_null();
                },
                3600);
            if (!finished) {
                failure = "run " + std::to_string(i) + ": the page did not report the turn within an hour";
                return;
            }
            if (record.value("lines", 0L) != lines || record.value("last_line", "") != lastLine) {
                failure = "run " + std::to_string(i) + ": the page saw " + record.dump();
                return;
            }
            firstLine.add(record.value("first_line_ms", 0.0) / 1000);
            done.add(record.value("done_ms", 0.0) / 1000);
            shown.add(record.value("shown_ms", 0.0) / 1000);
            rate.add(double(lines) / (record.value("done_ms", 1.0) / 1000));
            peakProgram.add(double(peak.each.program - idle.program) / 1024);
            peakWeb.add(double(peak.each.web - idle.web) / 1024);
            peakTotal.add(double(peak.sum - idle.total()) / 1024);
            privateProgram.add(double(peak.each.programPrivate - idle.programPrivate) / 1024);
            privateWeb.add(double(peak.each.webPrivate - idle.webPrivate) / 1024);
        });
    ::close(control);
    view.stop();
    program.stop();
    server.stop();
    if (trace) std::fclose(trace);
    if (!failure.empty()) return Fail(failure, log);
    for (std::size_t i = 0; i < done.values.size(); ++i) ratio.add(done.values[i] / floorTime.values[i]);

    std::printf("agent output into the real chat page: %ld lines of 80 bytes, %d alternating runs\n", lines, runs);
    std::printf("  cat to /dev/null                 %s s\n", catTime.text().c_str());
    std::printf("  floor: bare view, same page      %s s   %s lines/s\n", floorTime.text().c_str(),
                floorRate.text("%.0f").c_str());
    std::printf("  page: Send -> first line         %s s\n", firstLine.text().c_str());
    std::printf("  page: Send -> claudeDone         %s s   %s lines/s\n", done.text().c_str(),
                rate.text("%.0f").c_str());
    std::printf("  page: Send -> last lines shown   %s s\n", shown.text().c_str());
    std::printf("  time / floor                     %s x\n", ratio.text("%.2f").c_str());
    std::printf("  idle PSS: program %.1f MiB, web processes %.1f MiB\n", double(idle.program) / 1024,
                double(idle.web) / 1024);
    std::printf("  peak PSS above idle: program %s MiB, web processes %s MiB, summed %s MiB\n",
                peakProgram.text("%.1f").c_str(), peakWeb.text("%.1f").c_str(), peakTotal.text("%.1f").c_str());
    std::printf("  peak private memory above idle: program %s MiB, web processes %s MiB\n",
                privateProgram.text("%.1f").c_str(), privateWeb.text("%.1f").c_str());
    std::printf("  floor: idle PSS of its web processes %.1f MiB, peak above idle %s MiB, private %s MiB\n",
                double(floorIdle.web) / 1024, floorWeb.text("%.1f").c_str(), floorWebPrivate.text("%.1f").c_str());
    std::printf("  load average (1, 5, 15 min) before the runs %s, after them %s\n", startLoad.c_str(),
                LoadAverage().c_str());
    std::printf("  (median (lowest–highest))\n");
    std::filesystem::remove_all(home);
    return 0;
}
