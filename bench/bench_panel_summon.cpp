// Alt+B as a user presses it: the program running with its own defaults, the test peer in front
// holding a selection that it exposes over AT-SPI, a real Alt+B through XTest, until the quick
// panel's page is on the screen showing the selection (the page stamps its own time after its load
// event and the next frame: bench/stamped_site.py --page-stamps). Beside it in the same run,
// alternating, the floors:
//   - a bare WebKitGTK view (bench/bare_webview.py), already open, told to load the same address:
//     the page's own load and first frame, which the summons includes;
//   - the capture process alone (`folvane-library --capture-selection` over the same selection,
//     exec to exit): the selection read the way the fastest route of the program reads it.
// Then the ratio of the summons' median to the sum of the floors' medians, and where the time
// goes: until the site is asked for the page, and from there until the page shows the selection,
// for the summons and for the bare view.
//
//   scripts/test-desktop.sh build/bench/bench_panel_summon [runs]      (default 7, at least 5)
//
// Needs the reference site's .venv (examples/site/setup.sh) and Debian's python3-gi with WebKit2 4.1.

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

// Before the X11 headers, whose macros (None, Success) clash with their names.
#include "bench/BenchStats.h"
#include "bench/BenchProgram.h"
#include "capture/QuickPanel.h"

#include "tests/linux/support/Peer.h"
#include "tests/linux/support/Support.h"
#include "tests/linux/support/X11Client.h"

using namespace folvane::desktop_test;

namespace {

const char* kText = "alpha beta gamma delta epsilon zeta eta theta";
const char* kSelect = "6:26";
const std::string kSelected = "beta gamma delta eps";

double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

int Fail(const std::string& why, const std::string& detail) {
    std::fprintf(stderr, "bench_panel_summon: %s\n%s", why.c_str(), detail.c_str());
    return 1;
}

bool LogHas(const std::string& log, const std::string& prefix) {
    for (const auto& line : ReadLines(log))
        if (line.size() > 10 && line.compare(10, prefix.size(), prefix) == 0) return true;
    return false;
}

// The time a page stamped after `after`, showing the selection; 0 while none has.
double ShownAfter(const std::string& stamps, double after) {
    const std::string wanted = " shown " + kSelected;
    for (const auto& line : ReadLines(stamps)) {
        const auto space = line.find(' ');
        if (space == std::string::npos || line.substr(space) != wanted) continue;
        const double t = std::stod(line.substr(0, space));
        if (t > after) return t;
    }
    return 0;
}

// The time of the first request for the page ("/") at the site after `after`; 0 while none came.
double RequestedAfter(const std::string& stamps, double after) {
    for (const auto& line : ReadLines(stamps)) {
        const auto space = line.find(' ');
        if (space == std::string::npos || line.compare(space, 3, " / ") != 0) continue;
        const double t = std::stod(line.substr(0, space));
        if (t > after) return t;
    }
    return 0;
}

// The program's quick panel on the screen, 0 while it is not.
::Window PanelOf(const X11Client& x, int pid) {
    for (::Window w : x.windowsOf(pid)) {
        auto types = x.atomNames(w, "_NET_WM_WINDOW_TYPE");
        if (!types.empty() && types[0] == "_NET_WM_WINDOW_TYPE_UTILITY") return w;
    }
    return 0;
}

// Ends a process that shows web pages, and waits until its web processes have gone too (they
// write into the home folder until they leave).
void StopWithItsWebProcesses(Child& child) {
    const std::vector<pid_t> web = WebProcessesOf(child.pid());
    child.stop();
    Pump(
        [&] {
            for (pid_t p : web)
                if (::kill(p, 0) == 0) return false;
            return true;
        },
        20);
}

// The time a child process ends, seen as it happens (its pidfd becomes readable; the child is left
// to be reaped by its owner); 0 when it did not end within the seconds.
double EndOf(pid_t pid, double seconds) {
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return 0;
    pollfd ended{fd, POLLIN, 0};
    const bool done = ::poll(&ended, 1, int(seconds * 1000)) == 1;
    ::close(fd);
    return done ? Now() : 0;
}

void Tell(const std::string& fifo, const std::string& line) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (!folvane::bench::InTestDesktop(argv[0])) return 2;
    const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
    const std::string home = folvane::bench::MakeHome("bench-panel-summon");
    const std::string stamps = home + "/stamps", log = home + "/state/Folvane Library.log";
    std::filesystem::create_directories(home + "/capture-state");  // the capture process's own log folder

    // The reference site, its page stamping what it shows; the program as a user starts it.
    Child server;
    const std::string base = folvane::bench::StartSite(home, server, stamps);
    if (base.empty()) return Fail("the reference site did not start", ReadFile(home + "/site.out"));
    Child program = folvane::bench::StartProgram(home);
    if (!Pump([&] { return LogHas(log, "message: hello"); }, 60))
        return Fail("the library page did not load", ReadFile(log));

