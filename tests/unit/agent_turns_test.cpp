// Agent turns in the simulated desktop with real processes: a fake claude and fake agents.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/Agent.h"
#include "platform/common/ChildProcess.h"
#include "platform/common/CurlHttp.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/AgentFixture.h"
#include "tests/support/FifoWatchdog.h"

namespace folvane::testing {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A loopback port that nothing listens on: bound, never listened on, closed again.
int unusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

using TurnTest = AgentTest;

TEST_F(TurnTest, StreamsLinesThenExactlyOneDone) {
    // The reads split inside "é" most of the time; the lines are the same either way.
    auto script = agent("talk", "printf 'a\\nb\\303'; sleep 0.2; printf '\\251c\\n\\n\\ndos\\r\\n'\n"
                                "printf '\\377\\376\\n'; printf 'last'; echo oops >&2; exit 5\n");
    runTurn("t1", script);
    ASSERT_TRUE(waitForDone("t1"));
    desktop.mainQueue.runUntilIdle();
    auto events = turnEvents("t1");
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(lines("t1"), (std::vector<std::string>{"a",
                                                     "b\xc3\xa9"
                                                     "c",
                                                     "dos\r", "last"}));
    EXPECT_EQ(events.back(), (Json{{"type", "claudeDone"}, {"turn", "t1"}, {"code", 5}, {"stderr", "oops\n"}}));
    EXPECT_TRUE(app->agent.claudeTasks.empty());
    EXPECT_TRUE(logHas("claude: turn t1 started (1 args, 0-char prompt)"));
    EXPECT_TRUE(logHas("claude: turn t1 exited 5"));
}

TEST_F(TurnTest, ASlowPageHoldsAFastAgentAtTheBoundAndStillGetsEveryLineOnceInOrder) {
    // 16 MB of numbered lines: far more than the program may hold for a page that takes nothing.
    constexpr int kLines = 200000;
    const std::string marker = desktop.home() + "/wrote-everything";
    lib().clearRecords();
    lib().holdEvaluations();
    runTurn("t", agent("fast", "awk 'BEGIN { for (i = 1; i <= " + std::to_string(kLines) +
                                   "; i++) printf \"%07d %072d\\n\", i, 0 }'\ntouch '" + marker + "'\n"));

    // The page has not run a batch yet: no more than the bound are handed to it, and the agent
    // cannot finish writing, however long it is given.
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return lib().heldEvaluations() >= LineFlow::kMaxInFlight; }, 30));
    EXPECT_FALSE(desktop.mainQueue.waitFor([&] { return std::filesystem::exists(marker); }, 1.5));
    EXPECT_EQ(lib().heldEvaluations(), LineFlow::kMaxInFlight);
    EXPECT_EQ(lib().scripts().size(), LineFlow::kMaxInFlight);

    // The page takes one batch: one more goes out, holding what gathered meanwhile (more than one
    // read of the pipe), and the agent is still held.
    const std::size_t before = lib().events().size();
    lib().runHeldEvaluations(1);
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return lib().heldEvaluations() == LineFlow::kMaxInFlight; }, 30));
    ASSERT_EQ(lib().scripts().size(), LineFlow::kMaxInFlight + 1);
    const std::size_t grownLines = lib().events().size() - before;
    EXPECT_GT(grownLines, 65536u / 80);
    EXPECT_FALSE(std::filesystem::exists(marker));

    // A page that takes its batches again gets the whole output, each line once and in order,
    // and then the one "claudeDone".
    lib().stopHoldingEvaluations();
    ASSERT_TRUE(waitForDone("t"));
    EXPECT_TRUE(std::filesystem::exists(marker));
    auto events = turnEvents("t");
    ASSERT_EQ(events.size(), std::size_t(kLines) + 1);
    for (int i = 0; i < kLines; ++i) {
        char expected[8];
        std::snprintf(expected, sizeof expected, "%07d", i + 1);
        ASSERT_EQ(events[i]["line"].get<std::string>().substr(0, 7), expected) << "line " << i;
    }
    EXPECT_EQ(events.back()["type"], "claudeDone");
    EXPECT_EQ(events.back()["code"], 0);
}

