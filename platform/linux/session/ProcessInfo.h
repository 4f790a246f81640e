// What /proc tells of another process of ours, without a toolkit (the capture processes read it
// too).
#pragma once

#include <string>
#include <vector>

namespace folvane::platform_linux {

// The bytes of /proc/PID/NAME ("" when it cannot be read).
std::string ProcessFile(int pid, const char* name);
// Where the link /proc/PID/NAME leads (exe, cwd; "" when it cannot be read).
std::string ProcessLink(int pid, const char* name);
// The executable the process runs ("" when it cannot be read); one replaced or removed since the
// process started keeps its name.
std::string ProcessExecutable(int pid);
// The NUL-separated words of /proc/PID/NAME (cmdline, environ).
std::vector<std::string> ProcessWords(int pid, const char* name);

// The identifier of the desktop file a process was launched from (its file name without
// ".desktop"), as GIO's launcher records it in the process's environment: only when the record
// names the process itself (GIO_LAUNCHED_DESKTOP_FILE_PID), not one it inherited; "" when none.
std::string LaunchedDesktopIdentifier(int pid);

}  // namespace folvane::platform_linux
