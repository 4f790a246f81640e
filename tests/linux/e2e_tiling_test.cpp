// Window control of the built program end to end, in the test desktop, with the test peer as the
// other application (and as the default PDF viewer): the Preview split from the chat page, place
// requests of each kind sent on the session bus, the ask of the desktop application received by a
// listener of the test, and quotes of any text arriving in the chat page unchanged.
// These need the test peer (tests/peer/), the other application of the test desktop.
#if defined(FOLVANE_TEST_PEER) && __has_include("tests/linux/support/Peer.h")
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <regex>

#include "tests/linux/support/ProgramFixture.h"
#include "tests/linux/support/Peer.h"

namespace folvane::desktop_test {
namespace {

const std::string kPaper = "12.b";
const std::string kAsk = "Ask something about the paper…";  // the chat's message box

class E2ETiling : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        useViewer({});
    }

    // The test peer is the program's default PDF viewer; it reports to viewer-report.
    void useViewer(const std::vector<std::string>& options) {
        std::string exec = std::string(FOLVANE_TEST_PEER) + " --report " + home + "/viewer-report";
        for (const auto& o : options) exec += " " + o;
        WriteFile(home + "/data/applications/folvane-test-peer-viewer.desktop",
                  "[Desktop Entry]\nType=Application\nName=Peer Viewer\nExec=" + exec +
                      " %f\nMimeType=application/pdf;\nNoDisplay=true\n");
        WriteFile(home + "/config/mimeapps.list",
                  "[Default Applications]\napplication/pdf=folvane-test-peer-viewer.desktop\n");
    }
    // The viewer's process and main window, once it has shown one.
    std::pair<int, ::Window> viewer() {
        std::pair<int, ::Window> found{0, 0};
        Pump([&] {
            for (const auto& line : ReadLines(home + "/viewer-report")) {
                if (line.rfind("pid ", 0) == 0) found.first = std::stoi(line.substr(4));
                if (line.rfind("window main ", 0) == 0) found.second = std::stoul(line.substr(12), nullptr, 16);
            }
            return found.first > 0 && found.second != 0;
        });
        return found;
    }
    void stopViewer() {
        auto [pid, window] = viewer();
        if (pid > 0) ::kill(pid, SIGTERM);
    }
    void TearDown() override {
        if (!IsSkipped()) stopViewer();
        ProgramTest::TearDown();
    }

    void startOnTheSite() {
        useSite();
        program = &start();
        ASSERT_TRUE(waitForLog("message: hello")) << ReadFile(logPath());
        ASSERT_TRUE(waitForWindows(*program, 1));
        library = windowsOf(*program)[0];
        ASSERT_TRUE(Pump([&] { return AccessibleText(program->pid()).find(kPaper + " · ") != std::string::npos; }, 30));
    }
    ::Window openChat() {
        EXPECT_TRUE(PressButton(program->pid(), "Spar", kPaper + " · "));
        ::Window chat = 0;
        EXPECT_TRUE(Pump([&] {
            for (::Window w : windowsOf(*program))
                if (w != library && x.title(w) == "Agent sparring mode") chat = w;
            return chat != 0;
        }));
        EXPECT_TRUE(Pump(
            [&] {
                for (const auto& n : AccessibleNodes(program->pid()))
                    if (n.role == "push button" && n.name == "Side by side") return true;
                return false;
            },
            30));
        return chat;
    }
    bool frameIs(::Window w, const XFrame& want, double seconds = 10) {
        return Pump(
            [&] {
                XFrame f = x.frame(w);
                return f.x == want.x && f.y == want.y && f.width == want.width && f.height == want.height;
            },
            seconds);
    }
    static std::string describe(const XFrame& f) {
        return std::to_string(f.x) + "," + std::to_string(f.y) + " " + std::to_string(f.width) + "x" +
               std::to_string(f.height);
    }
    static void emit(const std::string& signal, const std::optional<std::string>& object) {
        std::vector<std::string> argv{"gdbus", "emit", "--session", "--object-path", "/", "--signal", signal};
        if (object) {
            GStrOwner quoted(g_variant_print(g_variant_new_string(object->c_str()), FALSE));
            argv.push_back(quoted.get());
        }
        ASSERT_EQ(RunCommand(argv), 0);
    }
    struct GStrOwner {
        explicit GStrOwner(gchar* s) : s_(s) {}
        ~GStrOwner() { g_free(s_); }
        const char* get() const { return s_; }
        gchar* s_;
    };
    std::string line(const std::string& prefix) const {
        for (const auto& l : log())
            if (l.rfind(prefix, 0) == 0) return l;
        return "";
    }

