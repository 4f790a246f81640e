// The Preview split as a user gets it: the chat page's "Side by side" pressed, until the paper's
// window (the test peer as the default PDF viewer, started for the paper as a viewer is) and the
// chat window stand on their halves of the screen. Beside it in the same run, alternating: wmctrl
// moving the same two windows onto the same halves, and the viewer's own start (spawned, until
// its window is mapped), which the split includes.
//
//   scripts/test-desktop.sh build/bench/bench_preview_split [runs]      (default 7)
//
// Needs the reference site's .venv (examples/site/setup.sh) and wmctrl.

#include <algorithm>
#include <chrono>
#include <cstdio>

// Before the X11 headers, whose macros (None, Success) clash with their names.
#include "bench/BenchStats.h"
#include "bench/BenchProgram.h"

#include "tests/linux/support/Accessible.h"
#include "tests/linux/support/Support.h"
#include "tests/linux/support/X11Client.h"

using namespace folvane::desktop_test;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

bool LogHas(const std::string& log, const std::string& prefix) {
    for (const auto& line : ReadLines(log))
        if (line.size() > 10 && line.compare(10, prefix.size(), prefix) == 0) return true;
    return false;
}

int Fail(const std::string& why, const std::string& log) {
    std::fprintf(stderr, "bench_preview_split: %s\n%s", why.c_str(), ReadFile(log).c_str());
    return 1;
}

bool Is(const X11Client& x, ::Window w, const XFrame& want) {
    XFrame f = x.frame(w);
    return f.x == want.x && f.y == want.y && f.width == want.width && f.height == want.height;
}

// The viewer the program started last: its process and main window, from its report.
std::pair<int, ::Window> Viewer(const std::string& report) {
    std::pair<int, ::Window> found{0, 0};
    for (const auto& line : ReadLines(report)) {
        if (line.rfind("pid ", 0) == 0) found = {std::stoi(line.substr(4)), 0};
        if (line.rfind("window main ", 0) == 0) found.second = std::stoul(line.substr(12), nullptr, 16);
    }
    return found;
}

// Moves a window with wmctrl so that its outer frame is the rectangle (wmctrl's size is the
// client's).
void Wmctrl(const X11Client& x, ::Window w, const XFrame& to) {
    auto e = x.cardinals(w, "_NET_FRAME_EXTENTS");
    long l = e.size() == 4 ? long(e[0]) : 0, r = e.size() == 4 ? long(e[1]) : 0;
    long t = e.size() == 4 ? long(e[2]) : 0, b = e.size() == 4 ? long(e[3]) : 0;
    char id[32], geometry[96];
    std::snprintf(id, sizeof id, "0x%lx", w);
    std::snprintf(geometry, sizeof geometry, "0,%d,%d,%ld,%ld", to.x, to.y, to.width - l - r, to.height - t - b);
    RunCommand({"wmctrl", "-i", "-r", id, "-e", geometry});
}

}  // namespace

int main(int argc, char** argv) {
    if (!folvane::bench::InTestDesktop(argv[0])) return 2;
    const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
    const std::string home = folvane::bench::MakeHome("bench-preview-split");
    const std::string report = home + "/viewer-report";
    WriteFile(home + "/data/applications/bench-peer-viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Peer Viewer\nExec=" + std::string(FOLVANE_TEST_PEER) +
                  " --report " + report + " %f\nMimeType=application/pdf;\nNoDisplay=true\n");
    WriteFile(home + "/config/mimeapps.list", "[Default Applications]\napplication/pdf=bench-peer-viewer.desktop\n");

    Child server;
    const std::string base = folvane::bench::StartSite(home, server);
    if (base.empty()) return Fail("the reference site did not start", home + "/site.out");

    Child program = folvane::bench::StartProgram(home);
    const std::string log = home + "/state/Folvane Library.log";
    if (!Pump([&] { return LogHas(log, "message: hello"); }, 60)) return Fail("the library page did not load", log);
    RunCommand(
        {"gdbus", "emit", "--session", "--object-path", "/", "--signal", "com.kestrin.folvanelibrary.spar", "'12.b'"});
    X11Client x;
    ::Window chat = 0;
    Pump(
        [&] {
            for (::Window w : x.windowsOf(program.pid()))
                if (x.title(w) == "Agent sparring mode") chat = w;
            if (!chat) return false;
            AtspiAccessible* button = detail::findAfter(program.pid(), "push button", "Side by side", "");
            if (button) g_object_unref(button);
            return button != nullptr;
        },
        60);
    if (!chat) return Fail("no chat window", log);

    const int w = x.screenWidth(), h = x.screenHeight();
    const XFrame left{0, 0, w / 2, h}, right{w / 2, 0, w / 2, h};
    const XFrame awayA{200, 150, 600, 400}, awayB{300, 200, 700, 500};
    folvane::bench::Figures split, wmctrl, viewerStart;
    std::vector<Child> viewers;  // the peers started for the wmctrl runs and the viewer's start

    for (int i = 0; i < runs; ++i) {
        // The program: the viewer of the previous run is closed, the chat is elsewhere.
        if (auto [pid, window] = Viewer(report); pid > 0) ::kill(pid, SIGTERM);
        std::filesystem::remove(report);
        Wmctrl(x, chat, awayB);
        Pump([&] { return Is(x, chat, awayB); }, 5);
        auto start = Clock::now();
        if (!PressButton(program.pid(), "Side by side")) return Fail("no Side by side button", log);
        bool done = Pump(
            [&] {
                auto [pid, window] = Viewer(report);
                return window && Is(x, window, left) && Is(x, chat, right);
            },
            30);
        if (!done) return Fail("the split did not reach the halves", log);
        split.add(Seconds(start));

        // The viewer's own start, for the same paper.
        auto paper = Viewer(report);
        const std::string own = home + "/own-report-" + std::to_string(i);
        std::string file;
        for (const auto& line : ReadLines(log))
            if (line.find("split: looking for pid") != std::string::npos)
                file = line.substr(line.find(" showing ") + 9);
        start = Clock::now();
        viewers.push_back(Spawn({FOLVANE_TEST_PEER, "--report", own, file}));
        // Ready once its window is mapped (a focus report may follow at once).
        if (!Pump(
                [&] {
                    auto lines = ReadLines(own);
                    return std::find(lines.begin(), lines.end(), "ready") != lines.end();
                },
                30))
            return Fail("the viewer did not start", log);
        viewerStart.add(Seconds(start));
        viewers.back().stop();

        // wmctrl moving the same two windows from elsewhere onto the same halves.
        Wmctrl(x, paper.second, awayA);
        Wmctrl(x, chat, awayB);
        Pump([&] { return Is(x, paper.second, awayA) && Is(x, chat, awayB); }, 5);
        start = Clock::now();
        Wmctrl(x, paper.second, left);
        Wmctrl(x, chat, right);
        if (!Pump([&] { return Is(x, paper.second, left) && Is(x, chat, right); }, 10))
            return Fail("wmctrl did not reach the halves", log);
        wmctrl.add(Seconds(start));
    }

    std::printf("runs                                   %d, alternating\n", runs);
    std::printf("previewSplit pressed -> both on halves %s s (median, lowest-highest)\n", split.text().c_str());
    std::printf("  of which the viewer's own start      %s s\n", viewerStart.text().c_str());
    std::printf("wmctrl moving the two windows          %s s\n", wmctrl.text().c_str());
    if (auto [pid, window] = Viewer(report); pid > 0) ::kill(pid, SIGTERM);
    program.stop();
    server.stop();
    std::filesystem::remove_all(home);
    return 0;
}
