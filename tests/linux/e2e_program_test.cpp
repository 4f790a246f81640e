// The built program end to end, in the test desktop, against the reference site (or a test page)
// on loopback: the launch and its log, the library page, links to other hosts, the local server,
// a second start, hot keys, the window frame kept across restarts, a screenshot, termination signals.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include <algorithm>
#include <filesystem>

#include "platform/linux/gtk/GRef.h"
#include "tests/linux/support/PageServer.h"
#include "tests/linux/support/ProgramFixture.h"
#include "tests/linux/support/Responsiveness.h"

namespace folvane::desktop_test {
namespace {

const char* kAllHotKeys = "hotkeys: ⌥B registered, ⌥C registered, ⌥Q registered, ⌥V registered";

using E2E = ProgramTest;

TEST_F(E2E, TheLaunchIsLoggedInOrderAndTheLibraryPageSaysHelloAndLearnsTheAgentStatus) {
    const std::string base = useSite();
    Child& program = start();
    ASSERT_TRUE(waitForLog("message: hello")) << ReadFile(logPath());
    std::vector<std::string> lines = log();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(IsBanner(lines[0], base)) << lines[0];
    EXPECT_EQ(lines[1], "accessibility trusted: YES");
    EXPECT_EQ(lines[2], kAllHotKeys);
    EXPECT_EQ(lines[3].rfind("claude: ", 0), 0u) << lines[3];
    // Every line is stamped with the local time and two spaces.
    for (const auto& raw : ReadLines(logPath()))
        EXPECT_TRUE(std::regex_match(raw, std::regex(R"(\d\d:\d\d:\d\d  \S.*)"))) << raw;

    // The library window shows the site, and the page has received the agent's status.
    ASSERT_TRUE(waitForWindows(program, 1));
    ::Window library = windowsOf(program)[0];
    EXPECT_EQ(x.title(library), "Folvane Library");
    EXPECT_TRUE(Pump([&] { return x.activeWindow() == library; }));
    EXPECT_TRUE(Pump([&] { return AccessibleText(program.pid()).find("claudeStatus") != std::string::npos; }))
        << AccessibleText(program.pid());
    EXPECT_EQ(AccessibleNameOfRole(program.pid(), "document web"), "Folvane Library");
    EXPECT_TRUE(program.running());
}

// The window manager and the desktop's task list show the program's own icon, drawn from the icon
// theme (the build folder's icons here), and match the window to the desktop entry by its class.
TEST_F(E2E, TheWindowHasTheProgramsIconAndTheDesktopEntrysClass) {
    useSite();
    Child& program = start();
    ASSERT_TRUE(waitForWindows(program, 1));
    ::Window library = windowsOf(program)[0];
    // _NET_WM_ICON: width, height, then width × height pixels, for each size given.
    std::vector<unsigned long> icon;
    ASSERT_TRUE(Pump([&] { return !(icon = x.cardinals(library, "_NET_WM_ICON")).empty(); })) << "a generic icon";
    ASSERT_GE(icon.size(), 2u);
    EXPECT_GE(icon[0], 16u);
    EXPECT_EQ(icon[0], icon[1]);
    // The icon's own colour, not a theme's stand-in.
    bool ours = false;
    for (std::size_t i = 2; i < icon.size() && i < 2 + icon[0] * icon[1]; ++i) ours |= (icon[i] & 0xffffff) == 0x2d5a7b;
    EXPECT_TRUE(ours) << "not the program's icon";

    const std::string entry = ReadFile(std::string(FOLVANE_SOURCE_DIR) + "/data/com.kestrin.folvanelibrary.desktop.in");
    std::smatch wmClass;
    ASSERT_TRUE(std::regex_search(entry, wmClass, std::regex("\nStartupWMClass=(.*)\n")));
    EXPECT_EQ(x.wmClass(library).second, wmClass[1].str());
}

// At rest nothing of the program wakes on a timer of its own: WebKit's watch of the system's free
// memory, a thread that reads /proc/meminfo every few seconds, is not running.
TEST_F(E2E, NoThreadOfTheProgramWatchesTheSystemsFreeMemory) {
    useSite();
    Child& program = start();
    ASSERT_TRUE(waitForLog("message: hello")) << ReadFile(logPath());
    std::vector<std::string> threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(program.pid()) + "/task")) {
        std::string name = ReadFile(task.path().string() + "/comm");
        threads.push_back(name.substr(0, name.find('\n')));
    }
    EXPECT_GT(threads.size(), 1u);
    EXPECT_EQ(std::count(threads.begin(), threads.end(), "PressureMonitor"), 0);
}

