// Finding claude: the usual places in order, then the login shell.
#include <cstdlib>
#include <iterator>

#include "agent/Agent.h"

#include "base/Log.h"
#include "tests/support/AppFixture.h"

namespace folvane::testing {
namespace {

namespace fs = std::filesystem;

class DiscoveryTest : public SimTest {
protected:
    DiscoveryTest() {
        useRemoteSite();
        shellRecord = desktop.home() + "/shell-args.txt";
    }
    void executable(const std::string& path, const std::string& content = "#!/bin/sh\n") {
        writeFile(path, content);
        fs::permissions(path, fs::perms::owner_all);
    }
    // A login shell that records how it was asked and prints the answer file.
    void fakeShell(const std::string& answerScript) {
        shell = desktop.home() + "/fake-shell";
        executable(shell, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + shellRecord + "'\n" + answerScript);
    }
    void launch() {
        app = std::make_unique<AppDelegate>(desktop.platform());
        app->agent.claudeShell = shell.empty() ? desktop.home() + "/no-shell-here" : shell;
        desktop.app.run(*app);
    }
    bool waitForLog(const std::string& line) {
        return desktop.mainQueue.waitFor([&] { return logHas(line); }, 30);
    }
    sim::SimWebView& lib() { return *desktop.asSim(app->library.libWeb.get()); }
    std::vector<Json> statuses() {
        std::vector<Json> out;
        for (const auto& e : lib().events())
            if (e["type"] == "claudeStatus") out.push_back(e);
        return out;
    }

    std::unique_ptr<AppDelegate> app;
    std::string shell, shellRecord;
};

TEST_F(DiscoveryTest, TheFirstExecutableCandidateWinsAndNoShellIsAsked) {
    struct Case {
        const char* what;
        std::vector<const char*> executables, plainFiles, folders;
        const char* winner;
    };
    const Case cases[] = {
        {"first and fifth", {".local/bin/claude", ".npm-global/bin/claude"}, {}, {}, ".local/bin/claude"},
        {"a file that is not executable is skipped",
         {".claude/local/claude"},
         {".local/bin/claude"},
         {},
         ".claude/local/claude"},
        {"a folder is not a program",
         {".nvm/current/bin/claude"},
         {},
         {".local/bin/claude"},
         ".nvm/current/bin/claude"},
        {"the fifth before the sixth",
         {".npm-global/bin/claude", ".nvm/current/bin/claude"},
         {},
         {},
         ".npm-global/bin/claude"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(desktop.home() + "/.local/bin");  // .local/state holds the log
        fs::remove_all(desktop.home() + "/.claude");
        fs::remove_all(desktop.home() + "/.npm-global");
        fs::remove_all(desktop.home() + "/.nvm");
        for (auto p : c.executables) executable(desktop.home() + "/" + p);
        for (auto p : c.plainFiles) writeFile(desktop.home() + "/" + p, "#!/bin/sh\n");
        for (auto p : c.folders) fs::create_directories(desktop.home() + "/" + p);
        fakeShell("echo /bin/true\n");
        launch();
        std::string expected = desktop.home() + "/" + c.winner;
        EXPECT_EQ(app->agent.claudePath, expected);
        EXPECT_TRUE(logHas("claude: " + expected));
        EXPECT_TRUE(app->capabilityScript().find(expected) != std::string::npos);
        desktop.mainQueue.runUntilIdle();
        EXPECT_FALSE(fs::exists(shellRecord));
    }
}

TEST_F(DiscoveryTest, TheShellsAnswerIsTestedWhole) {
    std::string found = desktop.home() + "/tools/claude";
    executable(found);
    writeFile(desktop.home() + "/tools/plain", "x");
    struct Case {
        std::string answer;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"echo '" + found + "'", found},
        {"printf '  %s\\n\\n' '" + found + "'", found},
        {"printf '%s\\n%s\\n' '" + found + "' '" + found + "'", std::nullopt},
        {":", std::nullopt},
        {"echo 'claude: aliased to foo'", std::nullopt},
        {"echo '" + desktop.home() + "/tools/plain'", std::nullopt},
        {"printf '\\377'", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        fs::remove(shellRecord);
        fakeShell(c.answer + "\n");
        auto before = log().size();
        launch();
        EXPECT_TRUE(logHas("claude: not in the usual places, asking the shell"));
        std::string outcome = c.path ? "claude: " + *c.path + " (from the shell)" : "claude: not installed";
        ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return log().size() > before && logHas(outcome); }, 30));
        EXPECT_EQ(app->agent.claudePath, c.path);
        std::ifstream record(shellRecord);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(record), {}), "-lc|command -v claude|");
        desktop.mainQueue.runUntilIdle();
        EXPECT_TRUE(statuses().empty()) << "nothing before a hello";
        // Drop this run's lines so the next case's outcome is its own.
        fs::remove(LogPath());
    }
}

TEST_F(DiscoveryTest, FoundAfterAHelloSendsOneMoreStatus) {
    std::string found = desktop.home() + "/tools/claude";
    executable(found);
    std::string go = desktop.home() + "/go";
    // The shell answers only once the test has let it, after the page's hello.
    fakeShell("while [ ! -e '" + go + "' ]; do sleep 0.02; done\necho '" + found + "'\n");
    launch();
    lib().post({{"action", "hello"}, {"account", "demo"}});
    ASSERT_EQ(statuses().size(), 1u);
    EXPECT_EQ(statuses()[0]["path"], "");
    writeFile(go, "");
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return statuses().size() == 2; }, 30));
    EXPECT_EQ(statuses()[1], (Json{{"type", "claudeStatus"}, {"path", found}, {"sparRoot", app->sparFolder()}}));
    desktop.mainQueue.runUntilIdle();
    EXPECT_EQ(statuses().size(), 2u);
}

TEST_F(DiscoveryTest, FoundBeforeAHelloIsToldByTheHello) {
    std::string found = desktop.home() + "/tools/claude";
    executable(found);
    fakeShell("echo '" + found + "'\n");
    launch();
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return logHas("claude: " + found + " (from the shell)"); }, 30));
    EXPECT_TRUE(app->bridge.queuedEvents.empty());
    lib().post({{"action", "hello"}, {"account", "demo"}});
    ASSERT_EQ(statuses().size(), 1u);
    EXPECT_EQ(statuses()[0]["path"], found);
}

// The login shell asked: the session's SHELL when it names an executable file by its full path,
// else the password database's (never a word the session set that is not one).
TEST_F(DiscoveryTest, TheLoginShellIsTheSessionsWhenItNamesAProgram) {
    const char* was = std::getenv("SHELL");
    const std::string saved = was ? was : "";
    const std::string own = desktop.home() + "/my-shell";
    executable(own);
    writeFile(desktop.home() + "/plain-shell", "#!/bin/sh\n");
    ::setenv("SHELL", "", 1);
    const std::string fromDatabase = LoginShell();
    EXPECT_EQ(fromDatabase.front(), '/');
    EXPECT_NE(fromDatabase, own);
    const std::pair<std::string, std::string> cases[] = {
        {own, own},
        {"my-shell", fromDatabase},
        {desktop.home() + "/plain-shell", fromDatabase},
        {desktop.home() + "/no-shell", fromDatabase},
        {desktop.home(), fromDatabase},
    };
    for (const auto& [named, asked] : cases) {
        SCOPED_TRACE(named);
        ::setenv("SHELL", named.c_str(), 1);
        EXPECT_EQ(LoginShell(), asked);
    }
    ::setenv("SHELL", saved.c_str(), 1);
}

}  // namespace
}  // namespace folvane::testing