    // The floor's web view, open on its own part of the screen.
    const std::string fifo = home + "/view-control", viewReport = home + "/view-report";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return Fail("no control pipe for the web view", fifo);
    SpawnOptions viewOptions;
    viewOptions.unset = {"WEBKIT_DISABLE_COMPOSITING_MODE"};
    viewOptions.output = home + "/view.out";
    Child view = Spawn({"/usr/bin/python3", std::string(FOLVANE_SOURCE_DIR) + "/bench/bare_webview.py", fifo,
                        viewReport, "640x480+0+0"},
                       viewOptions);
    if (!Pump([&] { return !ReadLines(viewReport).empty(); }, 30))
        return Fail("the bare web view did not start", ReadFile(home + "/view.out"));

    // The application in front, with the selection.
    X11Client x;
    Peer peer;
    if (!StartInFront(peer, x, {"--text", kText, "--select", kSelect, "--geometry", "600x300+900+600"}))
        return Fail("the test peer did not come to the front", "");
    auto peerInFront = [&] { return x.activeWindow() == peer.window() && peer.focused(); };

    const std::string loadBefore = ReadFile("/proc/loadavg");
    const std::string address = base + "/?add=" + folvane::QueryEscape(kSelected);
    // Where the time goes: until the page is asked for at the site, and from there until it shows.
    folvane::bench::Figures summon, floorView, captureAlone, summonRequest, summonPage, viewRequest, viewPage;
    // Run 0 warms the panel, the web view and the site up; it is not counted.
    for (int i = 0; i <= runs; ++i) {
        // Alt+B over the peer, until the panel's page shows the selection.
        if (!Pump(peerInFront, 10)) return Fail("the test peer lost the front", ReadFile(log));
        double start = Now();
        x.chord({"Alt_L", "b"});
        double shown = 0;
        if (!Pump([&] { return (shown = ShownAfter(stamps, start)) > 0; }, 30))
            return Fail("the panel's page did not show the selection", ReadFile(log) + ReadFile(stamps));
        if (i > 0) {
            const double requested = RequestedAfter(stamps, start);
            summon.add((shown - start) * 1000);
            summonRequest.add((requested - start) * 1000);
            summonPage.add((shown - requested) * 1000);
        }
        // Alt+B again hides the panel; the peer is in front again.
        if (!Pump([&] { return PanelOf(x, program.pid()) != 0; }, 10)) return Fail("no quick panel", ReadFile(log));
        x.chord({"Alt_L", "b"});
        if (!Pump([&] { return PanelOf(x, program.pid()) == 0; }, 10))
            return Fail("the second Alt+B did not hide the panel", ReadFile(log));
        if (!Pump(peerInFront, 10)) x.activate(peer.window());

        // The bare web view loading the same address.
        start = Now();
        Tell(fifo, address);
        if (!Pump([&] { return (shown = ShownAfter(stamps, start)) > 0; }, 30))
            return Fail("the bare web view's page did not show the selection", ReadFile(stamps));
        if (i > 0) {
            const double requested = RequestedAfter(stamps, start);
            floorView.add((shown - start) * 1000);
            viewRequest.add((requested - start) * 1000);
            viewPage.add((shown - requested) * 1000);
        }

        // The capture process alone, over the same selection, with folders of its own.
        if (!Pump(peerInFront, 10)) return Fail("the test peer lost the front", "");
        SpawnOptions captureOptions;
        captureOptions.env = folvane::bench::ProgramEnvironment(home);
        captureOptions.env["XDG_CACHE_HOME"] = home + "/capture-cache";
        captureOptions.env["XDG_STATE_HOME"] = home + "/capture-state";
        start = Now();
        Child capture = Spawn({FOLVANE_BINARY, "--capture-selection"}, captureOptions);
        const double ended = EndOf(capture.pid(), 10);
        if (capture.wait(10) != 0 || ended == 0) return Fail("the capture process failed", "");
        if (i > 0) captureAlone.add((ended - start) * 1000);
        if (ReadFile(home + "/capture-cache/com.kestrin.folvanelibrary/selection.txt") != kSelected)
            return Fail("the capture process did not read the selection",
                        ReadFile(home + "/capture-state/Folvane Library.log"));
    }

    std::printf("runs                                         %d, alternating (after one warm-up)\n", runs);
    std::printf("load average before, after                   %.14s, %.14s\n", loadBefore.c_str(),
                ReadFile("/proc/loadavg").c_str());
    std::printf("Alt+B -> the panel's page shows the selection %s ms (median, lowest-highest)\n",
                summon.text("%.1f").c_str());
    std::printf("floor: a bare WebKitGTK view loading it       %s ms\n", floorView.text("%.1f").c_str());
    std::printf("floor: the capture process alone              %s ms\n", captureAlone.text("%.1f").c_str());
    const double floors = floorView.median() + captureAlone.median();
    std::printf("ratio to the sum of the floors' medians       %.2f\n", floors > 0 ? summon.median() / floors : 0);
    std::printf("where it goes: Alt+B -> the page's request    %s ms; request -> shown %s ms\n",
                summonRequest.text("%.1f").c_str(), summonPage.text("%.1f").c_str());
    std::printf("               bare view: told -> request     %s ms; request -> shown %s ms\n",
                viewRequest.text("%.1f").c_str(), viewPage.text("%.1f").c_str());
    StopWithItsWebProcesses(program);
    StopWithItsWebProcesses(view);
    server.stop();
    peer.stop();
    RemoveFolder(home);
    return 0;
}
