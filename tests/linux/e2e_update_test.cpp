// The built program updating itself in the test desktop: it runs from a signed bundle, a test page
// asks for an update on loopback, and the program swaps in the new bundle through the real trash and
// relaunches it; or, when the install fails, puts itself back and runs on.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>

#include "tests/linux/support/PageServer.h"
#include "tests/linux/support/ProgramFixture.h"
#include "tests/support/UpdateFixture.h"

namespace folvane::desktop_test {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::kNewBuild;
using testing::SigningKeys;

// The processes now running this executable (by the path of their program on disk).
std::vector<pid_t> ProcessesOf(const std::string& program) {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (fs::read_symlink(e.path() / "exe", ec).string() == program) out.push_back(pid_t(std::stol(name)));
    }
    return out;
}

class E2EUpdate : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        server.server.set_keep_alive_max_count(1);
        server.server.Get("/api/papers", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("[]", "application/json");
        });
        // The first visit asks for the update; the relaunched build only says hello.
        server.server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
            const bool first = visits++ == 0;
            res.set_content(std::string("<!DOCTYPE html><html><head><title>Update page</title><script>") + kPost +
                                "</script></head><body><script>post({action: 'hello', account: 'ada'});" +
                                (first ? "post({action: 'updateApp', url: '" + server.base() + "/app.zip'});" : "") +
                                "</script></body></html>",
                            "text/html; charset=utf-8");
        });
        server.server.Get("/app.zip", [this](const httplib::Request&, httplib::Response& res) {
            ++downloads;
            res.set_content(testing::ReadBytes(archive), "application/zip");
        });
        server.start();
        writeSettings({{"AppURL", server.base()}});
        archive = home + "/served.zip";
        fs::create_directories(home + "/tmp");
    }

    void TearDown() override {
        // The relaunched build is no child of the test: it is ended here, and waited for, so that
        // it writes nothing more into the home while the home is removed.
        if (!bundlePath.empty()) {
            for (pid_t pid : ProcessesOf(program())) ::kill(pid, SIGTERM);
            if (!Pump([&] { return ProcessesOf(program()).empty(); }, 10))
                for (pid_t pid : ProcessesOf(program())) ::kill(pid, SIGKILL);
            Pump([&] { return ProcessesOf(program()).empty(); }, 5);
        }
        server.stop();
        ProgramTest::TearDown();
    }

    std::string program() const { return bundlePath + "/" + bundle::kProgram; }

    // A bundle of the built program with a data file naming the build, signed with the keys.
    void makeBundle(const std::string& path, const std::string& build) {
        fs::create_directories(path + "/bin");
        fs::copy_file(FOLVANE_BINARY, path + "/" + bundle::kProgram);
        fs::permissions(path + "/" + bundle::kProgram, fs::perms(0755));
        fs::copy_file(fs::path(FOLVANE_BINARY).parent_path() / bundle::kResidentModule, path + "/" + bundle::kResident);
        testing::WriteBundleFile(path + "/share/folvane-library/build.txt", build);
        ASSERT_TRUE(SignBundle(path, keys.secretKey, kNewBuild));
    }
    // The running bundle at the path and the served archive of a new build.
    void arrange(const std::string& path) {
        bundlePath = path;
        makeBundle(bundlePath, "old build");
        const std::string staged = home + "/staging/Folvane Library.app";
        makeBundle(staged, "new build");
        ASSERT_TRUE(ZipFolder(staged, archive));
    }
    // Starts the bundle's program, through the words before it when there are some.
    Child& startBundle(std::map<std::string, std::string> env = {}, std::vector<std::string> before = {}) {
        SpawnOptions options;
        options.env = programEnvironment();
        options.env["TMPDIR"] = home + "/tmp";
        for (auto& [k, v] : env) options.env[k] = v;
        options.output = home + "/program.out";
        before.push_back(program());
        programs.push_back(Spawn(before, options));
        return programs.back();
    }
    // Nothing in the trash, and no record of anything there.
    bool trashIsEmpty() const {
        std::error_code ec;
        for (const char* part : {"files", "info"}) {
            const std::string folder = home + "/data/Trash/" + part;
            if (fs::exists(folder) && !fs::is_empty(folder, ec)) return false;
        }
        return true;
    }

    testing::LoopbackServer server;
    std::atomic<int> visits{0}, downloads{0};
    std::string archive, bundlePath;
    SigningKeys keys;
};

TEST_F(E2EUpdate, TheNewBuildTakesTheBundlesPlaceAndStartsThereAfterTheOldOneQuit) {
    // A path with spaces, quotes and "$": the relaunch must start exactly this one.
    arrange(home + "/Apps $HOME 'single' \"double\" `x`/Folvane Library.app");
    Child& old = startBundle();
    ASSERT_TRUE(waitForLog("update: installed, relaunching")) << ReadFile(logPath()) << ReadFile(home + "/program.out");
    for (const char* stage :
         {"update: downloading", "update: unpacking", "update: checking signature", "update: installing"})
        EXPECT_TRUE(logHas(stage)) << stage;

    // The old process quits, and the new build starts from the same path and loads the page again.
    EXPECT_TRUE(old.wait(10)) << "the old build did not quit";
    ASSERT_TRUE(Pump([&] { return count("=== Folvane Library") == 2; }, 30)) << ReadFile(logPath());
    ASSERT_TRUE(Pump([&] { return count("message: hello") == 2; }, 30)) << ReadFile(logPath());
    std::vector<pid_t> running = ProcessesOf(program());
    ASSERT_EQ(running.size(), 1u);
    EXPECT_NE(running[0], old.pid());

    EXPECT_EQ(testing::ReadBytes(bundlePath + "/share/folvane-library/build.txt"), "new build");
    EXPECT_EQ(CheckBundle(bundlePath, keys.publicKey), SignatureCode::Valid);
    EXPECT_TRUE(trashIsEmpty());
    EXPECT_TRUE(fs::is_empty(home + "/tmp"));  // the working folder is gone
    EXPECT_FALSE(fs::exists(home + "/Apps $HOME 'single' \"double\" x"));
    EXPECT_EQ(count("update failed"), 0u);
}

