// The entry point: registers the settings' defaults, then either runs a capture mode (a short
// process that starts no toolkit) or the resident application.
#include <cstdio>
#include <filesystem>

#include "app/AppSettings.h"
#include "app/Log.h"
#include "capture/CaptureMain.h"
#include "platform/common/JsonFileSettings.h"
#include "platform/linux/LinuxBase.h"

using namespace folvane;

int main(int argc, char** argv) {
    auto xdg = platform_linux::ReadXdgFolders();
    Folders folders = platform_linux::ProgramFolders(xdg);
    JsonFileSettings settings(platform_linux::SettingsFilePath(xdg));
    RegisterDefaults(settings);
    ConfigureLog(folders.logs);

    if (argc >= 2 && IsCaptureFlag(argv[1])) {
        // The capture modes arrive with the selection capture; until then the flag does nothing.
        return 0;
    }

    // The log folder plays the part of the system's logs folder, which always exists.
    std::error_code ec;
    std::filesystem::create_directories(folders.logs, ec);
    std::fprintf(stderr, "folvane-library: no windows yet (site %s)\n", SiteBaseURL(settings).c_str());
    return 0;
}
