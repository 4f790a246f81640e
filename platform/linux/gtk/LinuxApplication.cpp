#include "platform/linux/gtk/LinuxApplication.h"

#include "platform/linux/gtk/GdkSession.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/Paths.h"
#include "platform/linux/gtk/Dialogs.h"
#include "platform/linux/session/LinuxBase.h"
#include "platform/linux/gtk/LinuxWebView.h"
#include "platform/linux/gtk/LinuxWindow.h"
#include "platform/linux/gtk/WindowRegistry.h"

namespace folvane::platform_linux {

namespace {

constexpr const char* kServiceAction = "send-quote-to-friend";

// The signals that ask a process to end: from the system or a session manager, Ctrl+C and the
// closed terminal.
constexpr std::pair<int, const char*> kTerminationSignals[] = {
    {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

std::string currentFolder() {
    GStr cwd(g_get_current_dir());
    return cwd.str();
}

// An editing command in the page of the window the user works in.
void EditIn(LinuxWindow* key, const char* command) {
    if (key && key->content()) webkit_web_view_execute_editing_command(key->content()->view(), command);
}

}  // namespace

LinuxApplication::LinuxApplication(WindowRegistry& registry, ApplicationInfo info, std::vector<std::string> arguments)
    : registry_(registry),
      info_(std::move(info)),
      arguments_(std::move(arguments)),
      menuBar_(registry, [this](const std::string& action) { performMenuAction(action); }) {
    GApplicationFlags flags = GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN);
    if (!info_.unique) flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
    g_set_application_name(info_.name.c_str());
    app_ = GRef<GtkApplication>::adopt(gtk_application_new(info_.id.c_str(), flags));
    registry_.application = app_.get();
    registry_.onChange = [this] { menuBar_.refreshWindowListSoon(); };
    g_signal_connect(app_.get(), "startup", G_CALLBACK(onStartup), this);
    g_signal_connect(app_.get(), "command-line", G_CALLBACK(onCommandLine), this);
    g_signal_connect(app_.get(), "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(app_.get(), "open", G_CALLBACK(onOpen), this);
}

LinuxApplication::~LinuxApplication() {
    stopWatchingTerminationSignals();
    g_signal_handlers_disconnect_by_data(app_.get(), this);
    registry_.onChange = nullptr;
    registry_.application = nullptr;
}

std::vector<std::string> LinuxApplication::FilesIn(const std::vector<std::string>& words, const std::string& cwd) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (const std::string& word : words) {
        if (word.empty()) continue;
        std::string path;
        if (word.rfind("file:", 0) == 0) {
            GStr local(g_filename_from_uri(word.c_str(), nullptr, nullptr));
            if (!local) continue;
            path = local.str();
        } else if (word.find("://") != std::string::npos) {
            continue;  // an address of another kind
        } else {
            path = word;
        }
        fs::path p(path);
        if (p.is_relative()) p = fs::path(cwd) / p;
        std::error_code ec;
        if (!PathExists(p.string()) || fs::is_directory(p, ec)) continue;
        files.push_back(p.lexically_normal().string());
    }
    return files;
}

int LinuxApplication::run(ApplicationDelegate& delegate) {
    delegate_ = &delegate;
    // GLib parses no options of ours: it is handed only the absolute paths of existing files,
    // which it forwards unchanged to the running instance.
    std::vector<std::string> words(arguments_.size() > 1 ? arguments_.begin() + 1 : arguments_.end(), arguments_.end());
    std::vector<std::string> argv0{arguments_.empty() ? std::string("folvane-library") : arguments_.front()};
    for (auto& f : FilesIn(words, currentFolder())) argv0.push_back(std::move(f));
    std::vector<char*> argv;
    for (auto& a : argv0) argv.push_back(a.data());
    argv.push_back(nullptr);
    watchTerminationSignals();
    return g_application_run(G_APPLICATION(app_.get()), int(argv.size() - 1), argv.data());
}

bool LinuxApplication::startWithoutLoop(ApplicationDelegate& delegate) {
    delegate_ = &delegate;
    GErrorHolder error;
    return g_application_register(G_APPLICATION(app_.get()), nullptr, error.out()) && launched_;
}

namespace {
// Every window's icon: the theme's icon in the sizes a window manager shows, read from the theme
// once. Named only, each window would read every size the theme has (up to 512 pixels) as it is
// made, and hand them all to the X server.
void setDefaultIcon(const std::string& name) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    GList* icons = nullptr;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        if (GdkPixbuf* icon = gtk_icon_theme_load_icon(theme, name.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE, nullptr))
            icons = g_list_append(icons, icon);
    if (icons) gtk_window_set_default_icon_list(icons);
    else gtk_window_set_default_icon_name(name.c_str());
    g_list_free_full(icons, g_object_unref);
}
}  // namespace

void LinuxApplication::onStartup(GApplication* app, gpointer data) {
    auto* self = static_cast<LinuxApplication*>(data);
    // The application keeps running with no window shown; only a quit ends it.
    g_application_hold(app);
    // Every window's icon comes from the icon theme, where the install put it; a bundle and the
    // build folder carry their own icons too (share/icons).
    std::error_code ec;
    if (const std::string icons = RunningBundle() + "/share/icons"; std::filesystem::is_directory(icons, ec))
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icons.c_str());
    setDefaultIcon(self->info_.icon);
    // Desktops match our windows to the desktop entry (StartupWMClass) by this class, whatever the
    // program was started as (GTK's own start has just set one of its own).
    gdk_set_program_class(self->info_.windowClass.c_str());
    self->hotKeys_ = std::make_unique<X11HotKeys>([self](int identifier) {
        if (self->delegate_) self->delegate_->hotKeyPressed(identifier);
    });
    self->launched_ = true;
    if (self->delegate_) self->delegate_->applicationDidFinishLaunching();
}

