// The backend's services on the real desktop: distributed notifications on the session bus,
// global hot keys as X11 grabs, the services action and activation over D-Bus, other
// applications through GIO and the fake applications of the test desktop, the accessibility
// check, dialogs, and the settings file shared with other processes.
#include <gtest/gtest.h>

#include "platform/linux/gtk/LinuxAccessibility.h"
#include "platform/linux/gtk/LinuxApplication.h"
#include "tests/linux/support/BackendFixture.h"
#include "tests/linux/support/X11Client.h"

namespace folvane::desktop_test {
namespace {

using Objects = std::vector<std::optional<std::string>>;

class DesktopNotifications : public BackendTest {
protected:
    int emit(const std::string& signal, const std::vector<std::string>& arguments, const std::string& path = "/") {
        std::vector<std::string> argv{"gdbus", "emit", "--session", "--object-path", path, "--signal", signal};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunCommand(argv);
    }
};

TEST_F(DesktopNotifications, SignalsFromOtherProcessesReachTheObserversOfTheirName) {
    Objects spar, ask;
    platform().notifications.observe("com.kestrin.folvanelibrary.spar", [&](const auto& o) { spar.push_back(o); });
    platform().notifications.observe("nl.kestrin.folvanedesktop.ask", [&](const auto& o) { ask.push_back(o); });

    ASSERT_EQ(emit("com.kestrin.folvanelibrary.spar", {"'ab/12'"}), 0);
    ASSERT_TRUE(Pump([&] { return spar.size() == 1; }));
    EXPECT_EQ(spar[0], "ab/12");

    // Any path, no argument: no object.
    ASSERT_EQ(emit("com.kestrin.folvanelibrary.spar", {}, "/somewhere/else"), 0);
    ASSERT_TRUE(Pump([&] { return spar.size() == 2; }));
    EXPECT_EQ(spar[1], std::nullopt);

    // A first argument that is not a string: no object.
    ASSERT_EQ(emit("com.kestrin.folvanelibrary.spar", {"42", "'second'"}), 0);
    ASSERT_TRUE(Pump([&] { return spar.size() == 3; }));
    EXPECT_EQ(spar[2], std::nullopt);

    // Another member of the same interface, then the other name: each reaches only its own.
    ASSERT_EQ(emit("com.kestrin.folvanelibrary.tile", {"'not for spar'"}), 0);
    ASSERT_EQ(emit("nl.kestrin.folvanedesktop.ask", {"'{\"q\": 1}'"}), 0);
    ASSERT_TRUE(Pump([&] { return ask.size() == 1; }));
    EXPECT_EQ(ask[0], "{\"q\": 1}");
    PumpFor(0.3);
    EXPECT_EQ(spar.size(), 3u);
}

TEST_F(DesktopNotifications, PostedNotificationsAreBroadcastSignalsOnTheRootPath) {
    const std::string out = folder + "/monitor.txt";
    SpawnOptions options;
    options.output = out;
    Child monitor = Spawn({"dbus-monitor", "--session", "type='signal',interface='com.kestrin.folvanelibrary'",
                           "type='signal',interface='nl.kestrin.folvanedesktop'"},
                          options);
    ASSERT_GT(monitor.pid(), 0);
    ASSERT_TRUE(Pump([&] { return !ReadFile(out).empty(); })) << "dbus-monitor did not start";

    Objects mine;
    platform().notifications.observe("com.kestrin.folvanelibrary.quote", [&](const auto& o) { mine.push_back(o); });
    platform().notifications.post("com.kestrin.folvanelibrary.quote", std::string("a \"quoted\" line"));
    platform().notifications.post("nl.kestrin.folvanedesktop.ask", std::nullopt);
    platform().notifications.post("no-dot-so-no-signal", std::string("x"));
    ASSERT_TRUE(Pump([&] { return ReadFile(out).find("member=ask") != std::string::npos; }));
    monitor.stop();

    std::vector<std::string> lines = ReadLines(out);
    auto find = [&](const std::string& text) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return i;
        return lines.size();
    };
    std::size_t quote = find("interface=com.kestrin.folvanelibrary; member=quote");
    ASSERT_LT(quote + 1, lines.size()) << ReadFile(out);
    EXPECT_NE(lines[quote].find("destination=(null destination)"), std::string::npos) << lines[quote];
    EXPECT_NE(lines[quote].find("path=/;"), std::string::npos) << lines[quote];
    EXPECT_NE(lines[quote + 1].find("string \"a \"quoted\" line\""), std::string::npos) << lines[quote + 1];
    std::size_t ask = find("interface=nl.kestrin.folvanedesktop; member=ask");
    ASSERT_LT(ask, lines.size());
    EXPECT_TRUE(ask + 1 == lines.size() || lines[ask + 1].find("signal") == 0) << "no argument";

