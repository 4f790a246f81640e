#include "platform/linux/gtk/LinuxWorkspace.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gio/gdesktopappinfo.h>

#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/linux/session/AtspiFocus.h"
#include "platform/linux/session/Ewmh.h"
#include "platform/linux/session/ProcessInfo.h"
#include "platform/linux/gtk/GdkSession.h"
#include "platform/linux/session/X11Windows.h"

namespace folvane::platform_linux {

namespace {

constexpr const char* kPreview = "com.apple.Preview";
constexpr const char* kFinder = "com.apple.finder";
constexpr const char* kPdfType = "application/pdf";

}  // namespace

GRef<GAppLaunchContext> MakeLaunchContext() {
    if (GdkDisplay* display = gdk_display_get_default())
        return GRef<GAppLaunchContext>::adopt(G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
    return GRef<GAppLaunchContext>::adopt(g_app_launch_context_new());
}

std::string AddressFor(const std::string& urlOrPath) {
    if (!urlOrPath.empty() && urlOrPath.front() == '/') {
        GStr uri(g_filename_to_uri(urlOrPath.c_str(), nullptr, nullptr));
        if (uri) return uri.str();
    }
    return urlOrPath;
}

LinuxWorkspace::LinuxWorkspace(MainQueue& main, X11Session& session, std::string ownIdentifier)
    : main_(main), session_(session), ownIdentifier_(std::move(ownIdentifier)) {}

bool LinuxWorkspace::isOwnEntry(GAppInfo* app) const {
    if (!app) return false;
    if (const char* id = g_app_info_get_id(app); id && std::string(id) == ownIdentifier_ + ".desktop") return true;
    // An entry of another name that runs this program (one the user made with "Open With").
    const char* exe = g_app_info_get_executable(app);
    GStr program(exe ? g_find_program_in_path(exe) : nullptr);
    if (!program) return false;
    std::error_code ec;
    const auto self = std::filesystem::canonical("/proc/self/exe", ec);
    return !ec && std::filesystem::canonical(program.get(), ec) == self && !ec;
}

// The user's PDF application, never this program: the default when it is not us, else the first
// other application that opens PDFs.
GRef<GAppInfo> LinuxWorkspace::pdfViewer() const {
    auto chosen = GRef<GAppInfo>::adopt(g_app_info_get_default_for_type(kPdfType, FALSE));
    if (chosen && !isOwnEntry(chosen.get())) return chosen;
    chosen.reset();
    GList* all = g_app_info_get_all_for_type(kPdfType);
    for (GList* a = all; a && !chosen; a = a->next)
        if (!isOwnEntry(G_APP_INFO(a->data))) chosen = GRef<GAppInfo>::retain(G_APP_INFO(a->data));
    g_list_free_full(all, g_object_unref);
    return chosen;
}

GRef<GAppInfo> LinuxWorkspace::ApplicationFor(const std::string& id) const {
    if (id == kPreview) return pdfViewer();
    if (id == kFinder) return GRef<GAppInfo>::adopt(g_app_info_get_default_for_type("inode/directory", FALSE));
    const std::string desktopFile = id + ".desktop";
    return GRef<GAppInfo>::adopt(G_APP_INFO(g_desktop_app_info_new(desktopFile.c_str())));
}

namespace {

// A local file that is a program or a script with its executable bit, else "".
std::string executableAt(const std::string& address) {
    auto file = GRef<GFile>::adopt(g_file_new_for_uri(address.c_str()));
    GStr path(g_file_get_path(file.get()));
    if (!path || ::access(path.get(), X_OK) != 0) return "";
    auto info = GRef<GFileInfo>::adopt(
        g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                          G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    if (!info || g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR) return "";
    const char* type = g_file_info_get_content_type(info.get());
    return type && g_content_type_can_be_executable(type) ? path.str() : "";
}

// Runs the program in the user's terminal when there is one, else on its own, detached, in its
// folder.
bool runDetached(const std::string& program) {
    std::vector<std::string> words;
    GStr terminal(g_find_program_in_path("x-terminal-emulator"));
    if (terminal) words = {terminal.str(), "-e", program};
    else words = {program};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string folder = std::filesystem::path(program).parent_path().string();
    GErrorHolder error;
    return g_spawn_async(folder.c_str(), argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, error.out());
}

}  // namespace

bool LinuxWorkspace::openURL(const std::string& url) {
    const std::string address = AddressFor(url);
    if (address.empty()) return false;
    // A script named by its path (the program's own talk script) is run, as a double click in a
    // file manager would, rather than opened as text. An address ("file:///…", what pages hand
    // over) is only ever opened: a page must not be able to start programs.
    if (url.front() == '/')
        if (std::string program = executableAt(address); !program.empty()) return runDetached(program);
    auto context = MakeLaunchContext();
    GErrorHolder error;
    return g_app_info_launch_default_for_uri(address.c_str(), context.get(), error.out());
}

bool LinuxWorkspace::hasApplication(const std::string& bundleIdentifier) const {
    return bool(ApplicationFor(bundleIdentifier));
}

namespace {

void onLaunched(GAppLaunchContext*, GAppInfo*, GVariant* platformData, gpointer pid) {
    gint32 value = 0;
    if (platformData && g_variant_lookup(platformData, "pid", "i", &value)) *static_cast<int*>(pid) = value;
}

struct Launched {
    int pid = 0;
    std::optional<std::string> failure;
};

// Starts the application with these files (or addresses, when uris), its process id from the
// launch context's "launched" signal (0 when it reported none, as a D-Bus activated one does).
Launched launch(GAppInfo* app, const std::vector<std::string>& items, bool uris) {
    Launched result;
    GList* files = nullptr;
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        files = g_list_prepend(files, uris ? g_file_new_for_uri(it->c_str()) : g_file_new_for_path(it->c_str()));
    auto context = MakeLaunchContext();
    gulong handler = g_signal_connect(context.get(), "launched", G_CALLBACK(onLaunched), &result.pid);
    GErrorHolder error;
    if (!g_app_info_launch(app, files, context.get(), error.out()))
        result.failure = error.message().empty() ? "The application could not be started." : error.message();
    g_signal_handler_disconnect(context.get(), handler);
    g_list_free_full(files, g_object_unref);
    return result;
}

// The identifier of an application entry: its desktop file's name without ".desktop".
std::string identifierOf(GAppInfo* app) {
    const char* id = app ? g_app_info_get_id(app) : nullptr;
    std::string s = id ? id : "";
    if (s.size() > 8 && s.ends_with(".desktop")) s.resize(s.size() - 8);
    return s;
}

}  // namespace

void LinuxWorkspace::openFilesWithApplication(const std::vector<std::string>& paths,
                                              const std::string& bundleIdentifier,
                                              std::function<void(int, std::optional<std::string>)> done) {
    Launched launched;
    if (GRef<GAppInfo> app = ApplicationFor(bundleIdentifier)) launched = launch(app.get(), paths, false);
    else launched.failure = "No application for " + bundleIdentifier + " is installed.";
    main_.async([done = std::move(done), launched] { done(launched.failure ? 0 : launched.pid, launched.failure); });
}

namespace {

struct Reveal {
    std::vector<std::string> paths;
};

// Opens the folder of the first item with the default file manager.
void openParentFolder(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    std::string folder = std::filesystem::path(paths.front()).parent_path().string();
    if (folder.empty()) return;
    auto context = MakeLaunchContext();
    GErrorHolder error;
    g_app_info_launch_default_for_uri(AddressFor(folder).c_str(), context.get(), error.out());
}

void onShowItems(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GErrorHolder error;
    GVariantRef reply =
        GVariantRef::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (!reply) openParentFolder(reveal->paths);
}

}  // namespace

void LinuxWorkspace::activateFileViewerSelecting(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    GErrorHolder error;
    auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) {
        openParentFolder(paths);
        return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& p : paths) g_variant_builder_add(&uris, "s", AddressFor(p).c_str());
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, onShowItems, new Reveal{paths});
}

namespace {

// Whether one of our own windows has the focus, as the compositor told GTK.
bool ownWindowActive() {
    GList* windows = gtk_window_list_toplevels();
    bool active = false;
    for (GList* w = windows; w && !active; w = w->next) active = gtk_window_is_active(GTK_WINDOW(w->data));
    g_list_free(windows);
    return active;
}

}  // namespace

// EWMH's active window; where there is none to ask (Wayland), our own application when one of its
// windows has the focus, else the application AT-SPI reports active.
std::optional<RunningApplication> LinuxWorkspace::frontmostApplication() const {
    if (!OnWayland()) return FrontmostApplication(session_, ownIdentifier_);
    if (ownWindowActive()) return RunningApplication{int(::getpid()), ownIdentifier_};
    return AtspiActiveApplication(ownIdentifier_, &session_);
}

// --- Other applications ----------------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

// When the process started (clock ticks since boot), for "the first launched first".
unsigned long long startTime(int pid) {
    const std::string stat = ProcessFile(pid, "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i)
        if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
    return 0;
}

// The program names a process goes by: its executable's and its first word's.
std::vector<std::string> programNames(int pid) {
    std::vector<std::string> out;
    if (const fs::path exe = ProcessLink(pid, "exe"); !exe.empty()) out.push_back(exe.filename().string());
    auto words = ProcessWords(pid, "cmdline");
    if (!words.empty()) out.push_back(fs::path(words[0]).filename().string());
    // A script run by its interpreter: the script's name.
    if (words.size() > 1 && !words[1].empty() && words[1].front() != '-')
        out.push_back(fs::path(words[1]).filename().string());
    return out;
}

// Our own processes that a desktop file launched, besides those with windows.
std::vector<int> candidateProcesses() {
    std::vector<int> pids = X11ClientPids();
    std::error_code ec;
    const uid_t me = ::getuid();
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != me) continue;
        int pid = std::atoi(name.c_str());
        if (std::find(pids.begin(), pids.end(), pid) == pids.end() && !LaunchedDesktopIdentifier(pid).empty())
            pids.push_back(pid);
    }
    return pids;
}

}  // namespace

