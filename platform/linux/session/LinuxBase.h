// The Linux services every role of the process uses, with no toolkit: the GLib main queue, the
// clock, the XDG folders and the settings file.
#pragma once

#include <string>
#include <thread>

#include "platform/Platform.h"

namespace folvane::platform_linux {

// The main queue on the default GLib main context. Made on the thread that runs that context.
class GLibMainQueue final : public MainQueue {
public:
    GLibMainQueue();
    void async(Task task) override;
    void after(double seconds, Task task) override;
    bool isMainThread() const override;

private:
    std::thread::id mainThread_;
};

// Runs the task once on the default GLib main context when it has nothing more urgent to do, at
// the GLib priority given (G_PRIORITY_DEFAULT 0, G_PRIORITY_DEFAULT_IDLE 200); from any thread.
void RunWhenIdle(int priority, Task task);

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    void sleep(double seconds) override;
};

// The folders of the XDG base directory and user-dirs conventions.
struct XdgFolders {
    std::string home, config, state, cache, data, documents, temp;
};
XdgFolders ReadXdgFolders();

// The program's folders: caches and settings under the application id, the log folder, the
// running bundle.
Folders ProgramFolders(const XdgFolders& xdg);
// The bundle whose bin/folvane-library runs, else the folder holding the running executable.
std::string RunningBundle();
std::string SettingsFilePath(const XdgFolders& xdg);

}  // namespace folvane::platform_linux