// Whether the process is stopped (by a signal).
bool IsStopped(pid_t pid) {
    const std::string stat = testing::ReadBytes("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

TEST_F(E2EUpdate, AnInstallKilledAtAnyPointLeavesABundleThatStarts) {
    // The running bundle, and a large new one that the install copies beside it.
    const std::string pristine = home + "/pristine/Folvane Library.app";
    const std::string candidate = home + "/work/Folvane Library.app";
    bundlePath = home + "/Apps/Folvane Library.app";
    makeBundle(pristine, "old build");
    makeBundle(candidate, "new build");
    testing::WriteBundleFile(candidate + "/share/folvane-library/large.bin", std::string(24 << 20, 'x'));
    ASSERT_TRUE(SignBundle(candidate, keys.secretKey, kNewBuild));
    visits = 1;  // the page asks for no update

    SpawnOptions installer;
    installer.env = programEnvironment();
    auto reset = [&] {
        fs::remove_all(bundlePath);
        fs::remove_all(bundlePath + ".partial");
        fs::remove_all(bundlePath + ".staged");
        fs::remove_all(home + "/data/Trash");
        fs::create_directories(fs::path(bundlePath).parent_path());
        fs::copy(pristine, bundlePath, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    };
    // Every point the install passes, from a run to its end.
    reset();
    installer.output = home + "/points.txt";
    ASSERT_EQ(RunCommand({FOLVANE_TEST_INSTALLER, candidate, bundlePath, "0"}, installer), 0)
        << ReadFile(installer.output);
    const std::vector<std::string> points = ReadLines(installer.output);
    ASSERT_EQ(testing::ReadBytes(bundlePath + "/share/folvane-library/build.txt"), "new build");
    // Each step of the install, and points spread through the copy.
    std::vector<std::size_t> chosen;
    std::vector<std::size_t> copies;
    for (std::size_t i = 0; i < points.size(); ++i) (points[i] == "copy" ? copies : chosen).push_back(i);
    ASSERT_GE(copies.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) chosen.push_back(copies[k * (copies.size() - 1) / 5]);
    std::sort(chosen.begin(), chosen.end());

    std::set<std::string> builds;
    for (std::size_t index : chosen) {
        SCOPED_TRACE("killed at point " + std::to_string(index + 1) + " (" + points[index] + ")");
        reset();
        installer.output = home + "/installer.out";
        Child install = Spawn({FOLVANE_TEST_INSTALLER, candidate, bundlePath, std::to_string(index + 1)}, installer);
        ASSERT_TRUE(Pump([&] { return IsStopped(install.pid()); }, 30)) << ReadFile(installer.output);
        ::kill(install.pid(), SIGKILL);
        ASSERT_TRUE(install.wait(10));

        // The bundle's path starts, the old build or the new one, and nothing of the install stays.
        const std::size_t started = count("=== Folvane Library");
        Child& program = startBundle();
        ASSERT_TRUE(Pump([&] { return count("=== Folvane Library") == started + 1; }, 30))
            << ReadFile(home + "/program.out");
        EXPECT_TRUE(program.running());
        const std::string build = testing::ReadBytes(bundlePath + "/share/folvane-library/build.txt");
        EXPECT_TRUE(build == "old build" || build == "new build") << build;
        builds.insert(build);
        EXPECT_EQ(CheckBundle(bundlePath, keys.publicKey), SignatureCode::Valid);
        EXPECT_FALSE(fs::exists(bundlePath + ".partial"));
        EXPECT_FALSE(fs::exists(bundlePath + ".staged"));
        program.stop();
    }
    EXPECT_EQ(builds, (std::set<std::string>{"old build", "new build"}));
    std::printf("the install was killed at %zu points (%zu steps, %zu inside the copy of %zu)\n", chosen.size(),
                chosen.size() - 6, std::size_t(6), copies.size());
    RecordProperty("kill_points", int(chosen.size()));
}

TEST_F(E2EUpdate, AFolderTheUserCannotWriteRefusesTheUpdateBeforeTheDownload) {
    const std::string folder = home + "/ReadOnly";
    arrange(folder + "/Folvane Library.app");
    Child* running = nullptr;
    if (::geteuid() != 0) {
        fs::permissions(folder, fs::perms(0555));
        running = &startBundle();
    } else {
        // Root may write anywhere but on a read-only mount: the program runs with the folder
        // mounted read-only, in a mount namespace of its own.
        const std::vector<std::string> readOnly{
            "unshare",
            "--mount",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && exec \"$2\"",
            "sh",
            folder};
        std::vector<std::string> probe = readOnly;
        probe.push_back("/bin/true");
        if (RunCommand(probe) != 0) GTEST_SKIP() << "no read-only mount in a mount namespace for root here";
        running = &startBundle({}, readOnly);
    }
    ASSERT_TRUE(waitForLog(
        "update failed: This app's folder is not writable. Move it to your Applications folder and try again."))
        << ReadFile(logPath()) << ReadFile(home + "/program.out");
    EXPECT_FALSE(logHas("update: downloading"));
    EXPECT_EQ(downloads.load(), 0);
    EXPECT_TRUE(running->running());
    if (::geteuid() != 0) fs::permissions(folder, fs::perms(0755));
}

}  // namespace
}  // namespace folvane::desktop_test
