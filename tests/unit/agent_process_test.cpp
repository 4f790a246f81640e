// The child process: real processes, pipes and signals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/common/ChildProcess.h"

namespace folvane {
namespace {

// Runs /bin/sh -c with the script; collects output as it arrives and the end.
struct Shell {
    std::mutex mutex;
    std::condition_variable changed;
    std::string output, error;
    int status = -1;
    bool ended = false;
    std::shared_ptr<ChildProcess> process;

    explicit Shell(const std::string& script, ChildProcess::Options options = {}) {
        options.executable = "/bin/sh";
        options.arguments.insert(options.arguments.begin(), {"-c", script});
        auto launched = ChildProcess::launch(
            options,
            [this](std::string_view bytes) {
                std::lock_guard lock(mutex);
                output.append(bytes);
                changed.notify_all();
            },
            [this](int code, std::string standardError) {
                std::lock_guard lock(mutex);
                status = code;
                error = std::move(standardError);
                ended = true;
                changed.notify_all();
            });
        EXPECT_TRUE(launched) << launched.error();
        if (launched) process = launched.value();
    }
    bool waitForEnd() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return ended; });
    }
    bool waitForOutput(const std::string& text) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return output.find(text) != std::string::npos; });
    }
};

TEST(ChildProcess, ReportsOutputErrorAndExitCode) {
    Shell sh("cat; echo to-error >&2; exit 7");
    sh.process->writeInputAndClose("from input\n");
    ASSERT_TRUE(sh.waitForEnd());
    EXPECT_EQ(sh.output, "from input\n");
    EXPECT_EQ(sh.error, "to-error\n");
    EXPECT_EQ(sh.status, 7);
}

TEST(ChildProcess, ASignalEndingTheProcessIsItsStatus) {
    Shell sh("kill -KILL $$");
    ASSERT_TRUE(sh.waitForEnd());
    EXPECT_EQ(sh.status, 9);
}

TEST(ChildProcess, TerminateSendsSigterm) {
    Shell sh("echo ready; exec sleep 30");
    ASSERT_TRUE(sh.waitForOutput("ready\n"));
    sh.process->terminate();
    ASSERT_TRUE(sh.waitForEnd());
    EXPECT_EQ(sh.status, 15);
    sh.process->terminate();  // reaped: nothing is signalled any more
}

TEST(ChildProcess, MegabytesOfStandardErrorNeverStallTheProcess) {
    // A pipe holds 64 KiB: unread, the process would block for ever before "done".
    Shell sh("head -c 4000000 /dev/zero | tr '\\000' e >&2; echo done");
    ASSERT_TRUE(sh.waitForEnd());
    EXPECT_EQ(sh.output, "done\n");
    EXPECT_EQ(sh.error.size(), 4000000u);
    EXPECT_EQ(sh.error.find_first_not_of('e'), std::string::npos);
}

TEST(ChildProcess, InputTheProcessNeverReadsIsSwallowed) {
    Shell sh("exec 0<&-; echo closed; exit 3");
    std::string prompt(3 << 20, 'p');        // far more than a pipe holds
    sh.process->writeInputAndClose(prompt);  // returns once the process is gone; no SIGPIPE ends us
    ASSERT_TRUE(sh.waitForEnd());
    EXPECT_EQ(sh.output, "closed\n");
    EXPECT_EQ(sh.status, 3);
}

TEST(ChildProcess, GetsWorkingFolderEnvironmentAndNoOtherDescriptors) {
    auto folder = std::filesystem::temp_directory_path() / ("folvane-child-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    int stray = ::open("/dev/null", O_RDONLY);  // not close-on-exec: must not reach the child
    ASSERT_GE(stray, 3);
    ChildProcess::Options options;
    options.workingFolder = folder.string();
    options.environment = std::vector<std::string>{"ONLY=this"};
    Shell sh("pwd; echo \"$ONLY\"; env | grep -c . ; ls /proc/self/fd | wc -l; echo \"$0\"", options);
    sh.process->writeInputAndClose("");
    ASSERT_TRUE(sh.waitForEnd());
    ::close(stray);
    // ls's own listing holds 0, 1, 2 and the descriptor it reads /proc/self/fd with.
    EXPECT_EQ(sh.output, folder.string() + "\nthis\n2\n4\n/bin/sh\n") << "env also shows PWD set by the shell";
    std::filesystem::remove_all(folder);
}

TEST(ChildProcess, LaunchFailureNamesTheReason) {
    ChildProcess::Options options;
    options.executable = "/nonexistent/claude";
    auto launched = ChildProcess::launch(options, nullptr, nullptr);
    EXPECT_FALSE(launched);
    EXPECT_EQ(launched.error(), "No such file or directory");
}

TEST(ChildProcess, RunCollectsEverything) {
    ChildProcess::Options options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", "printf out; printf err >&2; exit 4"};
    auto result = ChildProcess::run(options);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().output, "out");
    EXPECT_EQ(result.value().error, "err");
    EXPECT_EQ(result.value().status, 4);
}

}  // namespace
}  // namespace folvane
