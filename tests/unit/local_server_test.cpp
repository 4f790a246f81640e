// Starting the local development server before a page is loaded: probes against a real loopback
// server, a real shell starting a fake server, and virtual time for the pauses between probes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/AppDelegate.h"
#include "app/LocalServer.h"
#include "support/AppFixture.h"
#include "support/LoopbackServer.h"

namespace folvane::testing {
namespace {

namespace fs = std::filesystem;

class LocalServerTest : public SimTest {
protected:
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A project folder whose ".venv/bin/uvicorn" records its arguments and working folder.
    std::string makeProject(const std::string& name) {
        std::string dir = desktop.home() + "/" + name;
        fs::create_directories(dir + "/.venv/bin");
        std::string script = dir + "/.venv/bin/uvicorn";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s\\n' \"$(pwd)\" \"$*\" > '" << marker() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
        desktop.settings.setString(settings::ProjectDir, dir);
        return dir;
    }
    std::string marker() const { return desktop.home() + "/started.txt"; }
    // The server's output file of these tests, in place of the fixed one in /tmp.
    std::string output() const { return desktop.home() + "/tmp/paper_library.log"; }
    std::string fallback() { return desktop.platform().folders.logs + "/paper_library.log"; }
    // What the fake server recorded, once its whole line is there (it writes nothing after it,
    // so the home can go); what there is after 5 s without.
    std::string waitForMarker() {
        std::string text;
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(marker());
            std::stringstream s;
            s << in.rdbuf();
            text = s.str();
            if (!text.empty() && text.back() == '\n') break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return text;
    }
    void countProbes(LoopbackServer& server, int status = 200) {
        server.server.Get("/api/papers", [this, status](const httplib::Request&, httplib::Response& res) {
            ++probes;
            res.status = status;
            res.set_content("[]", "application/json");
        });
    }
    std::atomic<int> probes{0};
};

TEST_F(LocalServerTest, RemoteSiteIsLeftAlone) {
    LoopbackServer server;
    countProbes(server);
    server.start();
    desktop.settings.setString(settings::AppURL, "https://papers.example.org");
    makeProject("project");
    EnsureServer(desktop.platform(), output());
    EXPECT_EQ(probes, 0);
    EXPECT_EQ(desktop.clock.sleptSeconds(), 0);
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(LocalServerTest, ServerAlreadyUpIsProbedOnce) {
    LoopbackServer server;
    countProbes(server);
    server.start();
    for (const char* host : {"127.0.0.1", "localhost"}) {
        probes = 0;
        desktop.settings.setString(settings::AppURL,
                                   std::string("http://") + host + ":" + std::to_string(server.port()) + "/");
        makeProject("project");
        EnsureServer(desktop.platform(), output());
        EXPECT_EQ(probes, 1) << host;
        EXPECT_FALSE(fs::exists(marker())) << host;
    }
}

TEST_F(LocalServerTest, ServerThatComesUpAfterASecondIsWaitedFor) {
    makeProject("project");
    // Nothing listens until one second has passed.
    int port = FreePort();
    desktop.settings.setString(settings::AppURL, "http://127.0.0.1:" + std::to_string(port));
    httplib::Server real;
    real.Get("/api/papers", [this](const httplib::Request&, httplib::Response& res) {
        ++probes;
        res.set_content("[]", "application/json");
    });
    std::thread serving;
    desktop.at(1.0, [&] {
        real.bind_to_port("127.0.0.1", port);
        serving = std::thread([&] { real.listen_after_bind(); });
        while (!real.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EnsureServer(desktop.platform(), output());
    EXPECT_EQ(desktop.clock.sleptSeconds(), 1.0);
    EXPECT_EQ(probes, 1);
    EXPECT_NE(waitForMarker().find("main:app --port 8000"), std::string::npos);
    real.stop();
    if (serving.joinable()) serving.join();
}

TEST_F(LocalServerTest, WrongStatusCountsAsDownAndAllProbesRun) {
    LoopbackServer server;
    countProbes(server, 404);
    server.start();
    desktop.settings.setString(settings::AppURL, server.base());
    makeProject("project");
    EnsureServer(desktop.platform(), output());
    EXPECT_EQ(probes, 21);
    EXPECT_EQ(desktop.clock.sleptSeconds(), 5.0);
    EXPECT_NE(waitForMarker().find("main:app --port 8000"), std::string::npos);
}

TEST_F(LocalServerTest, TheServerHoldsNoDescriptorOfTheProgram) {
    desktop.settings.setString(settings::AppURL, "http://127.0.0.1:" + std::to_string(FreePort()));
    std::string dir = makeProject("project");
    // A descriptor of ours that is not closed on exec, as libraries leave some.
    int ours = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(ours, 3);
    std::ofstream(dir + "/.venv/bin/uvicorn")
        << "#!/bin/sh\n[ -e /proc/$$/fd/" << ours << " ] && held=ours || held=none\necho \"$held\" > '" << marker()
        << "'\n";
    EnsureServer(desktop.platform(), output());
    std::string held = waitForMarker();
    ::close(ours);
    EXPECT_EQ(held, "none\n");
}

TEST_F(LocalServerTest, MissingProjectFolderMeansTwentyPausesAndNoLogLine) {
    desktop.settings.setString(settings::AppURL, "http://127.0.0.1:" + std::to_string(FreePort()));
    desktop.settings.setString(settings::ProjectDir, desktop.home() + "/no such folder");
    EnsureServer(desktop.platform(), output());
    EXPECT_EQ(desktop.clock.sleptSeconds(), 5.0);
    EXPECT_TRUE(log().empty());
}

// An installed program the user has given no project folder waits as for a missing one.
TEST_F(LocalServerTest, NoProjectFolderAtAllMeansTwentyPausesAndNoLogLine) {
    desktop.settings.setString(settings::AppURL, "http://127.0.0.1:" + std::to_string(FreePort()));
    desktop.settings.setString(settings::ProjectDir, "");
    ASSERT_EQ(ProjectDirectory(desktop.settings, desktop.platform().folders.bundle), "");
    EnsureServer(desktop.platform());
    EXPECT_EQ(desktop.clock.sleptSeconds(), 5.0);
    EXPECT_TRUE(log().empty());
}

TEST_F(LocalServerTest, TheFolderNameCannotChangeTheCommand) {
    desktop.settings.setString(settings::AppURL, "http://127.0.0.1:" + std::to_string(FreePort()));
    std::string dir = makeProject("it's a \"site\" $HOME; touch pwned\n`id` (2)");
    // The shell starts in the program's working folder: a folder of this test's own, so a command
    // that escaped its quotes leaves its file here, not in the build folder for the next run.
    const fs::path workingFolder = desktop.home() + "/working folder";
    fs::create_directories(workingFolder);
    const fs::path before = fs::current_path();
    fs::current_path(workingFolder);
    EnsureServer(desktop.platform(), output());
    std::string started = waitForMarker();
    fs::current_path(before);
    EXPECT_EQ(started, dir + "|main:app --port 8000\n");
    EXPECT_FALSE(fs::exists(desktop.home() + "/pwned"));
    EXPECT_FALSE(fs::exists(workingFolder / "pwned"));
}

TEST_F(LocalServerTest, TheMainThreadNeverWaitsForTheServerAndOneCheckRunsAtATime) {
    useRemoteSite();
    AppDelegate app(desktop.platform());
    desktop.app.run(app);
    app.library.libWindow->orderOut();
    app.site.localServer.outputPath = output();

    // The site goes local and its server answers 404 however long it is waited for.
    LoopbackServer server;
    countProbes(server, 404);
    server.start();
    desktop.settings.setString(settings::AppURL, server.base());
    const std::string dir = makeProject("project");
    std::ofstream(dir + "/.venv/bin/uvicorn") << "#!/bin/sh\necho started >> '" << marker() << "'\n";
    desktop.background.hold();

    // The library window, a second start and the quick panel each return at once; the later two
    // wait for the check the first began.
    app.showLibraryWindow();
    app.applicationShouldHandleReopen(false);
    app.showPanelWithSelection(std::string("some words"), std::nullopt);
    EXPECT_EQ(desktop.clock.sleptSeconds(), 0);
    EXPECT_EQ(probes, 0);
    EXPECT_EQ(desktop.background.heldCount(), 1u);
    desktop.mainQueue.runUntilIdle();
    EXPECT_TRUE(app.library.libWindow->isVisible()) << "the library window shows at once, while the site starts";
    EXPECT_EQ(desktop.asSim(app.panel.web.get())->currentURL(), "");

    // The check on its worker: one failed probe, one start, 20 pauses and probes, as before.
    EXPECT_EQ(desktop.background.runHeld(), 1u);
    EXPECT_EQ(probes, 21);
    EXPECT_EQ(desktop.clock.sleptSeconds(), 5.0);
    EXPECT_EQ(waitForMarker(), "started\n");
    desktop.mainQueue.runUntilIdle();
    EXPECT_TRUE(app.library.libWindow->isVisible());
    EXPECT_EQ(desktop.asSim(app.panel.web.get())->currentURL(), server.base() + "/?add=some%20words");
    EXPECT_TRUE(app.panel.window->isVisible());

    // A later showing checks again.
    app.showLibraryWindow();
    EXPECT_EQ(desktop.background.heldCount(), 1u);
    desktop.background.runHeld();
    EXPECT_EQ(probes, 42);
}

TEST_F(LocalServerTest, TheOutputFileIsTheUsersOwnRegularFileElseOneInTheStateFolder) {
    desktop.settings.setString(settings::AppURL, "http://127.0.0.1:" + std::to_string(FreePort()));
    const std::string dir = makeProject("project");
    std::ofstream(dir + "/.venv/bin/uvicorn") << "#!/bin/sh\necho said on stdout\necho said on stderr >&2\n"
                                              << "echo started > '" << marker() << "'\n";
    const std::string said = "said on stdout\nsaid on stderr\n";
    const std::string other = desktop.home() + "/someone else's file";
    const std::string nowhere = desktop.home() + "/not there";
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string refused;  // "": the file at the fixed path is used
    };
    const Case cases[] = {
        {"no file yet", [] {}, ""},
        {"an earlier output of ours, emptied", [&] { writeFile(output(), "an earlier start's output\n"); }, ""},
        {"a link to another file", [&] { fs::create_symlink(other, output()); }, "is a link"},
        {"a link to nothing", [&] { fs::create_symlink(nowhere, output()); }, "is a link"},
        {"a second name of another file", [&] { fs::create_hard_link(other, output()); }, "has another name too"},
        {"a FIFO nobody reads", [&] { ASSERT_EQ(::mkfifo(output().c_str(), 0600), 0); }, "No such device or address"},
        {"a file of another user",
         [&] {
             writeFile(output(), "kept\n");
             ASSERT_EQ(::chown(output().c_str(), 65534, 65534), 0);  // nobody
         },
         "belongs to another user"},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "a file of another user" && ::geteuid() != 0) continue;  // only root can make one
        SCOPED_TRACE(c.name);
        for (const std::string& f : {output(), fallback(), marker(), other, nowhere}) fs::remove(f);
        writeFile(other, "kept\n");
        const std::size_t lines = log().size();
        c.plant();

        EnsureServer(desktop.platform(), output());
        ASSERT_EQ(waitForMarker(), "started\n") << "the server did not start";
        EXPECT_EQ(contents(other), "kept\n");
        EXPECT_FALSE(fs::exists(nowhere));
        if (c.refused.empty()) {
            EXPECT_EQ(contents(output()), said);
            EXPECT_EQ(log().size(), lines);
            EXPECT_FALSE(fs::exists(fallback()));
        } else {
            EXPECT_EQ(contents(fallback()), said);
            ASSERT_EQ(log().size(), lines + 1);
            EXPECT_EQ(log().back(),
                      "server: " + output() + " " + c.refused + " — the server's output goes to " + fallback());
            if (fs::is_regular_file(output()) && !fs::is_symlink(output())) { EXPECT_EQ(contents(output()), "kept\n"); }
        }
    }
}

TEST(ServerCommand, QuotesTheFolderForTheShell) {
    EXPECT_EQ(ShellQuote("plain"), "'plain'");
    EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
    EXPECT_EQ(ServerStartCommand("/srv/my site"),
              "cd '/srv/my site' && nohup .venv/bin/uvicorn main:app --port 8000 &");
}

}  // namespace
}  // namespace folvane::testing
