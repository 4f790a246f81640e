#include "platform/linux/LinuxWorkspace.h"

#include <gdk/gdk.h>
#include <gio/gdesktopappinfo.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/linux/Ewmh.h"

namespace folvane::platform_linux {

namespace {

constexpr const char* kPreview = "com.apple.Preview";
constexpr const char* kFinder = "com.apple.finder";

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

GRef<GAppInfo> LinuxWorkspace::ApplicationFor(const std::string& id) {
    if (id == kPreview) return GRef<GAppInfo>::adopt(g_app_info_get_default_for_type("application/pdf", FALSE));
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
    auto info = GRef<GFileInfo>::adopt(g_file_query_info(
        file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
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
    return g_spawn_async(folder.c_str(), argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                         error.out());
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

}  // namespace

void LinuxWorkspace::openFilesWithApplication(const std::vector<std::string>& paths, const std::string& bundleIdentifier,
                                              std::function<void(int, std::optional<std::string>)> done) {
    int pid = 0;
    std::optional<std::string> failure;
    GRef<GAppInfo> app = ApplicationFor(bundleIdentifier);
    if (!app) {
        failure = "No application for " + bundleIdentifier + " is installed.";
    } else {
        GList* files = nullptr;
        for (auto it = paths.rbegin(); it != paths.rend(); ++it)
            files = g_list_prepend(files, g_file_new_for_path(it->c_str()));
        auto context = MakeLaunchContext();
        gulong handler = g_signal_connect(context.get(), "launched", G_CALLBACK(onLaunched), &pid);
        GErrorHolder error;
        if (!g_app_info_launch(app.get(), files, context.get(), error.out()))
            failure = error.message().empty() ? "The application could not be started." : error.message();
        g_signal_handler_disconnect(context.get(), handler);
        g_list_free_full(files, g_object_unref);
    }
    main_.async([done = std::move(done), pid, failure] { done(failure ? 0 : pid, failure); });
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

std::optional<RunningApplication> LinuxWorkspace::frontmostApplication() const {
    return FrontmostApplication(session_, ownIdentifier_);
}

// --- Other applications: being built ---------------------------------------------------------


std::vector<RunningApplication> LinuxWorkspace::runningApplications(const std::string&) const { return {}; }

void LinuxWorkspace::openApplication(const std::string&, OpenDone done) {
    main_.async([done = std::move(done)] { done(std::nullopt, "Opening applications is not available yet."); });
}

void LinuxWorkspace::openURLActivating(const std::string&, OpenDone done) {
    main_.async([done = std::move(done)] { done(std::nullopt, "Opening applications is not available yet."); });
}

}  // namespace folvane::platform_linux