TEST_F(TurnTest, BatchesGrowOnlyToTheirByteCapAndALongerLineGoesAlone) {
    // A line longer than a batch may hold, then 20,000 short ones that gather while the page
    // takes nothing.
    constexpr int kLines = 20000;
    const std::string longLine(LineFlow::kMaxBatchBytes + 1000, 'y');
    lib().clearRecords();
    lib().holdEvaluations();
    runTurn("t", agent("mixed", "awk 'BEGIN { while (n++ < " + std::to_string(longLine.size()) +
                                    ") printf \"y\"; print \"\"; for (i = 1; i <= " + std::to_string(kLines) +
                                    "; i++) printf \"%07d %070d\\n\", i, 0 }'\n"));
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return lib().heldEvaluations() >= LineFlow::kMaxInFlight; }, 30));
    lib().stopHoldingEvaluations();
    ASSERT_TRUE(waitForDone("t"));

    // Each batch as the page got it: its lines' bytes.
    std::vector<std::vector<std::size_t>> batches;
    for (const std::string& script : lib().scripts()) {
        if (script.rfind("callFunction ", 0) != 0) continue;
        Json called = Json::parse(script.substr(13));
        batches.emplace_back();
        for (const Json& value : Json::parse(called["arguments"]["values"].get<std::string>()))
            batches.back().push_back(value.get<std::string>().size());
    }
    ASSERT_FALSE(batches.empty());
    EXPECT_EQ(batches.front(), std::vector<std::size_t>{longLine.size()}) << "the long line goes, alone";
    std::size_t biggest = 0;
    for (std::size_t i = 1; i < batches.size(); ++i) {
        std::size_t bytes = 0;
        for (std::size_t b : batches[i]) bytes += b;
        EXPECT_LE(bytes, LineFlow::kMaxBatchBytes) << "batch " << i;
        biggest = std::max(biggest, bytes);
    }
    EXPECT_GT(biggest, LineFlow::kMaxBatchBytes / 2) << "batches still grow while the page is slow";

    auto got = lines("t");
    ASSERT_EQ(got.size(), std::size_t(kLines) + 1);
    EXPECT_EQ(got[0], longLine);
    for (int i = 1; i <= kLines; ++i) {
        char expected[8];
        std::snprintf(expected, sizeof expected, "%07d", i);
        ASSERT_EQ(got[i].substr(0, 7), expected) << "line " << i;
    }
    EXPECT_EQ(turnEvents("t").back()["type"], "claudeDone");
}

// The lines' bytes in each script the page was given, 0 for a script that carries no lines.
std::vector<std::size_t> lineBytesPerScript(const std::vector<std::string>& scripts) {
    std::vector<std::size_t> out;
    for (const std::string& script : scripts) {
        std::size_t bytes = 0;
        if (script.rfind("callFunction ", 0) == 0) {
            Json called = Json::parse(script.substr(13));
            for (const Json& value : Json::parse(called["arguments"]["values"].get<std::string>()))
                bytes += value.get<std::string>().size();
        }
        out.push_back(bytes);
    }
    return out;
}

TEST_F(TurnTest, ThePageIsAskedToCollectItsGarbageEveryFewMegabytesOfLinesAndOnceAfterTheEnd) {
    struct Case {
        const char* name;
        int lines;
    };
    for (const Case& c : {Case{"no output", 0}, Case{"three lines", 3}, Case{"8 MB of lines", 100000}}) {
        SCOPED_TRACE(c.name);
        lib().clearRecords();
        const std::string turn = std::string("t") + std::to_string(c.lines);
        runTurn(turn, agent("lines", "awk 'BEGIN { for (i = 1; i <= " + std::to_string(c.lines) +
                                         "; i++) printf \"%07d %071d\\n\", i, 0 }'\n"));
        ASSERT_TRUE(waitForDone(turn));
        desktop.mainQueue.runUntilIdle();
        ASSERT_EQ(lines(turn).size(), std::size_t(c.lines));

        const std::vector<std::size_t> bytes = lineBytesPerScript(lib().scripts());
        const std::vector<std::size_t>& collections = lib().garbageCollections();
        if (c.lines == 0) {
            EXPECT_TRUE(collections.empty()) << "no line, no garbage to collect";
            continue;
        }
        // The last collection comes after every script of the turn, "claudeDone" included.
        ASSERT_FALSE(collections.empty());
        EXPECT_EQ(collections.back(), lib().scripts().size());
        // The others each after a few megabytes of lines since the one before: never more than
        // one batch past the step, never sooner.
        std::size_t total = 0, from = 0;
        for (std::size_t b : bytes) total += b;
        for (std::size_t i = 0; i + 1 < collections.size(); ++i) {
            std::size_t since = 0;
            for (std::size_t s = from; s < collections[i]; ++s) since += bytes[s];
            EXPECT_GE(since, LineFlow::kCollectEveryBytes) << "collection " << i;
            EXPECT_LT(since, LineFlow::kCollectEveryBytes + LineFlow::kMaxBatchBytes) << "collection " << i;
            from = collections[i];
        }
        EXPECT_LE(collections.size(), total / LineFlow::kCollectEveryBytes + 1);
        EXPECT_GE(collections.size(), total / (LineFlow::kCollectEveryBytes + LineFlow::kMaxBatchBytes) + 1);
    }
}

