#include "platform/linux/gtk/LinuxPlatform.h"

#include "platform/linux/gtk/GdkSession.h"

namespace folvane::platform_linux {

std::string LinuxPlatform::DataFolder(const XdgFolders& xdg, const std::string& applicationId) {
    return xdg.data + "/" + applicationId;
}

LinuxPlatform::LinuxPlatform(const XdgFolders& xdg, Settings& settings, ApplicationInfo info,
                             std::vector<std::string> arguments)
    : app_(registry_, info, std::move(arguments)),
      desktop_(registry_, settings, DataFolder(xdg, info.id)),
      workspace_(main_, session_, info.id),
      accessibility_(session_),
      pasteboard_(session_),
      keyboard_(session_),
      fileWatcher_(main_),
      codeSigning_([this] { return platform_.folders.bundle; }),
      platform_{main_,
                background_,
                clock_,
                settings,
                ProgramFolders(xdg),
                app_,
                desktop_,
                workspace_,
                accessibility_,
                pasteboard_,
                keyboard_,
                notifications_,
                http_,
                fileWatcher_,
                codeSigning_,
                archives_,
                trash_,
                AbilitiesOf(CurrentSession())} {
    // What this process puts on the clipboard is served from the main loop.
    pasteboard_.attachToMainLoop();
}

}  // namespace folvane::platform_linux