    // Our own observers hear our own posts, as they would another process's.
    ASSERT_TRUE(Pump([&] { return mine.size() == 1; }));
    EXPECT_EQ(mine[0], "a \"quoted\" line");
}

class DesktopHotKeys : public BackendTest {};

TEST_F(DesktopHotKeys, AKeyAnotherClientHoldsIsRefusedAndTheOthersArriveWhateverTheLocks) {
    X11Client other;
    ASSERT_TRUE(other.grabKey("b", Mod1Mask)) << "another client takes Alt+B first";
    EXPECT_FALSE(platform().app.registerHotKey(1, "b", unsigned(Modifier::Option)));
    EXPECT_TRUE(platform().app.registerHotKey(2, "c", unsigned(Modifier::Option)));
    EXPECT_TRUE(platform().app.registerHotKey(3, "q", unsigned(Modifier::Option)));

    X11Client keyboard;
    keyboard.chord({"Alt_L", "c"});
    ASSERT_TRUE(Pump([&] { return recorder.hotKeys.size() == 1; }));
    EXPECT_EQ(recorder.hotKeys[0], 2);

    keyboard.chord({"Caps_Lock"});  // CapsLock on
    keyboard.chord({"Alt_L", "q"});
    keyboard.chord({"Caps_Lock"});
    keyboard.chord({"Num_Lock"});  // NumLock on
    keyboard.chord({"Alt_L", "c"});
    keyboard.chord({"Num_Lock"});
    ASSERT_TRUE(Pump([&] { return recorder.hotKeys.size() == 3; }));
    EXPECT_EQ(recorder.hotKeys, (std::vector<int>{2, 3, 2}));

    // The refused key goes to the client that holds it; a key without Alt is no hot key.
    keyboard.chord({"Alt_L", "b"});
    keyboard.chord({"c"});
    keyboard.chord({"Control_L", "Alt_L", "c"});
    PumpFor(0.5);
    EXPECT_EQ(recorder.hotKeys.size(), 3u);
}

// One key under two modifier sets: a release fires the hot key that was pressed, never the other.
TEST_F(DesktopHotKeys, OneKeyUnderTwoModifierSetsFiresOnlyTheOnePressed) {
    ASSERT_TRUE(platform().app.registerHotKey(4, "c", Modifier::Control | Modifier::Option));
    ASSERT_TRUE(platform().app.registerHotKey(2, "c", unsigned(Modifier::Option)));
    X11Client keyboard;
    keyboard.chord({"Alt_L", "c"});
    ASSERT_TRUE(Pump([&] { return !recorder.hotKeys.empty(); }));
    keyboard.chord({"Control_L", "Alt_L", "c"});
    ASSERT_TRUE(Pump([&] { return recorder.hotKeys.size() >= 2; }));
    PumpFor(0.3);
    EXPECT_EQ(recorder.hotKeys, (std::vector<int>{2, 4}));
}

// A hot key held down as a user holds it: nothing while the X server keeps the keyboard grabbed
// for us (the application in front has lost its focus meanwhile), one press at the release,
// however long the key auto-repeated and whichever key the user let go of first.
TEST_F(DesktopHotKeys, AHeldKeyArrivesOnceWhenItIsReleased) {
    ASSERT_TRUE(platform().app.registerHotKey(2, "c", unsigned(Modifier::Option)));
    X11Client keyboard;
    struct Case {
        const char* name;
        std::vector<const char*> releases;  // in this order
    };
    for (const Case& c : {Case{"the letter first", {"c", "Alt_L"}}, Case{"Alt first", {"Alt_L", "c"}}}) {
        SCOPED_TRACE(c.name);
        const std::size_t before = recorder.hotKeys.size();
        keyboard.key("Alt_L", true);
        keyboard.key("c", true);
        PumpFor(1.2);  // past the server's auto-repeat delay
        EXPECT_EQ(recorder.hotKeys.size(), before) << "a press while the key is held";
        keyboard.key(c.releases[0], false);
        keyboard.key(c.releases[1], false);
        ASSERT_TRUE(Pump([&] { return recorder.hotKeys.size() > before; }, 5));
        PumpFor(0.3);
        EXPECT_EQ(recorder.hotKeys.size(), before + 1);
    }
}

// The application owns its id on the session bus, as the program does.
class DesktopActivation : public BackendTest {
protected:
    DesktopActivation() : BackendTest(true) {}
};

TEST_F(DesktopActivation, TheServicesActionTakesTextOverDBus) {
    EXPECT_NE(RunCommand({"gapplication", "action", info.id, "send-quote-to-friend", "'early'"}), 0)
        << "no services action before it is provided";
    platform().app.provideServices();
    ASSERT_EQ(RunCommand({"gapplication", "action", info.id, "send-quote-to-friend", "'the text, “quoted”'"}), 0);
    ASSERT_TRUE(Pump([&] { return recorder.services.size() == 1; }));
    EXPECT_EQ(recorder.services[0], "the text, “quoted”");
}

TEST_F(DesktopActivation, ActivationIsAReopenAndFilesArriveAsOpen) {
    EXPECT_EQ(recorder.launches, 1);
    ASSERT_EQ(RunCommand({"gapplication", "launch", info.id}), 0);
    ASSERT_TRUE(Pump([&] { return recorder.reopens == 1; }));
    const std::string pdf = folder + "/dropped paper.pdf";
    WriteFile(pdf, "%PDF-1.4\n");
    ASSERT_EQ(RunCommand({"gapplication", "launch", info.id, pdf}), 0);
    ASSERT_TRUE(Pump([&] { return recorder.opened.size() == 1; }));
    EXPECT_EQ(recorder.opened[0], std::vector<std::string>{pdf});
    EXPECT_EQ(recorder.reopens, 1);
    EXPECT_EQ(recorder.launches, 1);
}

TEST(CommandLine, OnlyExistingFilesCountAndNothingIsAnOption) {
    std::string folder = TempFolder("folvane-args");
    WriteFile(folder + "/a.pdf", "x");
    WriteFile(folder + "/b c.pdf", "x");
    std::filesystem::create_directories(folder + "/sub");
    platform_linux::GStr uri(g_filename_to_uri((folder + "/b c.pdf").c_str(), nullptr, nullptr));
    auto files = platform_linux::LinuxApplication::FilesIn(
        {"a.pdf", "--gapplication-service", "--help", "missing.pdf", uri.str(), "sub", "https://x.org/a.pdf",
         folder + "/./a.pdf", "", "-"},
        folder);
    EXPECT_EQ(files, (std::vector<std::string>{folder + "/a.pdf", folder + "/b c.pdf", folder + "/a.pdf"}));
    std::filesystem::remove_all(folder);
}

class DesktopWorkspace : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        ClearRecords();
    }
};

