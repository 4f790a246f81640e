// The agent of the built program end to end, in the test desktop, against the reference site on
// loopback: the chat window opened from the library page or by a notification on the session bus,
// a turn of a fake claude streamed into the chat page, a turn stopped, a turn that outlives the
// program, the chat closed.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/linux/support/ProgramFixture.h"

namespace folvane::desktop_test {
namespace {

const std::string kPaper = "12.b";
const std::string kAsk = "Ask something about the paper…";  // the chat's message box
const std::string kChatTitle = "Sparring: Notes on Running a Reading Group";

class E2EAgent : public ProgramTest {
protected:
    std::string pageText() const { return AccessibleText(program->pid()); }

    // The program on the site, its library page showing the papers.
    void startOnTheSite() {
        useSite();
        program = &start();
        ASSERT_TRUE(waitForLog("message: hello")) << ReadFile(logPath());
        ASSERT_TRUE(waitForLog("claude: " + home + "/.local/bin/claude")) << ReadFile(logPath());
        ASSERT_TRUE(waitForWindows(*program, 1));
        library = windowsOf(*program)[0];
        ASSERT_TRUE(Pump([&] { return pageText().find(kPaper + " · ") != std::string::npos; }, 30))
            << "the library page lists no papers:\n"
            << pageText();
    }

    // The chat window, shown next to the library window, its page loaded.
    ::Window waitForChat() {
        ::Window chat = 0;
        EXPECT_TRUE(Pump([&] {
            for (::Window w : windowsOf(*program))
                if (w != library) chat = w;
            return chat != 0 && x.title(chat) == "Agent sparring mode";
        })) << "no chat window";
        EXPECT_TRUE(Pump([&] { return pageText().find(kChatTitle) != std::string::npos; }, 30)) << pageText();
        EXPECT_TRUE(Pump([&] { return x.activeWindow() == chat; })) << "the chat window has not the focus";
        return chat;
    }

    // Opens the chat from the library page's Spar button of the paper.
    ::Window openChat() {
        EXPECT_TRUE(PressButton(program->pid(), "Spar", kPaper + " · "));
        EXPECT_TRUE(waitForLog("message: spar"));
        return waitForChat();
    }

    // Types lower-case words on the keyboard into the chat's message box, until it holds them.
    void type(const std::string& words) {
        ASSERT_TRUE(FocusAccessible(program->pid(), "entry", kAsk)) << dump();
        for (char c : words) x.chord({c == ' ' ? std::string("space") : std::string(1, c)});
        ASSERT_TRUE(Pump([&] {
            for (const auto& node : AccessibleNodes(program->pid()))
                if (node.role == "entry" && node.name == kAsk && node.text == words) return true;
            return false;
        })) << dump();
    }

    // Sends a message from the chat page; the turn's id, from the log.
    std::string send(const std::string& message) {
        type(message);
        EXPECT_TRUE(PressButton(program->pid(), "Send")) << dump();
        std::string turn;
        EXPECT_TRUE(Pump(
            [&] {
                for (const auto& line : log()) {
                    std::smatch m;
                    static const std::regex started(R"(claude: turn (\S+) started \(\d+ args, \d+-char prompt\))");
                    if (std::regex_match(line, m, started)) turn = m[1];
                }
                return !turn.empty();
            },
            30))
            << ReadFile(logPath());
        return turn;
    }

    // How many lines the chat shows that read exactly this text (it shows the lines that arrived
    // between two frames as one text; the group holding it may read that text too).
    std::size_t shown(const std::string& text) const { return CountShownLines(program->pid(), text); }
    // Once the page's accessibles show the four answer lines: each of them once.
    void expectFourAnswerLinesOnce() {
        EXPECT_TRUE(Pump([&] { return shown("answer line 4") >= 1; })) << dump();
        PumpFor(0.3);
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(shown("answer line " + std::to_string(i)), 1u) << dump();
    }

    std::string dump() const {
        std::string all;
        for (const auto& node : AccessibleNodes(program->pid()))
            all += node.role + " | " + node.name + " | " + node.text.substr(0, 80) + "\n";
        return all;
    }

