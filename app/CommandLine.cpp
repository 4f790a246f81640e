#include "app/CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/AppSettings.h"
#include "capture/CaptureMain.h"

namespace folvane {

namespace {

// GLib's and GTK's own options. The program hands them to neither, and they have never kept it
// from starting (a service file or a launcher may still pass them).
bool IsToolkitOption(std::string_view word) {
    static constexpr std::array<std::string_view, 10> kOptions{
        "--gapplication-service", "--display",   "--class",        "--name",      "--gtk-module",
        "--g-fatal-warnings",     "--gdk-debug", "--gdk-no-debug", "--gtk-debug", "--gtk-no-debug"};
    const std::string_view name = word.substr(0, word.find('='));
    return std::find(kOptions.begin(), kOptions.end(), name) != kOptions.end();
}

}  // namespace

CommandLineChoice ChooseRole(const std::vector<std::string>& words) {
    if (!words.empty() && IsCaptureFlag(words.front())) return {CommandLineChoice::Role::Capture, words.front()};
    for (const std::string& word : words) {
        if (word == "--") break;  // files only from here on
        if (word == "--help" || word == "-h") return {CommandLineChoice::Role::Help, word};
        if (word == "--version") return {CommandLineChoice::Role::Version, word};
        // A capture flag after another word is just a word, as it always was.
        if (word.size() < 2 || word.front() != '-' || IsCaptureFlag(word) || IsToolkitOption(word)) continue;
        return {CommandLineChoice::Role::UnknownOption, word};
    }
    return {};
}

std::string UsageText(const std::string& bundle) {
    const std::string project = BuiltInProjectDir(bundle);
    return "Usage: folvane-library [FILE.pdf...]\n"
           "       folvane-library --capture-selection | --capture-quote\n"
           "\n"
           "Shows the Folvane Library site in its windows and keeps a folder of your PDFs in step\n"
           "with it. PDFs named here are added to the library; started again, the running program\n"
           "shows its library window.\n"
           "\n"
           "  --capture-selection  leave the selection of the application in front for the quick\n"
           "                       panel (shown at the program's next start), then exit\n"
           "  --capture-quote      send the selection of the application in front into the open\n"
           "                       chat as a quote, then exit\n"
           "  -h, --help           show this help and exit\n"
           "  --version            show the version and exit\n"
           "\n"
           "Settings: $XDG_CONFIG_HOME/com.kestrin.folvanelibrary/defaults.json\n"
           "  AppURL      the site (built in: " +
           BuiltInAppURL() +
           ")\n"
           "  ProjectDir  the local site's server project (built in: " +
           (project.empty() ? std::string("none") : project) +
           ")\n"
           "Log: $XDG_STATE_HOME/Folvane Library.log\n";
}

std::string VersionText() { return "Folvane Library " + Build().version + " (build " + Build().build + ")\n"; }

}  // namespace folvane