TEST_F(DesktopWorkspace, AddressesAndFilesOpenWithTheirDefaultApplications) {
    const std::string pdf = folder + "/paper one.pdf";
    WriteFile(pdf, "%PDF-1.4\n");
    EXPECT_TRUE(platform().workspace.openURL("https://papers.example.org/p?q=1&r=2"));
    EXPECT_TRUE(platform().workspace.openURL(pdf));
    EXPECT_FALSE(platform().workspace.openURL("no-such-scheme-zz://x"));
    EXPECT_TRUE(Pump([&] { return Records("browser").size() == 1 && Records("pdf-viewer").size() == 1; }));
    EXPECT_EQ(Records("browser"), std::vector<std::string>{"https://papers.example.org/p?q=1&r=2"});
    EXPECT_EQ(Records("pdf-viewer"), std::vector<std::string>{pdf});
}

TEST_F(DesktopWorkspace, AnExecutableScriptNamedByItsPathRunsInItsFolder) {
    const std::string script = folder + "/voice/Talk.command";
    WriteFile(script, "#!/bin/sh\npwd > ran.txt\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    const std::string notExecutable = folder + "/voice/Notes.command";
    WriteFile(notExecutable, "#!/bin/sh\npwd > notes-ran.txt\n");
    // As an address, the way a page would name it, the script is never run.
    platform_linux::GStr address(g_filename_to_uri(script.c_str(), nullptr, nullptr));
    platform().workspace.openURL(address.str());
    PumpFor(0.5);
    EXPECT_FALSE(std::filesystem::exists(folder + "/voice/ran.txt"));
    EXPECT_TRUE(platform().workspace.openURL(script));
    ASSERT_TRUE(Pump([&] { return std::filesystem::exists(folder + "/voice/ran.txt"); }));
    EXPECT_EQ(ReadFile(folder + "/voice/ran.txt"), folder + "/voice\n");
    EXPECT_EQ(Records("terminal"), std::vector<std::string>{script}) << "in the user's terminal";
    platform().workspace.openURL(notExecutable);  // a text file: no default application here
    PumpFor(0.5);
    EXPECT_FALSE(std::filesystem::exists(folder + "/voice/notes-ran.txt"));
}

TEST_F(DesktopWorkspace, ThePdfViewerAndTheFileManagerStandInForPreviewAndFinder) {
    EXPECT_TRUE(platform().workspace.hasApplication("com.apple.Preview"));
    EXPECT_TRUE(platform().workspace.hasApplication("com.apple.finder"));
    EXPECT_FALSE(platform().workspace.hasApplication("com.example.NotInstalled"));
}

TEST_F(DesktopWorkspace, FilesOpenWithAnApplicationThatAnswersWithItsProcess) {
    const std::string a = folder + "/a.pdf", b = folder + "/b.pdf";
    WriteFile(a, "%PDF-1.4\n");
    WriteFile(b, "%PDF-1.4\n");
    struct Answer {
        int pid;
        std::optional<std::string> error;
        bool onMain;
    };
    std::vector<Answer> answers;
    auto record = [&](int pid, std::optional<std::string> error) {
        answers.push_back({pid, error, platform().main.isMainThread()});
    };
    platform().workspace.openFilesWithApplication({a, b}, "com.apple.Preview", record);
    platform().workspace.openFilesWithApplication({a}, "com.example.NotInstalled", record);
    EXPECT_TRUE(answers.empty()) << "answers come through the main queue";
    ASSERT_TRUE(Pump([&] { return answers.size() == 2; }));
    EXPECT_GT(answers[0].pid, 0);
    EXPECT_EQ(answers[0].error, std::nullopt);
    EXPECT_TRUE(answers[0].onMain);
    EXPECT_EQ(answers[1].pid, 0);
    ASSERT_TRUE(answers[1].error);
    EXPECT_FALSE(answers[1].error->empty());
    EXPECT_TRUE(Pump([&] { return Records("pdf-viewer").size() == 2; }));
    EXPECT_EQ(Records("pdf-viewer"), (std::vector<std::string>{a, b}));
}

TEST_F(DesktopWorkspace, RevealingShowsTheItemsInTheFileManagerElseOpensTheirFolder) {
    const std::string shown = folder + "/shown.pdf";
    const std::string refused = folder + "/refuse-show-items/hidden.pdf";
    WriteFile(shown, "x");
    WriteFile(refused, "x");
    platform().workspace.activateFileViewerSelecting({shown});
    platform_linux::GStr shownUri(g_filename_to_uri(shown.c_str(), nullptr, nullptr));
    ASSERT_TRUE(Pump([&] { return !Records("file-manager1").empty(); }));
    EXPECT_EQ(Records("file-manager1"), std::vector<std::string>{"ShowItems " + shownUri.str()});

    platform().workspace.activateFileViewerSelecting({refused});
    ASSERT_TRUE(Pump([&] { return !Records("file-manager").empty(); }));
    EXPECT_EQ(Records("file-manager"), std::vector<std::string>{folder + "/refuse-show-items"});
}

class DesktopSystem : public BackendTest {
protected:
    // A window of ours with the focus, for dialogs to sit on.
    std::shared_ptr<Window> keyWindow() {
        auto view = platform().desktop.makeWebView(WebViewSpec{makeRect(0, 0, 800, 600), "panel", ""}, recorder);
        WindowSpec spec;
        spec.title = "Folvane Library";
        spec.contentRect = makeRect(0, 0, 800, 600);
        auto window = platform().desktop.makeWindow(spec, view, &recorder);
        window->makeKeyAndOrderFront();
        Pump([&] { return window->isKey(); });
        return window;
    }
};

TEST_F(DesktopSystem, AccessibilityIsTrustedWhenTheBusAnswersOnX11) {
    EXPECT_TRUE(platform_linux::DisplayIsX11());
    EXPECT_TRUE(platform_linux::AccessibilityBusAnswers());
    EXPECT_TRUE(platform().accessibility.isProcessTrusted(false));
    EXPECT_TRUE(platform().accessibility.isProcessTrusted(true)) << "there is no prompt";
}

// The accessibility bus is looked for where AT-SPI's clients look, and every trust question asks
// it again. A bus of the test's own (a private dbus-daemon) stands for it, named by
// AT_SPI_BUS_ADDRESS, with the session bus out of reach so that nothing else can answer.
class AccessibilityBusLookup : public ::testing::Test {
protected:
    void SetUp() override {
        if (Output({"xprop", "-root", "AT_SPI_BUS"}).find(" = ") != std::string::npos)
            GTEST_SKIP() << "the root window names an accessibility bus of its own";
        folder = TempFolder("a11y-bus");
        saved = {{"AT_SPI_BUS_ADDRESS", Env("AT_SPI_BUS_ADDRESS")},
                 {"DBUS_SESSION_BUS_ADDRESS", Env("DBUS_SESSION_BUS_ADDRESS")}};
    }
    void TearDown() override {
        for (auto& [name, value] : saved)
            value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1);
        platform_linux::AccessibilityBusAnswers();  // back on the test desktop's bus
        for (Child& bus : buses) bus.stop();
        RemoveFolder(folder);
    }
    // A bus daemon of the test's own; its address.
    std::string startBus() {
        const std::string out = folder + "/bus-" + std::to_string(buses.size());
        SpawnOptions options;
        options.output = out;
        buses.push_back(Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, options));
        std::string address;  // the daemon's first line (its warnings may come too)
        Pump(
            [&] {
                for (const auto& line : ReadLines(out))
                    if (line.rfind("unix:", 0) == 0) address = line;
                return !address.empty();
            },
            10);
        return address;
    }
    std::string folder;
    std::map<std::string, std::string> saved;
    std::vector<Child> buses;
};