int LinuxApplication::onCommandLine(GApplication* app, GApplicationCommandLine* commandLine, gpointer data) {
    auto* self = static_cast<LinuxApplication*>(data);
    gint argc = 0;
    const GStrv argv(g_application_command_line_get_arguments(commandLine, &argc));
    std::vector<std::string> words;
    for (gint i = 1; i < argc; ++i) words.emplace_back(argv.get()[i]);
    const gchar* cwd = g_application_command_line_get_cwd(commandLine);
    std::vector<std::string> files = FilesIn(words, cwd ? cwd : currentFolder());

    const bool first = !self->firstCommandLineSeen_;
    self->firstCommandLineSeen_ = true;
    if (!files.empty()) {
        std::vector<GRef<GFile>> held;
        std::vector<GFile*> gfiles;
        for (const auto& f : files)
            gfiles.push_back(held.emplace_back(GRef<GFile>::adopt(g_file_new_for_path(f.c_str()))).get());
        g_application_open(app, gfiles.data(), gint(gfiles.size()), "");
    } else if (!first) {
        g_application_activate(app);  // started again: a reopen
    }
    return 0;
}

void LinuxApplication::onActivate(GApplication*, gpointer data) {
    auto* self = static_cast<LinuxApplication*>(data);
    if (self->launched_ && self->delegate_) self->delegate_->applicationShouldHandleReopen(false);
}

void LinuxApplication::onOpen(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
    auto* self = static_cast<LinuxApplication*>(data);
    std::vector<std::string> paths;
    for (gint i = 0; i < count; ++i) {
        GStr path(g_file_get_path(files[i]));
        if (path) paths.push_back(path.str());
    }
    if (!paths.empty() && self->delegate_) self->delegate_->openURLs(paths);
}

void LinuxApplication::terminate() { g_application_quit(G_APPLICATION(app_.get())); }

struct LinuxApplication::SignalRoute {
    LinuxApplication* application;
    const char* name;
};