std::vector<RunningApplication> LinuxWorkspace::runningApplications(const std::string& bundleIdentifier) const {
    // The application entry that stands for the identifier, when there is one: its own processes
    // count too (by desktop file, window identifier or program name).
    GRef<GAppInfo> entry = ApplicationFor(bundleIdentifier);
    const std::string entryId = identifierOf(entry.get());
    std::string entryProgram;
    if (entry)
        if (const char* exe = g_app_info_get_executable(entry.get())) entryProgram = fs::path(exe).filename().string();

    std::vector<std::pair<unsigned long long, RunningApplication>> found;
    for (int pid : candidateProcesses()) {
        if (pid == ::getpid()) continue;
        const std::string byWindow = X11WindowIdentifier(pid), byLaunch = LaunchedDesktopIdentifier(pid);
        bool match = byWindow == bundleIdentifier || byLaunch == bundleIdentifier;
        if (!match && !entryId.empty()) match = byWindow == entryId || byLaunch == entryId;
        if (!match && !entryProgram.empty()) {
            auto names = programNames(pid);
            match = std::find(names.begin(), names.end(), entryProgram) != names.end();
        }
        if (match) found.push_back({startTime(pid), RunningApplication{pid, bundleIdentifier}});
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RunningApplication> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

void LinuxWorkspace::openApplication(const std::string& what, OpenDone done) {
    // An application: a desktop entry by its file, or by its identifier. A path to anything else
    // (a bare program) is not an application and is not run.
    GRef<GAppInfo> app;
    if (!what.empty() && what.front() == '/') {
        if (what.ends_with(".desktop"))
            app = GRef<GAppInfo>::adopt(G_APP_INFO(g_desktop_app_info_new_from_filename(what.c_str())));
    } else {
        app = ApplicationFor(what);
    }
    if (!app) {
        main_.async([done = std::move(done), what] { done(std::nullopt, "No application at " + what + "."); });
        return;
    }
    launchAndAnswer(app.get(), {}, std::move(done));
}

void LinuxWorkspace::launchAndAnswer(GAppInfo* app, const std::vector<std::string>& uris, OpenDone done) {
    Launched launched = launch(app, uris, true);
    std::optional<RunningApplication> opened;
    std::optional<std::string> failure = launched.failure;
    const std::string id = identifierOf(app);
    if (!failure && launched.pid > 0) opened = RunningApplication{launched.pid, id};
    // Started over D-Bus: the running instance answers for it.
    if (!failure && !opened && !id.empty())
        if (auto running = runningApplications(id); !running.empty()) opened = running.front();
    if (!failure && !opened) failure = "The application started but reported no process.";
    main_.async([done = std::move(done), opened, failure] { done(opened, failure); });
}

void LinuxWorkspace::openURLActivating(const std::string& url, OpenDone done) {
    const std::string address = AddressFor(url);
    auto file = GRef<GFile>::adopt(g_file_new_for_uri(address.c_str()));
    GErrorHolder error;
    GRef<GAppInfo> app;
    if (g_file_has_uri_scheme(file.get(), "file")) {
        app = GRef<GAppInfo>::adopt(g_file_query_default_handler(file.get(), nullptr, error.out()));
    } else {
        GStr scheme(g_uri_parse_scheme(address.c_str()));
        if (scheme) app = GRef<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme(scheme.get()));
    }
    if (!app) {
        std::string failure = error.message().empty() ? "No application opens " + url + "." : error.message();
        main_.async([done = std::move(done), failure] { done(std::nullopt, failure); });
        return;
    }
    launchAndAnswer(app.get(), {address}, std::move(done));
}

}  // namespace folvane::platform_linux
