// The application launched with a fake claude in the simulated home folder, a library page that
// said hello, and helpers to run turns and read their events.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/AppFixture.h"

namespace folvane::testing {

class AgentTest : public AppTest {
protected:
    void SetUp() override {
        // The fake claude runs the script named by its first argument with the other arguments.
        claude = desktop.home() + "/.local/bin/claude";
        writeExecutable(claude, "#!/bin/sh\nscript=\"$1\"; shift\nexec /bin/sh \"$script\" \"$@\"\n");
        AppTest::SetUp();
        hello(lib());
    }
    void TearDown() override {
        // No process may outlive the desktop its threads report to.
        for (auto& [turn, process] : app->agent.claudeTasks) stopTurn(turn);
        desktop.mainQueue.waitFor([&] { return app->agent.claudeTasks.empty(); }, 30);
    }

    void writeExecutable(const std::string& path, const std::string& content) {
        writeFile(path + ".new", content);
        std::filesystem::permissions(path + ".new", std::filesystem::perms::owner_all);
        std::filesystem::rename(path + ".new", path);
    }
    // An agent's behaviour: a /bin/sh script in the test's folder; answers its path.
    std::string agent(const std::string& name, const std::string& body) {
        std::string path = desktop.home() + "/agents/" + name + ".sh";
        writeFile(path, body);
        return path;
    }
    std::string spar() const { return app->library.store->folder() + "/.spar"; }

    void runTurn(const std::string& turn, const std::string& script, Json extra = Json::object(),
                 std::vector<std::string> args = {}) {
        Json body = extra;
        body["action"] = "runClaude";
        body["turn"] = turn;
        args.insert(args.begin(), script);
        body["args"] = args;
        lib().post(body);
    }
    void stopTurn(const std::string& turn) { lib().post({{"action", "stopClaude"}, {"turn", turn}}); }

    // The turn's "claudeLine" and "claudeDone" events, in the order the page got them.
    std::vector<Json> turnEvents(const std::string& turn) {
        std::vector<Json> out;
        for (const auto& e : lib().events())
            if (e.value("turn", "") == turn && (e["type"] == "claudeLine" || e["type"] == "claudeDone"))
                out.push_back(e);
        return out;
    }
    std::vector<std::string> lines(const std::string& turn) {
        std::vector<std::string> out;
        for (const auto& e : turnEvents(turn))
            if (e["type"] == "claudeLine") out.push_back(e["line"]);
        return out;
    }
    std::vector<Json> dones(const std::string& turn) {
        std::vector<Json> out;
        for (const auto& e : turnEvents(turn))
            if (e["type"] == "claudeDone") out.push_back(e);
        return out;
    }
    bool waitForDone(const std::string& turn, std::size_t count = 1) {
        return desktop.mainQueue.waitFor([&] { return dones(turn).size() >= count; }, 30);
    }
    bool waitForLines(const std::string& turn, std::size_t count) {
        return desktop.mainQueue.waitFor([&] { return lines(turn).size() >= count; }, 30);
    }

    std::string claude;
};

}  // namespace folvane::testing