TEST_F(AccessibilityBusLookup, AConnectionIsKeptWhileItAnswersAndABusThatWentAwayIsNoLongerTrusted) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + folder + "/no-session-bus").c_str(), 1);
    const std::string first = startBus();
    ASSERT_FALSE(first.empty());
    ::setenv("AT_SPI_BUS_ADDRESS", first.c_str(), 1);
    EXPECT_TRUE(platform_linux::AccessibilityBusAnswers());
    // Nothing else could be reached now: the connection made is asked again, and answers.
    ::setenv("AT_SPI_BUS_ADDRESS", ("unix:path=" + folder + "/no-bus").c_str(), 1);
    EXPECT_TRUE(platform_linux::AccessibilityBusAnswers()) << "a connection that still answers is kept";

    buses.back().stop();
    EXPECT_FALSE(platform_linux::AccessibilityBusAnswers()) << "trust was kept for a bus that is gone";

    const std::string second = startBus();
    ASSERT_FALSE(second.empty());
    ::setenv("AT_SPI_BUS_ADDRESS", second.c_str(), 1);
    EXPECT_TRUE(platform_linux::AccessibilityBusAnswers());
}

TEST_F(AccessibilityBusLookup, AnAddressNamedThatDoesNotAnswerIsPassedOverForTheSessionsBus) {
    ::setenv("AT_SPI_BUS_ADDRESS", ("unix:path=" + folder + "/no-bus").c_str(), 1);
    EXPECT_TRUE(platform_linux::AccessibilityBusAnswers()) << "org.a11y.Bus on the session bus names the bus";
}