TEST_F(E2E, AScreenshotOfTheLibraryWindowShowsTheSite) {
    useSite();
    Child& program = start();
    ASSERT_TRUE(waitForLog("message: hello"));
    ASSERT_TRUE(waitForWindows(program, 1));
    ::Window library = windowsOf(program)[0];
    // The papers are listed once the page has fetched them.
    ASSERT_TRUE(Pump(
        [&] { return AccessibleText(program.pid()).find("Notes on Running a Reading Group") != std::string::npos; }));
    PumpFor(0.5);
    const std::string shot = home + "/library.png";
    ASSERT_EQ(RunCommand({"import", "-window", std::to_string(library), shot}), 0);
    std::string info = Output({"convert", shot, "-format", "%w %h %k", "info:"});
    int width = 0, height = 0, colours = 0;
    ASSERT_EQ(std::sscanf(info.c_str(), "%d %d %d", &width, &height, &colours), 3) << info;
    XFrame frame = x.frame(library);
    EXPECT_GE(width, 700);
    EXPECT_GE(height, 500);
    EXPECT_LE(width, frame.width);
    // A blank or single-colour window has a handful of colours; anti-aliased text has many.
    EXPECT_GT(colours, 64) << "the window looks blank: " << info;
}

TEST_F(E2E, ALinkToAnotherHostOpensInTheDefaultBrowserAndThePageStays) {
    PageServer site;
    PageServer elsewhere("127.0.0.2");
    const std::string away = elsewhere.url("/paper?id=12.b");
    site.page("/", std::string("<!DOCTYPE html><html><head><title>Link page</title><script>") + kPost +
                       "</script></head><body style='margin:0'>"
                       "<a href='" +
                       away +
                       "' style='display:block;position:fixed;inset:0;font-size:40px'>"
                       "A paper elsewhere</a>"
                       "<script>post({action: 'hello', account: 'ada'});</script></body></html>");
    writeSettings({{"AppURL", site.base()}});
    Child& program = start();
    ASSERT_TRUE(waitForLog("message: hello"));
    ASSERT_TRUE(waitForWindows(program, 1));
    ::Window library = windowsOf(program)[0];
    ASSERT_TRUE(Pump([&] { return x.activeWindow() == library; }));
    PumpFor(0.5);
    auto [cx, cy] = x.center(library);
    x.click(cx, cy + 100);
    ASSERT_TRUE(Pump([&] { return !Records("browser").empty(); })) << "the browser was not asked";
    EXPECT_EQ(Records("browser"), std::vector<std::string>{away});
    PumpFor(0.5);
    EXPECT_EQ(elsewhere.totalHits(), 0) << "the web view followed the link";
    EXPECT_EQ(site.hits("/"), 1) << "the page was reloaded";
    EXPECT_EQ(AccessibleNameOfRole(program.pid(), "document web"), "Link page");
}

TEST_F(E2E, TheLocalServerIsStartedWhenItIsDownAndOutlivesTheProgram) {
    if (answers(8000)) GTEST_SKIP() << "something else answers on port 8000";
    writeSettings({{"AppURL", "http://127.0.0.1:8000"}, {"ProjectDir", makeServerProject()}});
    Child& program = start();
    ASSERT_TRUE(waitForLog("message: hello", 60)) << ReadFile(logPath());
    auto started = ReadLines(home + "/uvicorn-started");
    ASSERT_EQ(started.size(), 1u);
    pid_t server = pid_t(std::stol(started[0]));
    program.stop();
    PumpFor(0.5);
    EXPECT_EQ(::kill(server, 0), 0) << "the server stopped with the program";
}

TEST_F(E2E, TheLocalServerIsNotStartedWhenItIsUp) {
    int port = freePort();
    startSite(port);
    writeSettings({{"AppURL", "http://127.0.0.1:" + std::to_string(port)}, {"ProjectDir", makeServerProject()}});
    start();
    ASSERT_TRUE(waitForLog("message: hello"));
    PumpFor(0.5);
    EXPECT_FALSE(std::filesystem::exists(home + "/uvicorn-started"));
}

