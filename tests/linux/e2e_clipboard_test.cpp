// The user's clipboard when the built program quits (Quit, or a termination signal) while it owns
// the clipboard, in the test desktop: what it gave back after a copy fallback, and what the user
// copied in one of its windows, are handed to the clipboard manager and outlive the program, every
// type intact.
#include <gtest/gtest.h>

#include "tests/linux/support/Clipboard.h"
#include "tests/linux/support/PageServer.h"
#include "tests/linux/support/Peer.h"
#include "tests/linux/support/ProgramFixture.h"

namespace folvane::desktop_test {
namespace {

// The targets with their sizes, to say what differs without printing the bytes.
std::string Sizes(const Targets& targets) {
    std::string out;
    for (const auto& [target, bytes] : targets) out += target + " (" + std::to_string(bytes.size()) + " bytes) ";
    return out;
}

class E2EClipboard : public ProgramTest {
protected:
    // The program with its library page, which has said hello.
    Child& startProgram() {
        Child& program = start();
        EXPECT_TRUE(waitForLog("message: hello")) << ReadFile(logPath());
        EXPECT_TRUE(waitForWindows(program, 1));
        return program;
    }

    // The web processes of the program with this test's home.
    std::size_t webProcesses() const {
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", ec).filename().string();
            if (ec || exe.rfind("WebKit", 0) != 0) continue;
            std::string state = ReadFile(entry.path().string() + "/stat");
            auto close = state.rfind(')');
            if (close != std::string::npos && close + 2 < state.size() && state[close + 2] == 'Z') continue;
            n += ReadFile(entry.path().string() + "/environ").find("HOME=" + home + '\0') != std::string::npos;
        }
        return n;
    }

    // Alt+B over the peer, which only the copy keystroke reaches, while another application owns
    // these contents: the program takes the selection and gives the clipboard back, so from then
    // on it serves the contents, and the application that copied them is gone. The panel is in
    // front.
    void giveBackAfterACopy(Child& program, const Targets& contents) {
        Peer owner;
        ASSERT_TRUE(StartOwner(owner, contents, home));
        ASSERT_TRUE(StartInFront(peer, x, {"--no-accessibility", "--text", "alpha beta gamma", "--select", "6:10"}));
        x.chord({"Alt_L", "b"});
        ASSERT_TRUE(waitForLog("hotkey: 4 chars from Folvane-test-peer")) << ReadFile(logPath());
        ASSERT_TRUE(owner.waitFor("clipboard-lost"));
        owner.stop();
        const Targets served = peer.readClipboard().targets;
        ASSERT_TRUE(served == contents) << Sizes(served);
        ASSERT_TRUE(Pump([&] { return count("panel shown: ") == 1; }, 10)) << ReadFile(logPath());
        ASSERT_TRUE(Pump([&] {
            for (::Window w : windowsOf(program))
                if (x.activeWindow() == w) return true;
            return false;
        })) << "the panel is not in front";
    }

    // Quits the program as the user does, with Ctrl+Q in its window in front; true once it has ended.
    bool quit(Child& program) {
        x.chord({"Control_L", "q"});
        auto status = program.wait(20);
        return status && *status == 0;
    }

    // The program with a library page whose words are selected once it has said hello, the
    // library window in front, and Ctrl+C pressed there: GTK owns the clipboard.
    Child& copyInTheLibraryWindow() {
        page.page("/", std::string("<!DOCTYPE html><html><head><meta charset=utf-8></head><body><p id=words>") +
                           kWords + "</p><script>" + kPost +
                           "getSelection().selectAllChildren(document.getElementById('words'));"
                           "post({action: 'hello', account: 'ada'});</script></body></html>");
        writeSettings({{"AppURL", page.base()}});
        Child& program = startProgram();
        EXPECT_TRUE(Pump([&] { return x.activeWindow() == windowsOf(program).front(); }))
            << "the library window is not in front";
        x.chord({"Control_L", "c"});
        EXPECT_TRUE(Pump([&] { return XclipBytes("UTF8_STRING") == kWords; })) << XclipBytes("UTF8_STRING");
        return program;
    }

    static bool tookOver(ClipboardManager& manager) {
        return Pump([&] {
            for (const auto& line : manager.report())
                if (line.rfind("took-over ", 0) == 0) return true;
            return false;
        });
    }