void LinuxApplication::watchTerminationSignals() {
    if (!signalSources_.empty()) return;
    for (const auto& [signal, name] : kTerminationSignals) {
        // A signal the program was started with ignored (nohup, a shell's background job) stays so.
        struct sigaction inherited = {};
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        signalSources_.emplace_back(
            signal, g_unix_signal_add_full(G_PRIORITY_DEFAULT, signal, onTerminationSignal, new SignalRoute{this, name},
                                           [](gpointer route) { delete static_cast<SignalRoute*>(route); }));
    }
}

void LinuxApplication::stopWatchingTerminationSignals() {
    for (const auto& [signal, source] : signalSources_) g_source_remove(source);
    signalSources_.clear();
}

gboolean LinuxApplication::onTerminationSignal(gpointer data) {
    const SignalRoute route = *static_cast<SignalRoute*>(data);
    LinuxApplication& self = *route.application;
    // From now on a termination signal ends the process at once, wherever the quit is waiting
    // (the clipboard manager may take seconds to answer): the signals' own action again.
    struct sigaction own = {};
    own.sa_handler = SIG_DFL;
    sigemptyset(&own.sa_mask);
    for (const auto& [signal, source] : self.signalSources_) ::sigaction(signal, &own, nullptr);
    self.stopWatchingTerminationSignals();  // frees the route, which was copied
    if (self.delegate_) self.delegate_->applicationReceivedTerminationRequest(route.name);
    else self.terminate();
    return G_SOURCE_REMOVE;
}

void LinuxApplication::setActivationPolicy(ActivationPolicy policy) { registry_.setPolicy(policy); }

ActivationPolicy LinuxApplication::activationPolicy() const { return registry_.policy(); }

namespace {
using OpenDone = std::function<void(std::optional<std::string>)>;

void onActivateAnswered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<OpenDone> done(static_cast<OpenDone*>(data));
    GErrorHolder error;
    const GVariantRef reply =
        GVariantRef::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    (*done)(reply ? std::nullopt : std::optional<std::string>(error.message()));
}
}  // namespace

void LinuxApplication::openOwnApplication(OpenDone done) {
    GApplication* app = G_APPLICATION(app_.get());
    GDBusConnection* bus =
        info_.unique && g_application_get_is_registered(app) ? g_application_get_dbus_connection(app) : nullptr;
    const char* path = bus ? g_application_get_dbus_object_path(app) : nullptr;
    if (!bus || !path) {
        RunWhenIdle(G_PRIORITY_DEFAULT,
                    [held = GRef<GApplication>::retain(app)] { g_application_activate(held.get()); });
        done(std::nullopt);
        return;
    }
    GVariantBuilder platformData;
    g_variant_builder_init(&platformData, G_VARIANT_TYPE_VARDICT);
    g_dbus_connection_call(bus, info_.id.c_str(), path, "org.freedesktop.Application", "Activate",
                           g_variant_new("(a{sv})", &platformData), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           onActivateAnswered, new OpenDone(std::move(done)));
}

bool LinuxApplication::isActive() const { return registry_.keyWindow() != nullptr; }

void LinuxApplication::activateIgnoringOtherApps() {
    LinuxWindow* target = registry_.keyWindow();
    if (!target && registry_.lastKeyWindow() && registry_.lastKeyWindow()->isVisible())
        target = registry_.lastKeyWindow();
    if (!target)
        for (LinuxWindow* w : registry_.windows())
            if (w->isVisible()) {
                target = w;
                break;
            }
    if (target) target->present();
}

void LinuxApplication::setMainMenu(const std::vector<Menu>& menus) { menuBar_.install(app_.get(), menus); }

bool LinuxApplication::registerHotKey(int identifier, const std::string& key, unsigned modifiers) {
    return OnX11() && hotKeys_ && hotKeys_->registerKey(identifier, key, modifiers);
}