TEST_F(DesktopSystem, TheSettingsFileIsSharedWithOtherProcesses) {
    settings->setString("AppURL", "http://127.0.0.1:9000");
    const std::string path = settings->path();
    // Another program rewrites the file with a value of its own and one of the wrong type.
    ASSERT_EQ(RunCommand({"sh", "-c",
                          "printf '%s' '{\"AppURL\": \"http://127.0.0.1:9001\", \"ProjectDir\": 7, "
                          "\"Other\": \"kept\"}' > \"$0\"",
                          path}),
              0);
    EXPECT_EQ(settings->string("AppURL"), "http://127.0.0.1:9001");
    EXPECT_EQ(settings->string("ProjectDir"), std::nullopt) << "a number is no string";
    settings->setString("ProjectDir", "/srv/site");
    Json file = Json::parse(ReadFile(path));
    EXPECT_EQ(file["Other"], "kept");
    EXPECT_EQ(file["AppURL"], "http://127.0.0.1:9001");
    EXPECT_EQ(file["ProjectDir"], "/srv/site");
}

// Answers the first dialog that gets the focus: presses a key in it as a user would, or accepts a
// file chooser with a file chosen (none: its current folder). Typing a path into a chooser is left
// out on purpose: on a loaded machine keystrokes race the chooser's completion, and a wrong path
// opens a nested error dialog that nobody answers.
class DialogAnswerer {
public:
    explicit DialogAnswerer(std::string key) : key_(std::move(key)) { source_ = g_timeout_add(100, tick, this); }
    static DialogAnswerer accepting(std::string file = "") {
        DialogAnswerer a("");
        a.accept_ = true;
        a.file_ = std::move(file);
        return a;
    }
    DialogAnswerer(DialogAnswerer&& o) noexcept
        : title(std::move(o.title)),
          transientFor(std::move(o.transientFor)),
          key_(std::move(o.key_)),
          file_(std::move(o.file_)),
          accept_(o.accept_) {
        if (o.source_) g_source_remove(std::exchange(o.source_, 0));
        source_ = g_timeout_add(100, tick, this);
    }
    ~DialogAnswerer() {
        if (source_) g_source_remove(source_);
    }
    std::string title;
    std::vector<unsigned long> transientFor;

private:
    static gboolean tick(gpointer data) {
        auto* self = static_cast<DialogAnswerer*>(data);
        ::Window active = self->x_.activeWindow();
        if (!active) return G_SOURCE_CONTINUE;
        auto types = self->x_.atomNames(active, "_NET_WM_WINDOW_TYPE");
        if (types.empty() || types[0] != "_NET_WM_WINDOW_TYPE_DIALOG") return G_SOURCE_CONTINUE;
        self->title = self->x_.title(active);
        self->transientFor = self->x_.cardinals(active, "WM_TRANSIENT_FOR");
        if (!self->accept_) {
            self->x_.chord({self->key_});
            self->source_ = 0;
            return G_SOURCE_REMOVE;
        }
        GtkFileChooser* chooser = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
                chooser = GTK_FILE_CHOOSER(w->data);
        g_list_free(windows);
        if (!chooser) return G_SOURCE_CONTINUE;
        if (!self->file_.empty()) {
            // The chooser selects once it has read the folder: ask until it has.
            gchar* selected = gtk_file_chooser_get_filename(chooser);
            bool done = selected && self->file_ == selected;
            g_free(selected);
            if (!done) {
                gtk_file_chooser_select_filename(chooser, self->file_.c_str());
                return G_SOURCE_CONTINUE;
            }
        }
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        self->source_ = 0;
        return G_SOURCE_REMOVE;
    }
    X11Client x_;
    std::string key_, file_;
    bool accept_ = false;
    guint source_ = 0;
};