    static constexpr const char* kWords = "Words from the library page, \xC3\xA9t\xC3\xA9";
    Peer peer;        // the application whose selection is taken
    PageServer page;  // the library page of copyInTheLibraryWindow
};

TEST_F(E2EClipboard, WhatTheProgramGaveBackAfterACopyIsHandedToTheClipboardManagerWhenItQuits) {
    ClipboardManager manager;
    ASSERT_TRUE(manager.start());
    useSite();
    Child& program = startProgram();
    const Targets contents = RichContents(true);
    ASSERT_NO_FATAL_FAILURE(giveBackAfterACopy(program, contents));

    ASSERT_TRUE(quit(program)) << ReadFile(logPath());
    EXPECT_TRUE(manager.waitFor("saved 3")) << ::testing::PrintToString(manager.report());
    EXPECT_TRUE(manager.waitFor("took-over 3"));
    const Targets after = peer.readClipboard().targets;
    EXPECT_TRUE(after == contents) << Sizes(after);
}

TEST_F(E2EClipboard, WithoutAClipboardManagerAProcessOfOursKeepsItAndTheNextStartIsTheApplicationAgain) {
    useSite();
    Child& program = startProgram();
    const Targets contents = RichContents(false);
    ASSERT_NO_FATAL_FAILURE(giveBackAfterACopy(program, contents));

    ASSERT_TRUE(quit(program)) << ReadFile(logPath());
    const Targets after = peer.readClipboard().targets;
    EXPECT_TRUE(after == contents) << Sizes(after);

    // The keeper holds nothing of the application but the clipboard: the web processes end with
    // the program, and a new start is the application again, with its windows and its page.
    EXPECT_TRUE(Pump([&] { return webProcesses() == 0; }, 20)) << "the program's web processes outlived it";
    Child& again = start();
    EXPECT_TRUE(Pump([&] { return count("message: hello") == 2; }, 40)) << ReadFile(logPath());
    EXPECT_TRUE(waitForWindows(again, 1));
    EXPECT_TRUE(again.running());

    // The next copy takes the clipboard over, and the keeper goes.
    auto keepers = [&] {
        return programProcesses([](const std::vector<std::string>& words) { return words.empty(); }).size() - 1;
    };
    EXPECT_EQ(keepers(), 1u) << "the new start and the keeper";
    ASSERT_EQ(RunCommand({"sh", "-c", "printf next | xclip -selection clipboard -i"}), 0);
    EXPECT_TRUE(Pump([&] { return keepers() == 0; }, 10));
    EXPECT_EQ(XclipBytes("UTF8_STRING"), "next");
}

TEST_F(E2EClipboard, WhatTheUserCopiedInTheLibraryWindowOutlivesTheProgram) {
    ClipboardManager manager;
    ASSERT_TRUE(manager.start());
    Child& program = copyInTheLibraryWindow();
    ASSERT_FALSE(HasFailure());

    ASSERT_TRUE(quit(program)) << ReadFile(logPath());
    EXPECT_TRUE(tookOver(manager)) << ::testing::PrintToString(manager.report());
    EXPECT_EQ(XclipBytes("UTF8_STRING"), kWords);
}

// A termination signal (the system's, a session manager's) quits as Quit does.
TEST_F(E2EClipboard, WhatTheUserCopiedInTheLibraryWindowOutlivesAProgramEndedByATerminationSignal) {
    ClipboardManager manager;
    ASSERT_TRUE(manager.start());
    Child& program = copyInTheLibraryWindow();
    ASSERT_FALSE(HasFailure());

    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait(20), 0) << ReadFile(logPath());
    EXPECT_TRUE(logHas("app: termination request (SIGTERM) — quitting")) << ReadFile(logPath());
    EXPECT_TRUE(tookOver(manager)) << ::testing::PrintToString(manager.report());
    EXPECT_EQ(XclipBytes("UTF8_STRING"), kWords);
}

// While the program quits it waits for the clipboard manager, here one that never answers: a
// second termination signal ends it at once.
TEST_F(E2EClipboard, ASecondTerminationSignalWhileTheProgramQuitsEndsItAtOnce) {
    ::Window silent = XCreateSimpleWindow(x.display(), x.root(), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(x.display(), XInternAtom(x.display(), "CLIPBOARD_MANAGER", False), silent, CurrentTime);
    XSync(x.display(), False);
    Child& program = copyInTheLibraryWindow();
    ASSERT_FALSE(HasFailure());

    ::kill(program.pid(), SIGTERM);
    ASSERT_TRUE(waitForLog("app: termination request (SIGTERM) — quitting", 10)) << ReadFile(logPath());
    PumpFor(1);
    ASSERT_TRUE(program.running()) << "the quit did not wait for the clipboard manager";
    ::kill(program.pid(), SIGINT);
    EXPECT_EQ(program.wait(3), 128 + SIGINT);
    XDestroyWindow(x.display(), silent);
    XSync(x.display(), False);
}

}  // namespace
}  // namespace folvane::desktop_test