    Child* program = nullptr;
    ::Window library = 0;
};

TEST_F(E2EAgent, ATurnStreamsTheAgentsLinesIntoTheChatAndEndsOnce) {
    const std::string prompt = home + "/prompt.txt";
    installClaude("cat > '" + prompt +
                  "'\n"
                  "for i in 1 2 3 4; do echo \"answer line $i\"; sleep 0.1; done\n");
    startOnTheSite();
    openChat();

    const std::string turn = send("what does the paper say about first meetings");
    ASSERT_FALSE(turn.empty());
    ASSERT_TRUE(waitForLog("claude: turn " + turn + " exited 0")) << ReadFile(logPath());
    EXPECT_TRUE(Pump([&] { return pageText().find("finished with code 0") != std::string::npos; })) << dump();
    expectFourAnswerLinesOnce();
    EXPECT_EQ(CountAccessibles(program->pid(), "list item", "\"type\":\"claudeDone\""), 1u) << dump();
    EXPECT_EQ(CountAccessibles(program->pid(), "list item", "\"type\":\"claudeLine\""), 4u);
    EXPECT_EQ(count("claude: turn " + turn + " exited"), 1u);

    // The agent read the paper's text and the question on its standard input.
    std::string asked = ReadFile(prompt);
    EXPECT_EQ(asked.rfind("You are sparring with the reader about this paper.\n[full text follows]\n", 0), 0u) << asked;
    EXPECT_NE(asked.find("Notes on Running a Reading Group"), std::string::npos);
    EXPECT_TRUE(asked.ends_with("[/full text]\nwhat does the paper say about first meetings")) << asked;
}

TEST_F(E2EAgent, StopEndsARunningTurn) {
    installClaude("cat > /dev/null\nwhile :; do echo tick; sleep 0.2; done\n");
    startOnTheSite();
    openChat();
    const std::string turn = send("keep going");
    ASSERT_FALSE(turn.empty());
    ASSERT_TRUE(Pump([&] { return shown("tick") >= 2; }, 30)) << dump();

    ASSERT_TRUE(PressButton(program->pid(), "Stop"));
    ASSERT_TRUE(waitForLog("claude: turn " + turn + " exited 15")) << ReadFile(logPath());
    auto lines = log();
    auto stopped = std::find(lines.begin(), lines.end(), "claude: turn " + turn + " stopped");
    auto exited = std::find(lines.begin(), lines.end(), "claude: turn " + turn + " exited 15");
    EXPECT_LT(stopped, exited) << ReadFile(logPath());
    EXPECT_TRUE(Pump([&] { return pageText().find("finished with code 15") != std::string::npos; })) << dump();

    // Nothing more arrives once it has ended.
    std::size_t ticks = shown("tick");
    PumpFor(1);
    EXPECT_EQ(shown("tick"), ticks);
}

// A termination request quits as Quit does, which stops no running turn.
TEST_F(E2EAgent, ARunningTurnOutlivesAProgramEndedByATerminationSignal) {
    const std::string pidFile = home + "/turn.pid";
    installClaude("cat > /dev/null\necho $$ > '" + pidFile + "'\nexec sleep 60\n");
    startOnTheSite();
    openChat();
    ASSERT_FALSE(send("take your time").empty());
    ASSERT_TRUE(Pump([&] { return !ReadFile(pidFile).empty(); }, 30)) << ReadFile(logPath());
    const pid_t turn = pid_t(std::stol(ReadFile(pidFile)));

    ::kill(program->pid(), SIGTERM);
    EXPECT_EQ(program->wait(20), 0) << ReadFile(logPath());
    PumpFor(0.5);
    EXPECT_EQ(::kill(turn, 0), 0) << "the turn ended with the program";
    ::kill(turn, SIGKILL);
}

TEST_F(E2EAgent, ClosingTheChatShowsTheLibraryAndASparNotificationOpensItAgain) {
    installClaude("cat > /dev/null\n");
    startOnTheSite();
    ::Window chat = openChat();
    ASSERT_NE(chat, 0u);

    ASSERT_TRUE(PressButton(program->pid(), "Close", kChatTitle)) << dump();
    ASSERT_TRUE(waitForLog("message: closeSpar"));
    ASSERT_TRUE(waitForLog("spar window closed")) << ReadFile(logPath());
    EXPECT_TRUE(Pump([&] { return windowsOf(*program) == std::vector<::Window>{library}; }))
        << "the library window did not come back";

    EXPECT_EQ(RunCommand({"gdbus", "emit", "--session", "--object-path", "/", "--signal",
                          "com.kestrin.folvanelibrary.spar", "'" + kPaper + "'"}),
              0);
    ASSERT_TRUE(waitForLog("spar note: " + kPaper)) << ReadFile(logPath());
    EXPECT_TRUE(Pump([&] { return count("spar window -> screen ") == 2; }));
    EXPECT_EQ(waitForChat(), chat) << "the chat window is made again instead of shown";
}

}  // namespace
}  // namespace folvane::desktop_test