void LinuxApplication::registerHotKeys(const std::vector<HotKeyRequest>& keys,
                                       std::function<void(std::vector<HotKeyOutcome>)> done) {
    if (!OnWayland()) return Application::registerHotKeys(keys, std::move(done));
    portalHotKeys_ = std::make_unique<PortalHotKeys>([this](int identifier) {
        if (delegate_) delegate_->hotKeyPressed(identifier);
    });
    portalHotKeys_->bind(keys, std::move(done));
}

void LinuxApplication::provideServices() {
    GActionMap* map = G_ACTION_MAP(app_.get());
    if (g_action_map_lookup_action(map, kServiceAction)) return;
    const auto action = GRef<GSimpleAction>::adopt(g_simple_action_new(kServiceAction, G_VARIANT_TYPE_STRING));
    g_signal_connect(action.get(), "activate", G_CALLBACK(onService), this);
    g_action_map_add_action(map, G_ACTION(action.get()));
}

void LinuxApplication::showStatusItem(const std::vector<MenuItem>& items) {
    if (!statusIcon_)
        statusIcon_ = std::make_unique<StatusIcon>(info_.id, info_.id, info_.name,
                                                   [this](const std::string& action) { performMenuAction(action); });
    statusIcon_->setItems(items);
}

void LinuxApplication::notifyUser(const std::string& id, const std::string& title, const std::string& body) {
    GApplication* app = G_APPLICATION(app_.get());
    if (!g_application_get_is_registered(app)) return;
    GRef<GNotification> notification = GRef<GNotification>::adopt(g_notification_new(title.c_str()));
    g_notification_set_body(notification.get(), body.c_str());
    GRef<GIcon> icon = GRef<GIcon>::adopt(g_themed_icon_new(info_.id.c_str()));
    g_notification_set_icon(notification.get(), icon.get());
    g_application_send_notification(app, id.c_str(), notification.get());
}

std::string LinuxApplication::shortcutLabel(const std::string& key, unsigned modifiers) const {
    guint keyval = 0;
    GdkModifierType mods = GdkModifierType(0);
    gtk_accelerator_parse(MenuBar::Accelerator(key, modifiers).c_str(), &keyval, &mods);
    GStr label(gtk_accelerator_get_label(keyval, mods));
    return label ? label.str() : key;
}

std::string LinuxApplication::autostartEntryPath() const {
    return std::string(g_get_user_config_dir()) + "/autostart/" + info_.id + ".desktop";
}

bool LinuxApplication::startsAtLogin() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(autostartEntryPath(), ec);
}

namespace {
// The running executable, as an Exec= argument of a desktop entry (quoted, with its escapes).
std::string ExecArgument() {
    std::error_code ec;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec || path.empty()) path = "folvane-library";
    std::string quoted = "\"";
    // Inside the quotes " ` $ and \ take a backslash, which the string rule writes twice.
    for (char c : path) {
        if (c == '\\') quoted += "\\\\\\\\";
        else if (c == '"' || c == '`' || c == '$') quoted += std::string("\\\\") + c;
        else if (c == '%') quoted += "%%";
        else quoted += c;
    }
    return quoted + "\"";
}
}  // namespace

Done LinuxApplication::setStartsAtLogin(bool start) {
    const std::string path = autostartEntryPath();
    GErrorHolder failure;
    if (!start) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Done();
        return Failure(g_strerror(errno));
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::string entry = "[Desktop Entry]\nType=Application\nName=" + info_.name + "\nExec=" + ExecArgument() +
                              "\nIcon=" + info_.id + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    if (!g_file_set_contents(path.c_str(), entry.c_str(), gssize(entry.size()), failure.out()))
        return Failure(failure.message());
    return Done();
}

void LinuxApplication::onService(GSimpleAction*, GVariant* parameter, gpointer data) {
    auto* self = static_cast<LinuxApplication*>(data);
    if (parameter && self->delegate_)
        self->delegate_->serviceSendQuoteToFriend(g_variant_get_string(parameter, nullptr));
}

