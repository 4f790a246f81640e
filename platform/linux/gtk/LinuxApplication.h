// The application on GtkApplication with the program's id: one resident instance per session.
// A second start hands its command line to the running instance, where it is a reopen, or an
// "open" of the files it names. The menu bar, the global hot keys, the services action, alerts,
// choosers and the activation policy live here too. A termination signal (SIGTERM, SIGINT, SIGHUP)
// is a termination request, handled on the main loop (unless the program was started with it
// ignored); once one has come, the next ends the process.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/gtk/GRef.h"
#include "platform/linux/gtk/X11HotKeys.h"
#include "platform/linux/gtk/PortalHotKeys.h"
#include "platform/linux/gtk/MenuBar.h"
#include "platform/linux/gtk/StatusIcon.h"

namespace folvane::platform_linux {

class WindowRegistry;

struct ApplicationInfo {
    std::string id = "com.kestrin.folvanelibrary";
    std::string name = "Folvane Library";
    std::string version;  // shown in the About dialog
    // The icon's name in the icon theme (the desktop entry's Icon), and the windows' WM_CLASS class
    // (its StartupWMClass).
    std::string icon = "com.kestrin.folvanelibrary";
    std::string windowClass = "folvane-library";
    bool unique = true;  // false: no D-Bus name, every start is a primary instance (tests)
};

class LinuxApplication final : public Application {
public:
    // arguments: the process's command line, the program's name first.
    LinuxApplication(WindowRegistry& registry, ApplicationInfo info, std::vector<std::string> arguments);
    ~LinuxApplication() override;
    LinuxApplication(const LinuxApplication&) = delete;
    LinuxApplication& operator=(const LinuxApplication&) = delete;

    int run(ApplicationDelegate& delegate) override;
    void terminate() override;
    void setActivationPolicy(ActivationPolicy policy) override;
    ActivationPolicy activationPolicy() const override;
    bool isActive() const override;
    void activateIgnoringOtherApps() override;
    void setMainMenu(const std::vector<Menu>& menus) override;
    bool registerHotKey(int identifier, const std::string& key, unsigned modifiers) override;
    // X11: key grabs. Wayland: the desktop's shortcuts portal, when it has one.
    void registerHotKeys(const std::vector<HotKeyRequest>& keys,
                         std::function<void(std::vector<HotKeyOutcome>)> done) override;
    void provideServices() override;
    void setMenuItemChecked(const std::string& action, bool checked) override { menuBar_.setChecked(action, checked); }
    void showStatusItem(const std::vector<MenuItem>& items) override;
    // GNotification: org.freedesktop.Notifications where the desktop has no other service.
    void notifyUser(const std::string& id, const std::string& title, const std::string& body) override;
    std::string shortcutLabel(const std::string& key, unsigned modifiers) const override;
    // An XDG autostart entry: $XDG_CONFIG_HOME/autostart/<application id>.desktop.
    bool startsAtLogin() const override;
    Done setStartsAtLogin(bool start) override;
    std::string autostartEntryPath() const;
    void runAlert(const std::string& message, const std::string& informativeText) override;
    std::optional<std::string> chooseFolder(const std::string& message, const std::string& buttonTitle,
                                            const std::string& startFolder) override;
    void runOpenPanel(Window* sheetWindow, const OpenPanelParameters& parameters,
                      std::function<void(std::optional<std::vector<std::string>>)> answer) override;
    void beep() override;
    std::string bundleIdentifier() const override { return info_.id; }
    // The running instance is asked over the session bus (org.freedesktop.Application.Activate on
    // our own name), as a second start would ask it; without a name on the bus the activation is
    // delivered from the main loop.
    void openOwnApplication(std::function<void(std::optional<std::string> error)> done) override;

    GtkApplication* gtkApplication() const { return app_.get(); }
    // Registers and starts GTK without running the loop (tests drive the main context themselves).
    bool startWithoutLoop(ApplicationDelegate& delegate);
    // The words of a command line that name existing files, as absolute paths; "file:" addresses
    // count too. cwd: the folder relative names start from.
    static std::vector<std::string> FilesIn(const std::vector<std::string>& words, const std::string& cwd);
    // Performs a menu action: the ones the system handles (quit, hide, editing, minimise, zoom,
    // about), the others go to the delegate.
    void performMenuAction(const std::string& action);

private:
    static void onStartup(GApplication*, gpointer self);
    static int onCommandLine(GApplication*, GApplicationCommandLine* commandLine, gpointer self);
    static void onActivate(GApplication*, gpointer self);
    static void onOpen(GApplication*, GFile** files, gint count, const gchar* hint, gpointer self);
    static void onService(GSimpleAction*, GVariant* parameter, gpointer self);
    struct SignalRoute;
    static gboolean onTerminationSignal(gpointer route);
    void watchTerminationSignals();
    void stopWatchingTerminationSignals();
    GtkWindow* dialogParent() const;

    WindowRegistry& registry_;
    ApplicationInfo info_;
    std::vector<std::string> arguments_;
    GRef<GtkApplication> app_;
    ApplicationDelegate* delegate_ = nullptr;
    bool launched_ = false;
    bool firstCommandLineSeen_ = false;
    MenuBar menuBar_;
    std::unique_ptr<X11HotKeys> hotKeys_;
    std::unique_ptr<PortalHotKeys> portalHotKeys_;
    std::unique_ptr<StatusIcon> statusIcon_;
    std::vector<std::pair<int, guint>> signalSources_;  // signal, its source on the main loop
};

}  // namespace folvane::platform_linux