// While a local site's server is waited for (at the launch and at a second start), the main loop
// goes on answering, and the second start waits for the check the launch began.
TEST_F(E2E, TheMainLoopAnswersWhileTheLocalServerIsWaitedFor) {
    // A port that takes connections and never answers a request on them.
    int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 128), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int silentPort = ntohs(address.sin_port);

    // A project whose server only notes each start.
    const std::string project = home + "/project";
    const std::string starts = home + "/server-starts";
    WriteFile(project + "/.venv/bin/uvicorn", "#!/bin/sh\necho started >> '" + starts + "'\n");
    std::filesystem::permissions(project + "/.venv/bin/uvicorn", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    struct Case {
        const char* name;
        int port;
        bool checkOutlastsTheLaunch;  // the launch's check still runs at the second start
    };
    const Case cases[] = {{"a local site that takes connections and never answers", silentPort, true},
                          {"a local site whose port is closed", freePort(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(starts);
        writeSettings({{"AppURL", "http://127.0.0.1:" + std::to_string(c.port)}, {"ProjectDir", project}});
        Responsiveness probe;
        Child& program = start();
        ASSERT_TRUE(Pump([&] { return probe.settled(); }, 60)) << "the launch never settled";
        probe.reset();
        Child& second = start();
        EXPECT_EQ(second.wait(40), 0);
        PumpFor(2);
        probe.stop();
        const std::string figures = probe.describe(c.name);
        std::printf("responsiveness: %s\n", figures.c_str());
        EXPECT_TRUE(probe.mainLoop().responsive()) << figures;
        if (c.checkOutlastsTheLaunch) {
            EXPECT_EQ(ReadLines(starts).size(), 1u) << "a second server start while the first was waited for";
        }
        program.stop();
    }
    ::close(silent);
}

TEST_F(E2E, ASecondStartIsAReopenOfTheRunningProgram) {
    useSite();
    Child& program = start();
    ASSERT_TRUE(waitForLog("message: hello"));
    ASSERT_TRUE(waitForWindows(program, 1));
    ::Window library = windowsOf(program)[0];

    // Closing the library window only hides it; the program keeps running.
    x.closeWindow(library);
    ASSERT_TRUE(waitForWindows(program, 0));
    PumpFor(0.3);
    EXPECT_TRUE(program.running());

    Child& second = start({"no-such-file.pdf", "--gapplication-service"});
    EXPECT_EQ(second.wait(20), 0);
    ASSERT_TRUE(waitForWindows(program, 1)) << "the running program did not show its window again";
    EXPECT_EQ(windowsOf(program)[0], library);
    EXPECT_EQ(count("=== Folvane Library"), 1u) << "the second start started nothing of its own";
    EXPECT_EQ(count("message: hello"), 1u) << "the page was not reloaded";

    // Files named on a second start go to the running program, which shows its window too.
    const std::string pdf = home + "/Documents/dropped.pdf";
    WriteFile(pdf, "%PDF-1.4\n%%EOF\n");
    x.closeWindow(library);
    ASSERT_TRUE(waitForWindows(program, 0));
    EXPECT_EQ(start({pdf}).wait(20), 0);
    EXPECT_TRUE(waitForLog("dock drop: dropped.pdf"));
    EXPECT_TRUE(waitForWindows(program, 1));
    EXPECT_EQ(count("=== Folvane Library"), 1u);
}

TEST_F(E2E, FilesNamedAtTheFirstStartArriveAfterTheLaunchAndOtherWordsAreIgnored) {
    useSite();
    const std::string pdf = home + "/Documents/first paper.pdf";
    WriteFile(pdf, "%PDF-1.4\n%%EOF\n");
    const std::string relative = "../Documents/second.pdf";
    WriteFile(home + "/Documents/second.pdf", "%PDF-1.4\n%%EOF\n");
    platform_linux::GStr uri(g_filename_to_uri(pdf.c_str(), nullptr, nullptr));
    std::filesystem::create_directories(home + "/cwd");
    Child& program = start({uri.str(), "missing.pdf", "--gapplication-service", "--capture-quote", relative},
                           {{"PWD", home + "/cwd"}}, home + "/cwd");
    ASSERT_TRUE(waitForLog("dock drop: second.pdf")) << ReadFile(logPath());
    std::vector<std::string> lines = log();
    EXPECT_EQ(lines[1], "accessibility trusted: YES");
    std::size_t first = 0, second = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "dock drop: first paper.pdf") first = i;
        if (lines[i] == "dock drop: second.pdf") second = i;
    }
    EXPECT_GT(first, 2u) << "after the launch";
    EXPECT_GT(second, first) << "in the order given";
    EXPECT_TRUE(waitForWindows(program, 1));
    EXPECT_TRUE(program.running());
}

