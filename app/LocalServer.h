// The local development server: when the site is on this machine, make sure its server runs
// before a page is loaded.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/MainGate.h"
#include "base/UniqueFd.h"
#include "platform/Platform.h"

namespace folvane {

// Where the server's standard output and error go.
inline constexpr const char* kServerOutputPath = "/tmp/paper_library.log";

// Whether the site answers "/api/papers" with status 200 within the probe's time. Blocks.
bool ServerIsUp(Platform& platform);
// For a local site: probes, starts the server from the project folder when it is down (its output
// into outputPath, see OpenServerOutput), and waits a bounded time for it. Blocks the calling
// thread, so it runs on a worker (LocalServer). Returns at once for a remote site.
void EnsureServer(Platform& platform, const std::string& outputPath = kServerOutputPath);
// The shell command line that starts the server in the folder (the folder quoted for the shell);
// its output goes where the shell's own goes.
std::string ServerStartCommand(const std::string& projectFolder);
// The text in single quotes, every single quote inside written as '\''.
std::string ShellQuote(const std::string& text);

// The server's output file, opened by the program itself (never through a link, closed on exec
// but for the child's standard output and error) and emptied: the file at path when it is a
// regular file of the user's own with no other name, else "paper_library.log" in the fallback
// folder, on the same terms.
struct ServerOutput {
    UniqueFd fd;                         // none when neither could be opened
    std::string path;                    // the file fd writes to
    std::optional<std::string> refused;  // why the file at the path was not used
};
ServerOutput OpenServerOutput(const std::string& path, const std::string& fallbackFolder);

// One check of the local server at a time, off the main thread. Owned by the application object.
class LocalServer {
public:
    LocalServer() = default;
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;
    ~LocalServer();
    // Main thread. For a remote site calls done at once. Otherwise EnsureServer runs on the
    // background queue and done is called on the main thread when it has returned; a call while a
    // check runs waits for that check (so one server start at a time), a later call checks again.
    void ensure(Platform& platform, Task done);
    // Where the server's output goes (tests name a file of their own).
    std::string outputPath = kServerOutputPath;

private:
    // The callers of the check that runs now (empty: none runs); shared with that check.
    std::shared_ptr<std::vector<Task>> waiting_ = std::make_shared<std::vector<Task>>();
    MainGateHolder gate_;
};

}  // namespace folvane