TEST_F(TurnTest, APageThatCannotCollectItsGarbageIsNamedOnceATurnAndLosesNoLine) {
    lib().refuseGarbageCollections();
    // Lines of 80 bytes for one and a half times the bytes between two collections: one on the way, one at the end.
    const std::size_t count = LineFlow::kCollectEveryBytes * 3 / 2 / 80;
    runTurn("t", agent("lines", "awk 'BEGIN { for (i = 1; i <= " + std::to_string(count) +
                                    "; i++) printf \"%07d %071d\\n\", i, 0 }'\n"));
    ASSERT_TRUE(waitForDone("t"));
    desktop.mainQueue.runUntilIdle();
    EXPECT_EQ(lines("t").size(), count);
    EXPECT_GT(lib().garbageCollections().size(), 1u);
    EXPECT_EQ(logCount("claude: turn t: the page's process did not collect its garbage when asked"), 1u);
}

TEST_F(TurnTest, ThePromptIsHeadWrappedTextAndTailOnStandardInput) {
    auto script = agent("echo", "pwd; echo \"$PATH\"; cat; echo; echo \"args $#: $1\"");
    Json files = Json::array({{{"name", "paper.txt"}, {"content", "T1\nT2"}}});
    runTurn("t", script,
            {{"files", files},
             {"prompt_head", "H\xc3\xa9\xf0\x9f\x98\x80"},
             {"text_file", "x/paper.txt"},
             {"prompt_tail", "Z"}},
            {"--print"});
    ASSERT_TRUE(waitForDone("t"));
    std::string home = desktop.home();
    const char* path = std::getenv("PATH");
    EXPECT_EQ(lines("t"),
              (std::vector<std::string>{
                  spar(),
                  home + "/.local/bin:" + home +
                      "/.local/bin:/opt/homebrew/bin:/usr/local/bin:" + (path ? path : "/usr/bin:/bin"),
                  "H\xc3\xa9\xf0\x9f\x98\x80[full text follows]", "T1", "T2", "[/full text]", "Z", "args 1: --print"}));
    // "H", "é" and the pair for U+1F600, the wrapping around the text, and "Z".
    std::size_t length = 4 + 20 + 5 + 14 + 1;
    EXPECT_TRUE(logHas("claude: turn t started (2 args, " + std::to_string(length) + "-char prompt)"));
}

TEST_F(TurnTest, AMissingOrEmptyTextFileAddsNoWrapping) {
    auto script = agent("cat", "cat");
    writeFile(spar() + "/empty.txt", "");
    writeFile(spar() + "/broken.txt", "\xff\xfe");
    for (const char* name : {"missing.txt", "empty.txt", "broken.txt", ".."}) {
        std::string turn = std::string("t-") + name;
        runTurn(turn, script, {{"prompt_head", "head "}, {"text_file", name}, {"prompt_tail", "tail"}});
        ASSERT_TRUE(waitForDone(turn));
        EXPECT_EQ(lines(turn), std::vector<std::string>{"head tail"}) << name;
    }
}

