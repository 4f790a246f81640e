// The resident application: the desktop backend on GTK and WebKitGTK and the one application
// object. Built as a module of its own beside the executable, which loads it only for this role,
// so that the capture processes start without loading the toolkit.
#include <filesystem>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "base/Log.h"
#include "platform/common/JsonFileSettings.h"
#include "platform/linux/session/LinuxBase.h"
#include "platform/linux/gtk/LinuxPlatform.h"
#include "platform/linux/gtk/WebViewSettings.h"

using namespace folvane;

extern "C" __attribute__((visibility("default"))) int FolvaneResidentMain(int argc, char** argv) {
    platform_linux::ChooseRendererBeforeWebKitStarts();
    platform_linux::QuietMemoryWatchBeforeWebKitStarts();
    auto xdg = platform_linux::ReadXdgFolders();
    Folders folders = platform_linux::ProgramFolders(xdg);
    // Kept for the life of the process, like everything the resident application makes.
    // The settings file is first read after the log is configured, so a broken one is logged.
    auto* settings = new JsonFileSettings(platform_linux::SettingsFilePath(xdg),
                                          [](const std::string& message) { WriteLogLine(message); });
    RegisterDefaults(*settings, folders.bundle);
    ConfigureLog(folders.logs);

    // The log folder plays the part of the system's logs folder, which always exists.
    std::error_code ec;
    std::filesystem::create_directories(folders.logs, ec);

    platform_linux::ApplicationInfo info;
    info.id = kBundleIdentifier;
    info.version = Build().version + " (" + Build().build + ")";
    auto* backend =
        new platform_linux::LinuxPlatform(xdg, *settings, info, std::vector<std::string>(argv, argv + argc));
    // The one application object: never destroyed, nothing is torn down when the loop ends.
    auto* delegate = new AppDelegate(backend->platform());
    const int status = backend->application().run(*delegate);
    // The clipboard lives in its owner: what this process still serves outlives it.
    backend->keepClipboardAfterExit();
    return status;
}
