// The entry point. Started with "--capture-selection" or "--capture-quote" as its first argument
// the program is a capture process: it registers the settings' defaults, captures on a platform
// without a toolkit and exits. "--help" and "--version" print and exit, an unknown option is a
// usage error (status 2), all before any display or bus is needed. Started any other way it loads
// the resident application (the module "folvane-library-resident.so" beside the executable, which
// holds GTK and WebKitGTK) and runs it.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AppSettings.h"
#include "app/CommandLine.h"
#include "base/Log.h"
#include "capture/CaptureMain.h"
#include "platform/common/BundleSignature.h"
#include "platform/common/JsonFileSettings.h"
#include "platform/linux/session/CapturePlatform.h"
#include "platform/linux/session/LinuxBase.h"
#include "update/BundleInstall.h"

using namespace folvane;

namespace {

int RunCapture(const std::string& flag) {
    auto xdg = platform_linux::ReadXdgFolders();
    JsonFileSettings settings(platform_linux::SettingsFilePath(xdg),
                              [](const std::string& message) { WriteLogLine(message); });
    const Folders folders = platform_linux::ProgramFolders(xdg);
    RegisterDefaults(settings, folders.bundle);
    ConfigureLog(folders.logs);
    platform_linux::CapturePlatform capture(xdg, settings, kBundleIdentifier);
    RunCaptureProcess(capture.platform(), flag);
    capture.finish();
    return 0;
}

std::string ResidentModule() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::path(".") : self.parent_path()) / bundle::kResidentModule;
}

int RunResident(int argc, char** argv) {
    // What an update that died left behind is tidied up before the bundle's module is loaded.
    {
        const Folders folders = platform_linux::ProgramFolders(platform_linux::ReadXdgFolders());
        ConfigureLog(folders.logs);
        RecoverInterruptedUpdate(folders.bundle, folders.temp);
    }
    const std::string module = ResidentModule();
    // Lazy binding: the module's own calls are bound at their first use, not all before the
    // launch (the toolkit's libraries bind as they were linked). The module is linked with no
    // undefined symbols, so nothing is left to fail later.
    void* handle = ::dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "folvane-library: cannot load %s: %s\n", module.c_str(), ::dlerror());
        return 1;
    }
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "FolvaneResidentMain"));
    if (!entry) {
        std::fprintf(stderr, "folvane-library: %s has no entry point\n", module.c_str());
        return 1;
    }
    return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLineChoice choice = ChooseRole(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    switch (choice.role) {
        case CommandLineChoice::Role::Capture: return RunCapture(choice.word);
        case CommandLineChoice::Role::Help:
            std::fputs(UsageText(platform_linux::RunningBundle()).c_str(), stdout);
            return 0;
        case CommandLineChoice::Role::Version: std::fputs(VersionText().c_str(), stdout); return 0;
        case CommandLineChoice::Role::UnknownOption:
            std::fprintf(stderr, "folvane-library: unknown option %s\n\n%s", choice.word.c_str(),
                         UsageText(platform_linux::RunningBundle()).c_str());
            return 2;
        case CommandLineChoice::Role::Application: break;
    }
    return RunResident(argc, argv);
}