// Only a regular text file is read: a link could hand the agent any file of the user's, a FIFO
// would hold the main thread until someone writes into it.
TEST_F(TurnTest, ATextFileThatIsALinkOrAFifoIsNotRead) {
    writeFile(desktop.home() + "/secret.txt", "the user's secret");
    std::filesystem::create_directories(spar());
    std::filesystem::create_symlink(desktop.home() + "/secret.txt", spar() + "/paper.txt");
    FifoWatchdog fifo(spar() + "/fifo.txt");
    ASSERT_TRUE(fifo.made());
    for (const char* name : {"paper.txt", "fifo.txt"}) {
        runTurn(name, agent("cat", "cat"), {{"prompt_head", "head "}, {"text_file", name}, {"prompt_tail", "tail"}});
        ASSERT_TRUE(waitForDone(name));
        EXPECT_EQ(lines(name), std::vector<std::string>{"head tail"}) << name;
    }
    EXPECT_TRUE(logHas("claude: paper.txt is a link — not read"));
    EXPECT_TRUE(logHas("claude: fifo.txt is a FIFO — not read"));
    EXPECT_FALSE(fifo.fired()) << "the turn waited for someone to write into the FIFO";
}

TEST_F(TurnTest, TurnFilesReplaceLinksInsteadOfWritingThroughThem) {
    std::string outside = desktop.home() + "/outside.txt";
    writeFile(outside, "keep me");
    std::filesystem::create_directories(spar());
    std::filesystem::create_symlink(outside, spar() + "/notes.txt");
    std::filesystem::create_symlink(desktop.home() + "/made-through-a-link.txt", spar() + "/new.txt");
    // Links at names a writer might pick for its temporary file.
    for (const char* name : {"notes.txt.tmp", "notes.txt.tmp-folvane", ".notes.txt.tmp", "notes.txt~"})
        std::filesystem::create_symlink(outside, spar() + "/" + name);
    runTurn(
        "t", agent("cat", "cat notes.txt; echo; cat new.txt"),
        {{"files", {{{"name", "notes.txt"}, {"content", "turn notes"}}, {{"name", "new.txt"}, {"content", "new"}}}}});
    ASSERT_TRUE(waitForDone("t"));
    EXPECT_EQ(lines("t"), (std::vector<std::string>{"turn notes", "new"}));
    EXPECT_EQ(slurp(outside), "keep me");
    EXPECT_FALSE(std::filesystem::exists(desktop.home() + "/made-through-a-link.txt"));
    EXPECT_FALSE(std::filesystem::is_symlink(spar() + "/notes.txt"));
    for (const auto& e : std::filesystem::directory_iterator(spar()))
        EXPECT_NE(e.path().filename().string().rfind(".turn-", 0), 0u) << "no temporary file is left";
}

TEST_F(TurnTest, ASparFolderLinkedOutOfTheAccountFolderIsNotUsed) {
    std::string elsewhere = desktop.home() + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::remove_all(spar());
    std::filesystem::create_directory_symlink(elsewhere, spar());
    runTurn("t", agent("ran", "echo ran"), {{"files", {{{"name", "notes.txt"}, {"content", "x"}}}}});
    desktop.mainQueue.runUntilIdle();
    ASSERT_EQ(dones("t").size(), 1u);
    EXPECT_EQ(dones("t")[0]["code"], 1);
    EXPECT_EQ(dones("t")[0]["stderr"],
              "The spar folder is a link out of the library's account folder; the turn was not run");
    EXPECT_TRUE(lines("t").empty());
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_TRUE(logHas("claude: turn t refused: the spar folder leads out of the account folder"));

    // A link that stays inside the account folder is a folder like any other.
    std::filesystem::remove(spar());
    std::filesystem::create_directories(app->library.store->folder() + "/spar-here");
    std::filesystem::create_directory_symlink(app->library.store->folder() + "/spar-here", spar());
    runTurn("t2", agent("ran", "echo ran"), {{"files", {{{"name", "notes.txt"}, {"content", "x"}}}}});
    ASSERT_TRUE(waitForDone("t2"));
    EXPECT_EQ(lines("t2"), std::vector<std::string>{"ran"});
}

