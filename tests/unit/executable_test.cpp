// The built program's role choice: a capture flag as the first argument is a short capture
// process that starts no toolkit; anywhere else it is just an ignored word.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Run {
    int status = -1;
};

// Runs the program with no display and no session bus, in a fresh home folder.
Run runProgram(const std::vector<std::string>& args, const fs::path& home) {
    std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "XDG_STATE_HOME=" + (home / "state").string(),
                                    "XDG_CACHE_HOME=" + (home / "cache").string()};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv = {FOLVANE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argvp;
    for (auto& a : argv) argvp.push_back(a.data());
    argvp.push_back(nullptr);
    pid_t pid = 0;
    Run run;
    if (posix_spawn(&pid, FOLVANE_BINARY, nullptr, nullptr, argvp.data(), envp.data()) != 0) return run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

}  // namespace