GtkWindow* LinuxApplication::dialogParent() const {
    if (LinuxWindow* key = registry_.keyWindow()) return key->gtkWindow();
    if (LinuxWindow* last = registry_.lastKeyWindow(); last && last->isVisible()) return last->gtkWindow();
    return nullptr;
}

void LinuxApplication::runAlert(const std::string& message, const std::string& informativeText) {
    RunAlert(dialogParent(), message, informativeText);
}

std::optional<std::string> LinuxApplication::chooseFolder(const std::string& message, const std::string& buttonTitle,
                                                          const std::string& startFolder) {
    return ChooseFolder(dialogParent(), message, buttonTitle, startFolder);
}

void LinuxApplication::runOpenPanel(Window* sheetWindow, const OpenPanelParameters& parameters,
                                    std::function<void(std::optional<std::vector<std::string>>)> answer) {
    auto* window = dynamic_cast<LinuxWindow*>(sheetWindow);
    RunOpenPanel(window ? window->gtkWindow() : dialogParent(), parameters, std::move(answer));
}

void LinuxApplication::beep() {
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
}

void LinuxApplication::performMenuAction(const std::string& action) {
    // The items this platform answers itself, by action; any other goes to the program.
    using Perform = void (*)(LinuxApplication & self, LinuxWindow * key);
    static const std::pair<const char*, Perform> standard[] = {
        {"undo:", [](LinuxApplication&, LinuxWindow* key) { EditIn(key, WEBKIT_EDITING_COMMAND_UNDO); }},
        {"redo:", [](LinuxApplication&, LinuxWindow* key) { EditIn(key, WEBKIT_EDITING_COMMAND_REDO); }},
        {"cut:", [](LinuxApplication&, LinuxWindow* key) { EditIn(key, WEBKIT_EDITING_COMMAND_CUT); }},
        {"copy:", [](LinuxApplication&, LinuxWindow* key) { EditIn(key, WEBKIT_EDITING_COMMAND_COPY); }},
        {"paste:", [](LinuxApplication&, LinuxWindow* key) { EditIn(key, WEBKIT_EDITING_COMMAND_PASTE); }},
        {"selectAll:", [](LinuxApplication&, LinuxWindow* key) { EditIn(key, WEBKIT_EDITING_COMMAND_SELECT_ALL); }},
        {"terminate:", [](LinuxApplication& self, LinuxWindow*) { self.terminate(); }},
        // The focused window only, as its close button would.
        {"performClose:",
         [](LinuxApplication& self, LinuxWindow*) {
             if (LinuxWindow* focused = self.registry_.keyWindow()) focused->performClose();
         }},
        {"hide:",
         [](LinuxApplication& self, LinuxWindow*) {
             for (LinuxWindow* w : self.registry_.windows()) w->orderOut();
         }},
        {"performMiniaturize:",
         [](LinuxApplication&, LinuxWindow* key) {
             if (key) key->iconify();
         }},
        {"performZoom:",
         [](LinuxApplication&, LinuxWindow* key) {
             if (key) key->toggleMaximized();
         }},
        {"orderFrontStandardAboutPanel:",
         [](LinuxApplication& self, LinuxWindow*) {
             gtk_show_about_dialog(self.dialogParent(), "program-name", self.info_.name.c_str(), "version",
                                   self.info_.version.c_str(), "logo-icon-name", self.info_.icon.c_str(), nullptr);
         }},
    };
    LinuxWindow* key = registry_.keyWindow();
    if (!key) key = registry_.lastKeyWindow();
    for (const auto& [name, perform] : standard) {
        if (action != name) continue;
        perform(*this, key);
        return;
    }
    if (delegate_) delegate_->performMenuAction(action);
}

}  // namespace folvane::platform_linux