TEST_F(TurnTest, ATurnFileThatCannotBeWrittenEndsTheTurn) {
    std::filesystem::create_directories(spar() + "/taken/inside");
    writeFile(spar() + "/big.txt", "stale");
    struct Case {
        const char* name;
        std::string file;
        std::size_t size;
        std::string reason;
    };
    const std::vector<Case> cases = {{"a folder stands at the name", "taken", 10, "Is a directory"},
                                     {"the disk takes no more", "big.txt", 200000, "File too large"}};
    for (const auto& c : cases) {
        std::string turn = std::string("t-") + c.name;
        // Writes past 64 KB fail as they would on a full disk.
        struct rlimit before {};
        ::getrlimit(RLIMIT_FSIZE, &before);
        struct rlimit limited = before;
        limited.rlim_cur = 65536;
        auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &limited);
        runTurn(turn, agent("ran", "echo ran"),
                {{"files", {{{"name", c.file}, {"content", std::string(c.size, 'n')}}}}});
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, oldHandler);
        ASSERT_TRUE(waitForDone(turn)) << c.name;
        EXPECT_EQ(dones(turn)[0]["code"], 1) << c.name;
        EXPECT_EQ(dones(turn)[0]["stderr"], "Could not write the turn file " + c.file + ": " + c.reason) << c.name;
        EXPECT_TRUE(lines(turn).empty()) << c.name << ": the agent never runs on a stale file";
    }
    EXPECT_EQ(slurp(spar() + "/big.txt"), "stale");
    for (const auto& e : std::filesystem::directory_iterator(spar()))
        EXPECT_NE(e.path().filename().string().rfind(".turn-", 0), 0u) << "no temporary file is left";
}

TEST_F(TurnTest, RequestsWithoutTurnOrArgsAreDropped) {
    auto before = log().size();
    lib().post({{"action", "runClaude"}, {"args", {"x"}}});
    lib().post({{"action", "runClaude"}, {"turn", "t"}, {"args", "x"}});
    lib().post({{"action", "runClaude"}, {"turn", 7}, {"args", {"x"}}});
    desktop.mainQueue.runUntilIdle();
    EXPECT_TRUE(turnEvents("t").empty());
    EXPECT_EQ(log().size(), before + 3) << "only the three message lines";
}

TEST_F(TurnTest, ArgumentsThatAreNotStringsEndTheTurnWithAClearError) {
    lib().post({{"action", "runClaude"}, {"turn", "t"}, {"args", {"--print", 3}}});
    desktop.mainQueue.runUntilIdle();
    ASSERT_EQ(dones("t").size(), 1u);
    EXPECT_EQ(dones("t")[0]["code"], 1);
    EXPECT_TRUE(app->agent.claudeTasks.empty());
}

TEST_F(TurnTest, WithoutClaudeTheTurnEndsWith127AndNoFileWork) {
    app->agent.claudePath.reset();
    runTurn("t", "whatever", {{"files", {{{"name", "f.txt"}, {"content", "x"}}}}});
    desktop.mainQueue.runUntilIdle();
    auto events = turnEvents("t");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (Json{{"type", "claudeDone"},
                               {"turn", "t"},
                               {"code", 127},
                               {"stderr", "Claude Code is not installed on this Mac"}}));
    EXPECT_FALSE(std::filesystem::exists(spar() + "/f.txt"));
}

TEST_F(TurnTest, AClaudeThatCannotStartEndsTheTurnWithCode1) {
    app->agent.claudePath = desktop.home() + "/agents/not-there";
    runTurn("t", "x");
    desktop.mainQueue.runUntilIdle();
    ASSERT_EQ(dones("t").size(), 1u);
    EXPECT_EQ(dones("t")[0]["code"], 1);
    EXPECT_EQ(dones("t")[0]["stderr"], "No such file or directory");
    EXPECT_TRUE(app->agent.claudeTasks.empty());
}

TEST_F(TurnTest, MegabytesOfStandardErrorWhileOutputIsQuiet) {
    runTurn("t", agent("noisy", "head -c 3000000 /dev/zero | tr '\\000' e >&2; echo done"));
    ASSERT_TRUE(waitForDone("t"));
    EXPECT_EQ(lines("t"), std::vector<std::string>{"done"});
    EXPECT_EQ(dones("t")[0]["stderr"].get<std::string>().size(), 3000000u);
}

TEST_F(TurnTest, StandardErrorThatIsNotUtf8IsSentEmpty) {
    runTurn("t", agent("bad-err", "printf '\\377' >&2"));
    ASSERT_TRUE(waitForDone("t"));
    EXPECT_EQ(dones("t")[0]["stderr"], "");
}

