#include "platform/linux/session/ProcessInfo.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace folvane::platform_linux {

std::string ProcessFile(int pid, const char* name) {
    if (pid <= 0) return "";
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ProcessLink(int pid, const char* name) {
    if (pid <= 0) return "";
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/" + name, ec).string();
}

std::string ProcessExecutable(int pid) {
    std::string exe = ProcessLink(pid, "exe");
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    return exe;
}

std::vector<std::string> ProcessWords(int pid, const char* name) {
    std::vector<std::string> out;
    const std::string all = ProcessFile(pid, name);
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string LaunchedDesktopIdentifier(int pid) {
    const std::string fileKey = "GIO_LAUNCHED_DESKTOP_FILE=", pidKey = "GIO_LAUNCHED_DESKTOP_FILE_PID=";
    std::string file, launchedPid;
    for (const auto& entry : ProcessWords(pid, "environ")) {
        if (entry.starts_with(fileKey)) file = entry.substr(fileKey.size());
        else if (entry.starts_with(pidKey)) launchedPid = entry.substr(pidKey.size());
    }
    // A child of a launched application inherits the record; it is not that application.
    if (file.empty() || launchedPid != std::to_string(pid)) return "";
    std::string name = file.substr(file.find_last_of('/') + 1);
    const std::string suffix = ".desktop";
    if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    return name;
}

}  // namespace folvane::platform_linux
