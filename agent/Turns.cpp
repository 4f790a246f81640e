// Agent turns: claude started in the spar folder with the prompt on its standard input, its
// standard output streamed to the page line by line, and one "claudeDone" at its end.
#include <unistd.h>

#include <filesystem>

#include "agent/Agent.h"
#include "app/AppDelegate.h"
#include "base/Log.h"
#include "base/Text.h"
#include "bridge/Catalogue.h"
#include "platform/common/ChildProcess.h"
#include "platform/common/RegularFile.h"

namespace folvane {

namespace {

Json doneEvent(const std::string& turn, int code, const std::string& standardError) {
    return {{field::Type, event::ClaudeDone}, {field::Turn, turn}, {field::Code, code}, {field::Stderr, standardError}};
}

// The text file's bytes, "" when it cannot be read. Only a regular file is read: a link is not
// followed (it could hand the agent, and whoever reads its answer, any file of the user's), and a
// FIFO would hold the main thread.
std::string readText(const std::string& path) {
    RegularFileContent content = ReadRegularFile(path);
    if (!content.notRegular.empty())
        SparLog("claude: %@ is %@ — not read", Outside(std::filesystem::path(path).filename().string()),
                content.notRegular);
    return content.read ? std::move(content.bytes) : std::string();
}

std::vector<std::string> agentEnvironment(const std::string& claudePath, const std::string& home) {
    std::vector<std::string> env = ChildProcess::currentEnvironment();
    const char* ours = std::getenv("PATH");
    std::string folder = std::filesystem::path(claudePath).parent_path().string();
    std::string path = "PATH=" + folder + ":" + home + "/.local/bin:/opt/homebrew/bin:/usr/local/bin:" +
                       (ours ? std::string(ours) : std::string("/usr/bin:/bin"));
    std::erase_if(env, [](const std::string& e) { return e.rfind("PATH=", 0) == 0; });
    env.push_back(path);
    return env;
}

}  // namespace

void AppDelegate::runClaude(const Json& body) {
    auto turn = StringField(body, field::Turn);
    auto args = ArrayField(body, field::Args);
    if (!turn || !args) return;

    std::vector<std::string> arguments;
    for (const Json& a : *args) {
        if (!a.is_string()) {
            SparLog("claude: turn %@ refused: an argument is not a string", Outside(*turn));
            sendEvent(doneEvent(*turn, 1, "Every argument to claude must be a string"));
            return;
        }
        arguments.push_back(a.get<std::string>());
    }
    if (!agent.claudePath) {
        sendEvent(doneEvent(*turn, 127, "Claude Code is not installed on this Mac"));
        return;
    }

    if (LeadsOutside(sparFolder(), library.store->folder())) {
        SparLog("claude: turn %@ refused: the spar folder leads out of the account folder", Outside(*turn));
        sendEvent(
            doneEvent(*turn, 1, "The spar folder is a link out of the library's account folder; the turn was not run"));
        return;
    }

    std::weak_ptr<bool> alive = alive_;
    Json files = ArrayField(body, field::Files).value_or(Json::array());
    layDownFiles(files, [this, alive, body, id = *turn, arguments](std::optional<std::string> failure) {
        if (alive.expired()) return;
        if (failure) {
            sendEvent(doneEvent(id, 1, *failure));
            return;
        }
        std::string prompt = StringField(body, field::PromptHead).value_or("");
        if (auto textFile = StringField(body, field::TextFile)) {
            auto name = TurnFileName(*textFile);
            std::string text = name ? readText(sparFolder() + "/" + *name) : "";
            if (!text.empty() && IsValidUtf8(text)) prompt += "[full text follows]\n" + text + "\n[/full text]\n";
        }
        prompt += StringField(body, field::PromptTail).value_or("");
        startTurn(id, arguments, std::move(prompt));
    });
}

void AppDelegate::startTurn(const std::string& turn, const std::vector<std::string>& arguments, std::string prompt) {
    ChildProcess::Options options;
    options.executable = *agent.claudePath;
    options.arguments = arguments;
    options.workingFolder = sparFolder();
    options.environment = agentEnvironment(*agent.claudePath, p_.folders.home);

    // The line buffer is used by the output reader and, once output ended, by the exit handler,
    // both on the process's reading thread: never at the same time, and the exit handler sees
    // every byte the reader took in. The flow hands the lines to the page in order, as fast as
    // the page takes them, and the end after the last of them.
    auto lines = std::make_shared<LineBuffer>();
    std::weak_ptr<bool> alive = alive_;
    auto deliver = [this, alive, turn](std::vector<std::string> complete, std::function<void()> taken) {
        if (alive.expired()) return;
        sendStringEvents({{field::Type, event::ClaudeLine}, {field::Turn, turn}}, field::Line, std::move(complete),
                         std::move(taken));
    };
    // The page's garbage is collected on the web view that takes the lines; a page process that
    // cannot collect is named once a turn.
    auto collect = [this, alive, turn, told = std::make_shared<bool>(false)] {
        if (alive.expired()) return;
        std::shared_ptr<WebView> to = bridge.primaryWeb.lock();
        if (!to) return;
        to->collectGarbage([alive, turn, told](bool collected) {
            if (collected || *told || alive.expired()) return;
            *told = true;
            SparLog("claude: turn %@: the page's process did not collect its garbage when asked", Outside(turn));
        });
    };
    auto flow = std::make_shared<LineFlow>(agentGate(), deliver, collect);
    auto onOutput = [lines, flow](std::string_view bytes) {
        auto complete = lines->append(bytes);
        if (!complete.empty()) flow->add(std::move(complete));
    };
    auto onExit = [this, alive, lines, flow, turn](int status, std::string standardError) {
        if (!IsValidUtf8(standardError)) standardError.clear();
        flow->finish(lines->finish(), [this, alive, turn, status, standardError = std::move(standardError)] {
            if (alive.expired()) return;
            // Whichever process of this id ends first removes the entry.
            agent.claudeTasks.erase(turn);
            sendEvent(doneEvent(turn, status, standardError));
            SparLog("claude: turn %@ exited %d", Outside(turn), status);
        });
    };

    auto launched = ChildProcess::launch(options, onOutput, onExit);
    if (!launched) {
        sendEvent(
            doneEvent(turn, 1, launched.error().empty() ? std::string("could not start claude") : launched.error()));
        return;
    }
    std::shared_ptr<ChildProcess> process = launched.value();
    agent.claudeTasks[turn] = process;
    SparLog("claude: turn %@ started (%lu args, %lu-char prompt)", Outside(turn), arguments.size(),
            Utf16Length(prompt));
    p_.background.async([process, prompt = std::move(prompt)] { process->writeInputAndClose(prompt); });
}

std::shared_ptr<MainGate> AppDelegate::agentGate() {
    if (!agentGate_.gate) agentGate_.gate = std::make_shared<MainGate>(p_.main);
    return agentGate_.gate;
}

void AppDelegate::stopClaude(const Json& body) {
    auto turn = StringField(body, field::Turn);
    if (!turn) return;
    auto found = agent.claudeTasks.find(*turn);
    if (found == agent.claudeTasks.end()) return;
    found->second->terminate();
    SparLog("claude: turn %@ stopped", Outside(*turn));
}

}  // namespace folvane