TEST_F(TurnTest, AnAgentThatNeverReadsALargePromptEndsNormally) {
    runTurn("t", agent("deaf", "exec 0<&-; echo ignored; exit 3"), {{"prompt_head", std::string(2 << 20, 'p')}});
    ASSERT_TRUE(waitForDone("t"));
    EXPECT_EQ(lines("t"), std::vector<std::string>{"ignored"});
    EXPECT_EQ(dones("t")[0]["code"], 3);
}

TEST_F(TurnTest, AKilledAgentReportsTheSignalNumber) {
    runTurn("t", agent("killed", "echo before; kill -KILL $$"));
    ASSERT_TRUE(waitForDone("t"));
    EXPECT_EQ(lines("t"), std::vector<std::string>{"before"});
    EXPECT_EQ(dones("t")[0]["code"], 9);
    EXPECT_TRUE(logHas("claude: turn t exited 9"));
}

TEST_F(TurnTest, StopClaudeTerminatesTheRunningTurn) {
    auto before = log().size();
    stopTurn("nothing-running");
    desktop.mainQueue.runUntilIdle();
    EXPECT_EQ(log().size(), before + 1) << "only the message line";

    runTurn("t", agent("waits", "echo ready; exec sleep 30"));
    ASSERT_TRUE(waitForLines("t", 1));
    stopTurn("t");
    ASSERT_TRUE(waitForDone("t"));
    EXPECT_EQ(dones("t")[0]["code"], 15);
    auto all = log();
    auto stopped = std::find(all.begin(), all.end(), "claude: turn t stopped");
    auto exited = std::find(all.begin(), all.end(), "claude: turn t exited 15");
    EXPECT_TRUE(stopped < exited && exited != all.end());
}

TEST_F(TurnTest, TwoTurnsRunAtOnce) {
    // "a" cannot end before "b" has run while it waits.
    auto a = agent("a", "echo a-ready; while [ ! -e b-ran ]; do sleep 0.02; done; echo a-end");
    auto b = agent("b", "echo b; : > b-ran");
    runTurn("A", a);
    ASSERT_TRUE(waitForLines("A", 1));
    runTurn("B", b);
    ASSERT_TRUE(waitForDone("A"));
    ASSERT_TRUE(waitForDone("B"));
    EXPECT_EQ(lines("A"), (std::vector<std::string>{"a-ready", "a-end"}));
    EXPECT_EQ(lines("B"), std::vector<std::string>{"b"});
}

TEST_F(TurnTest, ASecondTurnWithARunningIdReplacesItAndTheFirstEndRemovesTheEntry) {
    struct Case {
        bool firstEndsFirst;
    };
    for (Case c : {Case{true}, Case{false}}) {
        std::string turn = c.firstEndsFirst ? "first-ends" : "second-ends";
        auto script = agent("pid", "echo $$; exec sleep 30");
        runTurn(turn, script);
        ASSERT_TRUE(waitForLines(turn, 1));
        runTurn(turn, script);
        ASSERT_TRUE(waitForLines(turn, 2));
        pid_t first = std::stoi(lines(turn)[0]), second = std::stoi(lines(turn)[1]);
        ASSERT_EQ(app->agent.claudeTasks.at(turn)->pid(), second) << "the entry holds the second process";

        ::kill(c.firstEndsFirst ? first : second, SIGKILL);
        ASSERT_TRUE(waitForDone(turn, 1));
        EXPECT_EQ(app->agent.claudeTasks.count(turn), 0u) << "whichever ends first removes the entry";
        stopTurn(turn);  // reaches nothing now
        desktop.mainQueue.runUntilIdle();
        EXPECT_FALSE(logHas("claude: turn " + turn + " stopped"));
        EXPECT_EQ(::kill(c.firstEndsFirst ? second : first, 0), 0) << "the other process still runs";

        ::kill(c.firstEndsFirst ? second : first, SIGKILL);
        ASSERT_TRUE(waitForDone(turn, 2));
        EXPECT_EQ(dones(turn)[0]["code"], 9);
        EXPECT_EQ(dones(turn)[1]["code"], 9);
        EXPECT_EQ(logCount("claude: turn " + turn + " exited 9"), 2u);
    }
}