    Child* program = nullptr;
    ::Window library = 0;
};

TEST_F(E2ETiling, PreviewSplitPutsThePaperAndTheChatOnTheirHalves) {
    startOnTheSite();
    ::Window chat = openChat();
    ASSERT_NE(chat, 0u);
    ASSERT_TRUE(PressButton(program->pid(), "Side by side"));
    ASSERT_TRUE(Pump([&] { return !line("split: preview=").empty(); }, 30)) << ReadFile(logPath());
    auto [pid, paperWindow] = viewer();
    ASSERT_GT(pid, 0);
    const int w = x.screenWidth(), h = x.screenHeight();
    EXPECT_TRUE(frameIs(paperWindow, {0, 0, w / 2, h})) << describe(x.frame(paperWindow));
    EXPECT_TRUE(frameIs(chat, {w / 2, 0, w / 2, h})) << describe(x.frame(chat));
    const std::string half =
        "{{" + std::to_string(w / 2) + ", 0}, {" + std::to_string(w / 2) + ", " + std::to_string(h) + "}}";
    const std::string split = line("split: preview=");
    EXPECT_EQ(split.substr(0, split.rfind(" (attempt ")),
              "split: preview=placed raise=ok, chat asked " + half + " got " + half);
    EXPECT_NE(line("split: looking for pid " + std::to_string(pid) + " showing "), "");
}

TEST_F(E2ETiling, AQuoteOfAnyTextArrivesInTheChatUnchanged) {
    startOnTheSite();
    ASSERT_NE(openChat(), 0u);
    const std::string quote = "He said \"read §2\" — C:\\path\\to\\notes\nline two: Ελληνικά, 中文, 📄 'done'";
    const std::string caches = home + "/cache/com.kestrin.folvanelibrary";
    WriteFile(caches + "/quote.txt", quote);
    emit("com.kestrin.folvanelibrary.quote", std::nullopt);
    const std::string expected =
        "> He said \"read §2\" — C:\\path\\to\\notes\n> line two: Ελληνικά, 中文, 📄 'done'\n\n";
    std::string got;
    EXPECT_TRUE(Pump(
        [&] {
            for (const auto& n : AccessibleNodes(program->pid()))
                if (n.role == "entry" && n.name == kAsk) got = n.text;
            return got == expected;
        },
        20))
        << "the message box holds: " << got;
    EXPECT_TRUE(logHas("quote: delivered 70 chars")) << ReadFile(logPath());
    EXPECT_FALSE(std::filesystem::exists(caches + "/quote.txt"));
}

// The desktop application's side of the ask: a listener on the session bus.
class AskListener {
public:
    AskListener() {
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus_)
            id_ = g_dbus_connection_signal_subscribe(bus_, nullptr, "nl.kestrin.folvanedesktop", "ask", nullptr,
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
    }
    ~AskListener() {
        if (bus_) {
            g_dbus_connection_signal_unsubscribe(bus_, id_);
            g_object_unref(bus_);
        }
    }
    std::vector<std::string> objects;

private:
    static void onSignal(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                         GVariant* parameters, gpointer self) {
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)")) && std::string(path) == "/") {
            const gchar* s = nullptr;
            g_variant_get(parameters, "(&s)", &s);
            static_cast<AskListener*>(self)->objects.emplace_back(s);
        }
    }
    GDBusConnection* bus_ = nullptr;
    guint id_ = 0;
};

