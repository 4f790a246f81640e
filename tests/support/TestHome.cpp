// Every test process runs with a home folder and a login shell of its own: HOME is a temporary
// folder, and SHELL a tiny script that reads no start-up file and answers its command from the
// test's PATH. Whatever a test starts (the claude lookup's login shell, a program under test) so
// never reads the account's real start-up files or starts the tools they start. Both are removed
// when the process ends.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace folvane::testing {
namespace {

class TestHome {
public:
    TestHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "folvane-test-home-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        folder_ = pattern;
        const std::string home = folder_ + "/home", shell = folder_ + "/login-shell";
        std::filesystem::create_directories(home);
        std::ofstream(shell) << "#!/bin/sh\n"
                                "# A test's login shell: \"-lc COMMAND\" runs COMMAND, reading no start-up file.\n"
                                "while [ $# -gt 1 ]; do shift; done\n"
                                "exec /bin/sh -c \"$1\"\n";
        std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("SHELL", shell.c_str(), 1);
    }
    ~TestHome() {
        if (folder_.empty() || ::getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

private:
    std::string folder_;
    pid_t owner_ = ::getpid();
};

const TestHome testHome;

}  // namespace
}  // namespace folvane::testing