TEST_F(TurnTest, StopClaudeReachesOnlyTheReplacingProcess) {
    auto script = agent("pid", "echo $$; exec sleep 30");
    runTurn("t", script);
    ASSERT_TRUE(waitForLines("t", 1));
    runTurn("t", script);
    ASSERT_TRUE(waitForLines("t", 2));
    pid_t first = std::stoi(lines("t")[0]);
    stopTurn("t");
    ASSERT_TRUE(waitForDone("t", 1));
    EXPECT_EQ(dones("t")[0]["code"], 15);
    EXPECT_EQ(::kill(first, 0), 0);
    ::kill(first, SIGKILL);
    ASSERT_TRUE(waitForDone("t", 2));
}

// --- Turn files -------------------------------------------------------------------------------

class TurnFilesTest : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        server.Get("/text", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content("downloaded text", "text/plain");
        });
        // A text of exactly the turn file's maximum, and one a byte longer.
        server.Get(R"(/sized/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoull(req.matches[1]), 't'), "text/plain");
        });
        server.Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.status = 404;
            res.set_content("not found page", "text/html");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::yield();
        deadPort = unusedPort();
    }
    void TearDown() override {
        server.stop();
        thread.join();
        AgentTest::TearDown();
    }
    std::string url(const std::string& path, int p = 0) {
        return "http://127.0.0.1:" + std::to_string(p ? p : port) + path;
    }
    // Lays the entries down and waits for the completion; answers how often it ran and with what.
    std::vector<std::optional<std::string>> layDown(const Json& entries) {
        auto results = std::make_shared<std::vector<std::optional<std::string>>>();
        app->layDownFiles(entries, [results](std::optional<std::string> failure) { results->push_back(failure); });
        desktop.mainQueue.waitFor([&] { return !results->empty(); }, 30);
        desktop.mainQueue.runUntilIdle();
        return *results;
    }

    httplib::Server server;
    std::thread thread;
    int port = 0, deadPort = 0;
    std::atomic<int> requests{0};
};

TEST_F(TurnFilesTest, ContentOnlyListsAreLaidDownAtOnce) {
    bool called = false;
    app->layDownFiles(Json::array(), [&](std::optional<std::string> f) { called = !f; });
    EXPECT_TRUE(called) << "an empty list completes before returning";
    called = false;
    Json entries = {{{"name", "a/b/c.txt"}, {"content", "C"}},
                    {{"name", "empty.txt"}, {"content", ""}},
                    {{"name", "both.txt"}, {"content", "wins"}, {"url", url("/text")}},
                    {{"name", "../escape.txt"}, {"content", "inside"}},
                    {{"name", ".."}, {"content", "skipped"}},
                    {{"name", std::string("nul\0name", 8)}, {"content", "skipped"}},
                    {{"name", ""}, {"content", "skipped"}},
                    {{"name", 5}, {"content", "skipped"}},
                    {{"name", "nothing.txt"}},
                    "not a dictionary",
                    42};
    app->layDownFiles(entries, [&](std::optional<std::string> f) { called = !f; });
    EXPECT_TRUE(called) << "content-only lists complete before returning";
    EXPECT_EQ(slurp(spar() + "/c.txt"), "C");
    EXPECT_TRUE(std::filesystem::exists(spar() + "/empty.txt"));
    EXPECT_EQ(slurp(spar() + "/both.txt"), "wins");
    EXPECT_EQ(slurp(spar() + "/escape.txt"), "inside");
    EXPECT_FALSE(std::filesystem::exists(spar() + "/nothing.txt"));
    EXPECT_EQ(requests, 0);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(spar())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"both.txt", "c.txt", "empty.txt", "escape.txt"}));
    EXPECT_FALSE(std::filesystem::exists(app->library.store->folder() + "/escape.txt"));
}

TEST_F(TurnFilesTest, DownloadsInOrderAndWritesErrorPagesToo) {
    writeFile(spar() + "/page.html", "old");
    auto results = layDown({{{"name", "first.txt"}, {"url", url("/text")}},
                            {{"name", "page.html"}, {"url", url("/missing")}},
                            {{"name", "after.txt"}, {"content", "after"}}});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::nullopt);
    EXPECT_EQ(slurp(spar() + "/first.txt"), "downloaded text");
    EXPECT_EQ(slurp(spar() + "/page.html"), "not found page");
    EXPECT_EQ(slurp(spar() + "/after.txt"), "after");
}