TEST_F(E2ETiling, ATileRequestTilesThePaperAndAsksTheDesktopWithTheExactPayload) {
    AskListener listener;
    const std::string paper = home + "/Documents/tile me.pdf";
    WriteFile(paper, "%PDF-1.4\n%%EOF\n");
    writeSettings({{"AppURL", "http://127.0.0.1:9"}});  // no site is needed
    program = &start();
    ASSERT_TRUE(waitForLog("hotkeys: ⌥B registered, ⌥C registered, ⌥Q registered, ⌥V registered") ||
                waitForLog("accessibility trusted: YES"));
    // The library window is up and in front before the peer comes, so that it cannot take the
    // focus back from the peer later.
    ASSERT_TRUE(waitForWindows(*program, 1));
    ASSERT_TRUE(Pump([&] { return x.activeWindow() == windowsOf(*program)[0]; }));
    // The user's attention: the pointer (and the window in front) at a known place.
    Peer front;
    ASSERT_TRUE(front.start({"--geometry", "400x300+100+100", home + "/Documents/other.pdf"}));
    ASSERT_TRUE(Pump([&] { return x.activeWindow() == front.window(); }));
    // Once the window manager has placed and decorated it, the frame stays.
    XFrame f = x.frame(front.window());
    for (int settled = 0, tries = 0; settled < 3 && tries < 50; ++tries) {
        PumpFor(0.2);
        XFrame now = x.frame(front.window());
        settled = (now.x == f.x && now.y == f.y && now.width == f.width && now.height == f.height) ? settled + 1 : 0;
        f = now;
    }
    auto [cx, cy] = x.center(front.window());
    x.movePointer(cx, cy);
    const double attentionX = f.x + f.width * 0.5, attentionY = x.screenHeight() - (f.y + f.height * 0.5);
    emit("com.kestrin.folvanelibrary.tile", paper);
    ASSERT_TRUE(Pump([&] { return !listener.objects.empty(); }, 30)) << ReadFile(logPath());
    Json payload = Json::parse(listener.objects[0], nullptr, false);
    ASSERT_TRUE(payload.is_object()) << listener.objects[0];
    const int w = x.screenWidth(), h = x.screenHeight();
    // The attention point the program took (the focused window's centre, or the pointer, which
    // stands on it): within a few points of the window's middle, however the decorations are
    // counted, and carried by the payload as it was logged.
    std::optional<Point> attention;
    static const std::regex line(R"(capture: attention at \{(-?[0-9.]+), (-?[0-9.]+)\} from .*)");
    for (const auto& l : log()) {
        std::smatch m;
        if (std::regex_match(l, m, line)) attention = Point{std::stod(m[1]), std::stod(m[2])};
    }
    ASSERT_TRUE(attention) << ReadFile(logPath());
    EXPECT_NEAR(attention->x, attentionX, 10) << ReadFile(logPath());
    EXPECT_NEAR(attention->y, attentionY, 10);
    Json expected = {{"path", paper},     {"title", "tile me.pdf"}, {"quote", ""},   {"page", 0},
                     {"x", attention->x}, {"y", attention->y},      {"splitX", 0.5}, {"splitW", 0.5}};
    EXPECT_EQ(payload, expected) << listener.objects[0] << "\n" << ReadFile(logPath());
    EXPECT_EQ(payload.size(), 8u);
    auto [pid, paperWindow] = viewer();
    EXPECT_TRUE(frameIs(paperWindow, {0, 0, w / 2, h})) << describe(x.frame(paperWindow));
    EXPECT_TRUE(waitForLog("ask: tile me.pdf, 0 chars quoted, to the desktop (split 0.500+0.500)"))
        << ReadFile(logPath());
}