TEST_F(E2E, AHotKeyAnotherClientHoldsFailsAndTheOthersWork) {
    useSite();
    X11Client other;
    ASSERT_TRUE(other.grabKey("q", Mod1Mask)) << "another program takes Alt+Q first";
    Child& program = start();
    ASSERT_TRUE(waitForLog("message: hello"));
    EXPECT_TRUE(logHas("hotkeys: ⌥B registered, ⌥C registered, ⌥Q FAILED, ⌥V registered")) << ReadFile(logPath());

    // Alt+B summons the quick panel, a floating utility window, over whatever has the focus.
    ASSERT_TRUE(waitForWindows(program, 1));
    x.chord({"Alt_L", "b"});
    ASSERT_TRUE(waitForWindows(program, 2)) << "the quick panel did not appear";
    ::Window panel = 0;
    for (::Window w : windowsOf(program)) {
        auto types = x.atomNames(w, "_NET_WM_WINDOW_TYPE");
        if (!types.empty() && types[0] == "_NET_WM_WINDOW_TYPE_UTILITY") panel = w;
    }
    ASSERT_NE(panel, 0u);
    EXPECT_TRUE(Pump([&] { return x.activeWindow() == panel; }));
    EXPECT_TRUE(x.hasState(panel, "_NET_WM_STATE_ABOVE"));
}

TEST_F(E2E, TheLibraryWindowFrameIsKeptAcrossRestarts) {
    useSite();
    {
        Child& program = start();
        ASSERT_TRUE(waitForLog("message: hello"));
        ASSERT_TRUE(waitForWindows(program, 1));
        ::Window library = windowsOf(program)[0];
        XMoveResizeWindow(x.display(), library, 140, 120, 1000, 700);
        XSync(x.display(), False);
        ASSERT_TRUE(Pump([&] {
            Json file = Json::parse(ReadFile(settingsPath()), nullptr, false);
            return file.is_object() && file.contains("NSWindow Frame LibraryWindow");
        }));
        PumpFor(0.5);
        program.stop();
    }
    Json saved = Json::parse(ReadFile(settingsPath()));
    Rect frame;
    ASSERT_EQ(std::sscanf(saved.value("NSWindow Frame LibraryWindow", "").c_str(), "%lf %lf %lf %lf", &frame.origin.x,
                          &frame.origin.y, &frame.size.width, &frame.size.height),
              4);
    EXPECT_GT(frame.size.width, 1000) << "the outer frame, decorations included";

    Child& again = start();
    ASSERT_TRUE(waitForWindows(again, 1));
    ::Window library = windowsOf(again)[0];
    XFrame expected{int(frame.origin.x), int(x.screenHeight() - frame.maxY()), int(frame.size.width),
                    int(frame.size.height)};
    EXPECT_TRUE(Pump([&] {
        XFrame now = x.frame(library);
        return now.x == expected.x && now.y == expected.y && now.width == expected.width &&
               now.height == expected.height;
    }));
}