TEST_F(TurnFilesTest, AFailedDownloadStopsTheListAndCompletesOnce) {
    auto results = layDown({{{"name", "one.txt"}, {"content", "1"}},
                            {{"name", "two.txt"}, {"url", url("/text", deadPort)}},
                            {{"name", "three.txt"}, {"content", "3"}}});
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]);
    EXPECT_FALSE(results[0]->empty());
    EXPECT_TRUE(std::filesystem::exists(spar() + "/one.txt"));
    EXPECT_FALSE(std::filesystem::exists(spar() + "/two.txt"));
    EXPECT_FALSE(std::filesystem::exists(spar() + "/three.txt"));
}

TEST_F(TurnFilesTest, AFailedDownloadEndsTheTurnBeforeAnyProcess) {
    runTurn("t", agent("never", "echo ran"), {{"files", {{{"name", "p.txt"}, {"url", url("/text", deadPort)}}}}});
    ASSERT_TRUE(waitForDone("t"));
    auto done = dones("t")[0];
    EXPECT_EQ(done["code"], 1);
    EXPECT_EQ(done["stderr"].get<std::string>().rfind("Could not fetch the paper text: ", 0), 0u);
    EXPECT_TRUE(lines("t").empty());
}

TEST_F(TurnFilesTest, ATurnFileTooLargeOrStalledFailsItsTurn) {
    // Only the transfer that stops moving has the short stall window: a 32 MiB body on a loaded machine
    // (a sanitizer build) may pause for a second without stopping.
    const StallWatch shortWatch{1024, 1}, usualWatch = desktop.http.stallWatch;
    PacedServer trickle("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", std::string(100000, 'x'), 1,
                        std::chrono::milliseconds(300));
    const std::string largest = url("/sized/" + std::to_string(kTurnFileMaxBytes));
    const std::string tooLarge = url("/sized/" + std::to_string(kTurnFileMaxBytes + 1));
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> failure;
        StallWatch watch;
    };
    const std::vector<Case> cases = {
        {"the largest", largest, std::nullopt, usualWatch},
        {"a byte more", tooLarge, std::string("Could not fetch the paper text: ") + kTurnFileTooLarge, usualWatch},
        {"one that stops moving", trickle.url("/text"), "Could not fetch the paper text: " + StalledText(shortWatch),
         shortWatch}};
    for (const auto& c : cases) {
        desktop.http.stallWatch = c.watch;
        std::filesystem::remove(spar() + "/p.txt");
        runTurn(c.name, agent("ran", "echo ran"), {{"files", {{{"name", "p.txt"}, {"url", c.url}}}}});
        ASSERT_TRUE(waitForDone(c.name)) << c.name;
        auto done = dones(c.name)[0];
        if (c.failure) {
            EXPECT_EQ(done["code"], 1) << c.name;
            EXPECT_EQ(done["stderr"], *c.failure) << c.name;
            EXPECT_FALSE(std::filesystem::exists(spar() + "/p.txt")) << c.name;
            EXPECT_TRUE(lines(c.name).empty()) << c.name;
        } else {
            EXPECT_EQ(done["code"], 0) << c.name;
            EXPECT_EQ(std::filesystem::file_size(spar() + "/p.txt"), kTurnFileMaxBytes) << c.name;
        }
    }
}

TEST_F(TurnFilesTest, AStopWhileFilesDownloadFindsNothingAndTheTurnStillRuns) {
    runTurn("t", agent("reads", "cat"),
            {{"files", {{{"name", "p.txt"}, {"url", url("/text")}}}}, {"text_file", "p.txt"}});
    stopTurn("t");
    ASSERT_TRUE(waitForDone("t"));
    EXPECT_FALSE(logHas("claude: turn t stopped"));
    EXPECT_EQ(lines("t"), (std::vector<std::string>{"[full text follows]", "downloaded text", "[/full text]"}));
    EXPECT_EQ(dones("t")[0]["code"], 0);
}

}  // namespace
}  // namespace folvane::testing