TEST_F(E2ETiling, PlaceRequestsOfEachKindAreReceivedFromTheBus) {
    writeSettings({{"AppURL", "http://127.0.0.1:9"}});
    program = &start();
    ASSERT_TRUE(waitForLog("accessibility trusted: YES")) << ReadFile(logPath());

    // A document with its default application (the peer): its window is already on screen 0.
    const std::string paper = home + "/Documents/place me.pdf";
    WriteFile(paper, "%PDF-1.4\n%%EOF\n");
    emit("com.kestrin.folvanelibrary.place", Json({{"path", paper}}).dump());
    ASSERT_TRUE(waitForLog("place: file " + paper + " on screen 0"));
    auto [pid, window] = viewer();
    ASSERT_GT(pid, 0);

    // An application by its desktop entry.
    const std::string entry = home + "/peer-app.desktop";
    WriteFile(entry, "[Desktop Entry]\nType=Application\nName=Peer App\nExec=" + std::string(FOLVANE_TEST_PEER) +
                         " --report " + home + "/app-report " + home + "/Documents/app.pdf\n");
    WriteFile(home + "/Documents/app.pdf", "%PDF-1.4\n%%EOF\n");
    emit("com.kestrin.folvanelibrary.place", Json({{"kind", "app"}, {"path", entry}, {"screen", "0"}}).dump());
    ASSERT_TRUE(waitForLog("place: app " + entry + " on screen 0"));
    EXPECT_TRUE(Pump([&] { return !ReadLines(home + "/app-report").empty(); }, 10));

    // Revealing a file: the file manager is asked to show it.
    emit("com.kestrin.folvanelibrary.place", Json({{"kind", "reveal"}, {"path", paper}}).dump());
    ASSERT_TRUE(waitForLog("place: reveal " + paper + " on screen 0"));
    EXPECT_TRUE(Pump([&] { return !Records("file-manager1").empty(); }, 10));

    // The next window of a running application: none comes, the wait ends.
    Peer running;
    ASSERT_TRUE(StartManaged(running, x, {"--app-id", "org.example.PeerReader", home + "/Documents/app.pdf"}));
    emit("com.kestrin.folvanelibrary.place", Json({{"kind", "front"}, {"path", "org.example.PeerReader"}}).dump());
    EXPECT_TRUE(waitForLog("place: pid " + std::to_string(running.pid()) + " made no new window in time", 15))
        << ReadFile(logPath());
    emit("com.kestrin.folvanelibrary.place", Json({{"kind", "front"}, {"path", "org.example.Absent"}}).dump());
    EXPECT_TRUE(waitForLog("place: org.example.Absent is not running"));

    // Bad payloads change nothing.
    emit("com.kestrin.folvanelibrary.place", std::string("{not json"));
    EXPECT_TRUE(waitForLog("place note: bad payload"));
    emit("com.kestrin.folvanelibrary.place", Json({{"path", paper}, {"screen", 5}}).dump());
    EXPECT_TRUE(waitForLog("place note: nothing to do (path " + paper + ", screen 5 of 1)"));
}

// Any process may post: a request over 1 MiB is refused before it is looked at, a tile request for
// anything but a file is not handed on to a viewer, and the next request is heard as ever.
TEST_F(E2ETiling, OversizedRequestsAndTilesOfNoFileAreRefused) {
    writeSettings({{"AppURL", "http://127.0.0.1:9"}});
    program = &start();
    ASSERT_TRUE(waitForLog("accessibility trusted: YES")) << ReadFile(logPath());

    // Too large for a command line: posted from here.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);
    const std::string large(std::size_t(2) << 20, 'a');
    EXPECT_TRUE(g_dbus_connection_emit_signal(bus, nullptr, "/", "com.kestrin.folvanelibrary", "spar",
                                              g_variant_new("(s)", large.c_str()), nullptr));
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    EXPECT_TRUE(waitForLog("spar note: payload of 2097152 bytes is too large — ignored")) << ReadFile(logPath());

    emit("com.kestrin.folvanelibrary.tile", home);
    EXPECT_TRUE(waitForLog("tile note: no file at " + home)) << ReadFile(logPath());
    emit("com.kestrin.folvanelibrary.place", std::string("{not json"));
    EXPECT_TRUE(waitForLog("place note: bad payload"));
    EXPECT_EQ(count("spar note: aaa"), 0u);
    EXPECT_EQ(count("ask split:"), 0u);
    EXPECT_TRUE(Records("pdf-viewer").empty());
}

}  // namespace
}  // namespace folvane::desktop_test

#endif  // FOLVANE_TEST_PEER
