// An agent's output through the whole program into a real chat page: a fake claude writes N lines
// of 80 bytes as fast as it can; the time runs from the page's Send to the moment the page has
// handled "claudeDone" (which the program sends after the last "claudeLine"), seen from outside
// through the accessibility bus as the Send button coming back. The floor is `cat` of the same
// output to /dev/null. Also the program's peak memory: VmHWM summed over it and its descendants
// (WebKit's web and network processes included).
//
//   scripts/test-desktop.sh build/bench/bench_agent_webkit [lines]      (default 1000000)
//
// Needs the reference site's .venv (examples/site/setup.sh).

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>

// Before the X11 headers, whose macros (None, Success) clash with their names.
#include "bench/BenchProgram.h"

#include "tests/linux/support/Accessible.h"
#include "tests/linux/support/Support.h"
#include "tests/linux/support/X11Client.h"

using namespace folvane::desktop_test;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Whether a line of the program's log (after its time stamp) starts with the prefix and holds the words.
bool LogHas(const std::string& log, const std::string& prefix, const std::string& words = "") {
    for (const auto& line : ReadLines(log))
        if (line.size() > 10 && line.compare(10, prefix.size(), prefix) == 0 &&
            line.find(words, 10 + prefix.size()) != std::string::npos)
            return true;
    return false;
}

// VmHWM (kB) summed over the process and its descendants alive now.
long TreePeakKb(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = ReadFile(entry.path().string() + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2) parent[std::stoi(name)] = ppid;
    }
    std::set<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (auto [pid, ppid] : parent)
            if (tree.count(ppid) && tree.insert(pid).second) grew = true;
    }
    long total = 0;
    for (pid_t pid : tree)
        for (const auto& line : ReadLines("/proc/" + std::to_string(pid) + "/status"))
            if (line.rfind("VmHWM:", 0) == 0) total += std::atol(line.c_str() + 6);
    return total;
}

bool Sensitive(AtspiAccessible* node) {
    atspi_accessible_clear_cache(node);
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    bool on = states && atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
    if (states) g_object_unref(states);
    return on;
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
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    const std::string home = TempFolder("bench-agent-webkit");
    for (const char* d : {"config", "state", "cache", "data", "Documents"})
        std::filesystem::create_directories(home + "/" + d);

    // The agent's output, made once: 79 characters and a newline per line.
    const std::string output = home + "/output.txt";
    {
        std::ofstream out(output, std::ios::binary);
        char line[81];
        for (long i = 0; i < lines; ++i) {
            std::snprintf(line, sizeof line, "%-79.79s\n", ("line " + std::to_string(i) + " " + std::string(70, 'x')).c_str());
            out.write(line, 80);
        }
    }
    auto floorStart = Clock::now();
    RunCommand({"cat", output}, {}, 600);
    const double floor = Seconds(floorStart);

    const std::string claude = home + "/.local/bin/claude";
    WriteFile(claude, "#!/bin/sh\ncat > /dev/null\nexec cat '" + output + "'\n");
    std::filesystem::permissions(claude, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);

    Child server;
    const std::string base = folvane::bench::StartSite(home, server);
    if (base.empty()) return Fail("the reference site did not start", home + "/site.out");

    Child program = folvane::bench::StartProgram(home);
    const std::string log = home + "/state/Folvane Library.log";
    if (!Pump([&] { return LogHas(log, "message: hello"); }, 60)) return Fail("the library page did not load", log);

    // The chat for a sample paper, its Send button ready.
    RunCommand({"gdbus", "emit", "--session", "--object-path", "/", "--signal", "com.kestrin.folvanelibrary.spar",
                "'12.b'"});
    if (!Pump([&] { return LogHas(log, "spar window -> screen"); }, 30)) return Fail("no chat window", log);
    AtspiAccessible* send = nullptr;
    Pump([&] {
        if (!send) send = detail::findAfter(program.pid(), "push button", "Send", "");
        return send && Sensitive(send);
    }, 60);
    if (!send || !Sensitive(send)) return Fail("the chat page has no Send button to press", log);

    X11Client x;
    const std::string ask = "Ask something about the paper…";
    if (!FocusAccessible(program.pid(), "entry", ask)) return Fail("no message box", log);
    for (char c : std::string("go")) x.chord({std::string(1, c)});
    Pump([&] {
        for (const auto& node : AccessibleNodes(program.pid()))
            if (node.role == "entry" && node.name == ask && node.text == "go") return true;
        return false;
    }, 20);

    long peak = TreePeakKb(program.pid());
    AtspiAction* press = atspi_accessible_get_action_iface(send);
    auto start = Clock::now();
    if (!press || !atspi_action_do_action(press, 0, nullptr)) return Fail("Send could not be pressed", log);
    if (!Pump([&] { return !Sensitive(send); }, 30)) return Fail("the turn did not start", log);
    double programDone = 0;
    // Polled ten times a second: every question on the accessibility bus is answered by the web
    // process, between the events it is handling.
    bool done = Pump([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peak = std::max(peak, TreePeakKb(program.pid()));
        if (!programDone && LogHas(log, "claude: turn ", " exited ")) programDone = Seconds(start);
        return Sensitive(send);
    }, 3600);
    const double elapsed = Seconds(start);
    peak = std::max(peak, TreePeakKb(program.pid()));
    g_object_unref(press);
    g_object_unref(send);
    if (!done) return Fail("the page did not see the end of the turn within an hour", log);

    std::printf("lines                      %ld (80 bytes each)\n", lines);
    std::printf("cat to /dev/null           %.3f s  %.0f lines/s\n", floor, double(lines) / floor);
    if (programDone > 0) std::printf("program: turn exited after %.3f s\n", programDone);
    std::printf("page handled claudeDone    %.3f s  %.0f lines/s\n", elapsed, double(lines) / elapsed);
    std::printf("ratio to the floor         %.1fx\n", elapsed / floor);
    std::printf("peak memory (VmHWM, all)   %.1f MB\n", double(peak) / 1024.0);

    program.stop();
    server.stop();
    std::filesystem::remove_all(home);
    return 0;
}
