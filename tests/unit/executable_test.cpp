// The built program's role choice: a capture flag as the first argument is a short capture
// process that starts no toolkit; anywhere else it is just an ignored word. "--help" and
// "--version" answer without a display or a session bus; an unknown option is a usage error.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the program with no display and no session bus, in a fresh home folder.
Outcome runProgram(const std::vector<std::string>& args, const fs::path& home) {
    std::vector<std::string> env = {
        "HOME=" + home.string(), "PATH=/usr/bin:/bin", "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_STATE_HOME=" + (home / "state").string(), "XDG_CACHE_HOME=" + (home / "cache").string()};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv = {FOLVANE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argvp;
    for (auto& a : argv) argvp.push_back(a.data());
    argvp.push_back(nullptr);
    const fs::path out = home / "out.txt", err = home / "err.txt";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Outcome run;
    const int spawned = posix_spawn(&pid, FOLVANE_BINARY, &files, nullptr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readFile(out);
    run.err = readFile(err);
    return run;
}

class ExecutableTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "folvane-exe-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        home = pattern;
    }
    void TearDown() override { fs::remove_all(home); }
    fs::path home;
};

TEST_F(ExecutableTest, CaptureFlagFirstExitsAtOnceWithoutADisplay) {
    for (const char* flag : {"--capture-selection", "--capture-quote"}) {
        EXPECT_EQ(runProgram({flag}, home).status, 0) << flag;
        EXPECT_EQ(runProgram({flag, "ignored", "words"}, home).status, 0) << flag;
    }
    // A capture process makes no windows and no settings file.
    EXPECT_FALSE(fs::exists(home / "config" / "com.kestrin.folvanelibrary"));
}

// Without a display or a session bus (the environment above has neither), the answers come
// from the executable alone.
TEST_F(ExecutableTest, HelpAndVersionAnswerAndAnUnknownOptionIsAUsageError) {
    for (const char* help : {"--help", "-h"}) {
        Outcome run = runProgram({help}, home);
        EXPECT_EQ(run.status, 0) << help << run.err;
        EXPECT_EQ(run.out, folvane::UsageText(fs::path(FOLVANE_BINARY).parent_path().string())) << help;
        EXPECT_NE(run.out.find("--capture-selection"), std::string::npos);
        // The program in its build folder starts the source tree's reference site.
        EXPECT_NE(run.out.find("ProjectDir  the local site's server project (built in: " +
                               std::string(FOLVANE_SOURCE_DIR) + "/examples/site)"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.err, "");
    }
    Outcome version = runProgram({"--version"}, home);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_TRUE(std::regex_match(version.out, std::regex(R"(Folvane Library 1\.0 \(build \d{12}-[0-9a-f]{7}\)\n)")))
        << version.out;

    Outcome unknown = runProgram({"paper.pdf", "--frobnicate"}, home);
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "folvane-library: unknown option --frobnicate\n\n" +
                               folvane::UsageText(fs::path(FOLVANE_BINARY).parent_path().string()));
    EXPECT_FALSE(fs::exists(home / "state" / "Folvane Library.log")) << "nothing started";
}

TEST(CommandLine, EachWordChoosesTheRoleItAlwaysHad) {
    using Role = folvane::CommandLineChoice::Role;
    struct Case {
        std::vector<std::string> words;
        Role role;
        std::string word;
    };
    const std::vector<Case> cases = {
        {{}, Role::Application, ""},
        {{"--capture-quote", "--help"}, Role::Capture, "--capture-quote"},
        {{"--capture-selection"}, Role::Capture, "--capture-selection"},
        {{"a.pdf", "--capture-quote"}, Role::Application, ""},  // only the first word is a capture flag
        {{"a.pdf", "file:///b.pdf", "-"}, Role::Application, ""},
        {{"--gapplication-service"}, Role::Application, ""},
        {{"--display=:1", "--name", "x", "a.pdf"}, Role::Application, ""},
        {{"a.pdf", "--version"}, Role::Version, "--version"},
        {{"--help", "--bogus"}, Role::Help, "--help"},
        {{"--bogus", "--help"}, Role::UnknownOption, "--bogus"},
        {{"-x"}, Role::UnknownOption, "-x"},
        {{"--Capture-Quote"}, Role::UnknownOption, "--Capture-Quote"},
        {{"--", "--help", "-report.pdf"}, Role::Application, ""},
    };
    for (const auto& c : cases) {
        auto choice = folvane::ChooseRole(c.words);
        std::string shown;
        for (const auto& w : c.words) shown += "[" + w + "]";
        EXPECT_EQ(choice.role, c.role) << shown;
        EXPECT_EQ(choice.word, c.word) << shown;
    }
}

}  // namespace