TEST_F(DesktopSystem, TheAlertAndTheFolderChooserAreModalDialogsOnTheActiveWindow) {
    auto window = keyWindow();
    ASSERT_TRUE(window->isKey());
    {
        DialogAnswerer answer("Return");
        platform().app.runAlert("Accessibility is granted", "The informative text.");
        EXPECT_EQ(answer.title, "Folvane Library");
        ASSERT_EQ(answer.transientFor.size(), 1u);
        EXPECT_EQ(int(answer.transientFor[0]), window->number());
    }
    const std::string start = folder + "/start here";
    std::filesystem::create_directories(start);
    {
        auto answer = DialogAnswerer::accepting();
        auto chosen = platform().app.chooseFolder("Choose the library folder", "Choose", start);
        EXPECT_EQ(answer.title, "Choose the library folder");
        EXPECT_EQ(chosen, start);
    }
    {
        DialogAnswerer answer("Escape");
        EXPECT_EQ(platform().app.chooseFolder("Choose the library folder", "Choose", start), std::nullopt);
    }
}

TEST_F(DesktopSystem, TheOpenPanelIsAModalChooserOnTheGivenWindowAndAnswersOnce) {
    auto panel = keyWindow();
    ASSERT_TRUE(panel->isKey());
    const std::string file = folder + "/a paper.pdf";
    WriteFile(file, "%PDF-1.4\n");

    std::vector<std::optional<std::vector<std::string>>> answers;
    {
        auto answer = DialogAnswerer::accepting(file);
        platform().app.runOpenPanel(panel.get(), OpenPanelParameters{}, [&](auto files) { answers.push_back(files); });
        EXPECT_TRUE(answers.empty()) << "the panel does not block";
        ASSERT_TRUE(Pump([&] { return answers.size() == 1; }, 20));
        ASSERT_EQ(answer.transientFor.size(), 1u);
        EXPECT_EQ(int(answer.transientFor[0]), panel->number());
    }
    EXPECT_EQ(answers[0], std::vector<std::string>{file});
    {
        DialogAnswerer answer("Escape");
        platform().app.runOpenPanel(panel.get(), OpenPanelParameters{false, true},
                                    [&](auto files) { answers.push_back(files); });
        ASSERT_TRUE(Pump([&] { return answers.size() == 2; }, 20));
    }
    EXPECT_EQ(answers[1], std::nullopt);
    PumpFor(0.3);
    EXPECT_EQ(answers.size(), 2u);
}

}  // namespace
}  // namespace folvane::desktop_test
