// Finding the claude executable: six usual places at once, then the user's login shell.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "agent/Agent.h"
#include "app/AppDelegate.h"
#include "base/Log.h"
#include "base/Text.h"
#include "bridge/Catalogue.h"
#include "platform/common/ChildProcess.h"

namespace folvane {

std::vector<std::string> ClaudeCandidates(const std::string& home) {
    return {home + "/.local/bin/claude", home + "/.claude/local/claude",   "/opt/homebrew/bin/claude",
            "/usr/local/bin/claude",     home + "/.npm-global/bin/claude", home + "/.nvm/current/bin/claude"};
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string LoginShell() {
    // The session's own word for it first (a test's shell of its own too).
    if (const char* named = std::getenv("SHELL"); named && named[0] == '/' && IsExecutableFile(named)) return named;
    std::vector<char> buffer(16384);
    passwd entry{}, *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell &&
        found->pw_shell[0] == '/')
        return found->pw_shell;
    return "/bin/sh";
}

namespace {
std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}
}  // namespace

void AppDelegate::findClaude() {
    for (const std::string& candidate : ClaudeCandidates(p_.folders.home)) {
        if (IsExecutableFile(candidate)) {
            agent.claudePath = candidate;
            break;
        }
    }
    SparLog("claude: %@",
            agent.claudePath ? *agent.claudePath : std::string("not in the usual places, asking the shell"));
    if (agent.claudePath) return;

    ChildProcess::Options shell;
    shell.executable = agent.claudeShell.empty() ? LoginShell() : agent.claudeShell;
    shell.arguments = {"-lc", "command -v claude"};
    std::weak_ptr<bool> alive = alive_;
    std::shared_ptr<MainGate> main = agentGate();
    p_.background.async([this, alive, shell, main] {
        auto result = ChildProcess::run(shell);
        if (!result) return;  // the shell could not start: the path stays unknown
        const std::string& output = result.value().output;
        std::string answer = IsValidUtf8(output) ? trimmed(output) : "";
        main->async([this, alive, answer] {
            if (alive.expired()) return;
            if (!IsExecutableFile(answer)) {
                SparLog("claude: not installed");
                return;
            }
            agent.claudePath = answer;
            SparLog("claude: %@ (from the shell)", Outside(answer));
            if (library.store && library.store->account)
                sendEvent({{field::Type, event::ClaudeStatus}, {field::Path, answer}, {field::SparRoot, sparFolder()}});
        });
    });
}

}  // namespace folvane