// With GDK's scale of 2 the program lays its windows out in GDK's pixels, two device pixels each:
// the library window, centred on first start and restored from its saved frame, lies within the
// screen, its title bar and menu bar included.
TEST_F(E2E, WithGdkScaleTwoTheLibraryWindowLiesWithinTheScreen) {
    useSite();
    auto within = [&](::Window w) {
        XFrame f = x.frame(w);
        return f.width > 0 && f.x >= 0 && f.y >= 0 && f.x + f.width <= x.screenWidth() &&
               f.y + f.height <= x.screenHeight();
    };
    auto describe = [&](::Window w) {
        XFrame f = x.frame(w);
        return std::to_string(f.x) + "," + std::to_string(f.y) + " " + std::to_string(f.width) + "x" +
               std::to_string(f.height) + " on " + std::to_string(x.screenWidth()) + "x" +
               std::to_string(x.screenHeight());
    };
    for (const char* run : {"first start", "restart"}) {
        SCOPED_TRACE(run);
        Child& program = start({}, {{"GDK_SCALE", "2"}});
        ASSERT_TRUE(waitForLog("message: hello"));
        ASSERT_TRUE(waitForWindows(program, 1));
        ::Window library = windowsOf(program)[0];
        EXPECT_TRUE(Pump([&] { return within(library); }, 10)) << describe(library);
        ASSERT_TRUE(Pump([&] {
            Json file = Json::parse(ReadFile(settingsPath()), nullptr, false);
            return file.is_object() && file.contains("NSWindow Frame LibraryWindow");
        }));
        program.stop();
        programs.clear();
        std::filesystem::remove(logPath());
    }
}

TEST_F(E2E, ASignInSurvivesARestart) {
    PageServer site;
    site.page("/", std::string("<!DOCTYPE html><html><head><title>Sign-in page</title><script>") + kPost +
                       "</script></head><body><script>"
                       "if (document.cookie.indexOf('signed=in') >= 0) post({action: 'still-signed-in'});"
                       "else { document.cookie = 'signed=in; max-age=86400; path=/'; post({action: 'signed-in'}); }"
                       "</script></body></html>");
    writeSettings({{"AppURL", site.base()}});
    Child& first = start();
    ASSERT_TRUE(waitForLog("message: signed-in"));
    // Quit from the menu, as a user would.
    PumpFor(1);
    EXPECT_EQ(RunCommand({"gapplication", "action", "com.kestrin.folvanelibrary", "menu", "'terminate:'"}), 0);
    EXPECT_EQ(first.wait(20), 0);
    start();
    EXPECT_TRUE(waitForLog("message: still-signed-in")) << ReadFile(logPath());
}

// A termination request (from the system, Ctrl+C in a terminal, a closed terminal) quits the
// program as Quit does, and the log says which.
TEST_F(E2E, ATerminationSignalQuitsTheProgramAsQuitDoes) {
    useSite();
    const std::pair<int, std::string> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    std::size_t started = 0;
    for (const auto& [signal, name] : signals) {
        Child& program = start();
        ++started;
        ASSERT_TRUE(Pump([&] { return count("message: hello") == started; }, 40)) << ReadFile(logPath());
        ::kill(program.pid(), signal);
        EXPECT_EQ(program.wait(20), 0) << name;
        EXPECT_TRUE(logHas("app: termination request (" + name + ") — quitting")) << ReadFile(logPath());
    }

    // Started with the hang-up signal ignored (nohup), the program leaves it so.
    SpawnOptions options;
    options.env = programEnvironment();
    options.output = home + "/nohup.out";
    programs.push_back(Spawn({"nohup", FOLVANE_BINARY}, options));
    Child& program = programs.back();
    ASSERT_TRUE(Pump([&] { return count("message: hello") == started + 1; }, 40)) << ReadFile(logPath());
    ::kill(program.pid(), SIGHUP);
    PumpFor(1);
    EXPECT_TRUE(program.running());
    EXPECT_EQ(count("app: termination request"), started);
}

TEST_F(E2E, WithoutTheAccessibilityBusAccessibilityIsNotTrustedAndTheProgramRunsOn) {
    const std::string base = useSite();
    Child& program = start({}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home + "/no-bus"}});
    ASSERT_TRUE(waitForLog("message: hello"));
    std::vector<std::string> lines = log();
    EXPECT_TRUE(IsBanner(lines[0], base));
    EXPECT_EQ(lines[1], "accessibility trusted: NO — selection capture and Preview tiling are off until granted");
    EXPECT_EQ(lines[2], kAllHotKeys);
    EXPECT_TRUE(program.running());
}

TEST_F(E2E, TheCaptureFlagsEndAtOnceWithoutADisplay) {
    for (const char* flag : {"--capture-selection", "--capture-quote"}) {
        Child& capture = start({flag}, {{"DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", ""}});
        EXPECT_EQ(capture.wait(20), 0) << flag;
    }
    EXPECT_EQ(count("=== Folvane Library"), 0u);
}

}  // namespace
}  // namespace folvane::desktop_test
