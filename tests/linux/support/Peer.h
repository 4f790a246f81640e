// The test peer (tests/peer/TestPeer.cpp) run as another application on the test desktop: started
// with its report file and control pipe, waited for until its windows are mapped, driven by
// commands, and read back through its report.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/linux/support/Accessible.h"
#include "tests/linux/support/Support.h"

namespace folvane::desktop_test {

class Peer {
public:
    Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { stop(); }

    // Starts the peer with these options; true once its windows are mapped. The launcher words
    // come first (a shell that sets something up and execs the peer, keeping its process); the
    // variables in unset are taken out of its environment.
    bool start(const std::vector<std::string>& options, const std::map<std::string, std::string>& env = {},
               const std::vector<std::string>& launcher = {}, const std::vector<std::string>& unset = {}) {
        folder_ = TempFolder("folvane-peer");
        report_ = folder_ + "/report";
        control_ = folder_ + "/control";
        if (::mkfifo(control_.c_str(), 0600) != 0) return false;
        std::vector<std::string> argv = launcher;
        for (const char* word : {FOLVANE_TEST_PEER, "--report", report_.c_str(), "--control", control_.c_str()})
            argv.push_back(word);
        argv.insert(argv.end(), options.begin(), options.end());
        SpawnOptions spawn;
        spawn.env = env;
        spawn.unset = unset;
        spawn.output = folder_ + "/output";
        child_ = Spawn(argv, spawn);
        if (child_.pid() <= 0 || !waitFor("ready")) return false;
        // A Wayland window has no id ("-"): 0.
        const std::string id = value("window main ");
        window_ = id.rfind("0x", 0) == 0 ? std::stoul(id, nullptr, 16) : 0;
        return true;
    }

    void stop() {
        child_.stop();
        RemoveFolder(folder_);
        folder_.clear();
    }

    int pid() const { return child_.pid(); }
    unsigned long window() const { return window_; }  // the X11 id of the main window; 0 on Wayland
    const std::string& folder() const { return folder_; }
    Child& child() { return child_; }

    // Sends one command line ("select 0 5").
    void command(const std::string& line) {
        int fd = ::open(control_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        std::string text = line + "\n";
        [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
        ::close(fd);
    }

    std::vector<std::string> report() const { return ReadLines(report_); }
    bool reported(const std::string& line) const {
        for (const auto& l : report())
            if (l == line) return true;
        return false;
    }
    bool waitFor(const std::string& line, double seconds = 20) {
        return Pump([&] { return reported(line); }, seconds);
    }
    // Whether the main window has the keyboard focus now (the last focus report says so).
    bool focused() const { return value("focus main ") == "1"; }
    bool waitForFocus(double seconds = 10) {
        return Pump([&] { return focused(); }, seconds);
    }
    // Waits until the accessible of its text has the focus state, as a screen reader (and the
    // capture) finds it: a moment after the window has the focus, and never with the options'
    // --no-accessibility (then there is nothing to wait for).
    bool waitForAccessibleFocus(const std::vector<std::string>& options, double seconds = 10) {
        if (std::find(options.begin(), options.end(), "--no-accessibility") != options.end()) return true;
        return Pump([&] { return FocusedSelection(pid()) != kNoFocusedText; }, seconds);
    }

    // The rest of the last report line that starts with the prefix, "" when none does.
    std::string value(const std::string& prefix) const {
        std::string found;
        for (const auto& l : report())
            if (l.rfind(prefix, 0) == 0) found = l.substr(prefix.size());
        return found;
    }
    std::size_t count(const std::string& line) const {
        std::size_t n = 0;
        for (const auto& l : report()) n += l == line;
        return n;
    }

    // The CLIPBOARD as the peer (a GTK client) reads it: every target with its bytes, in the
    // owner's order, without the selection machinery's own targets. Empty when nothing answers.
    struct Contents {
        std::vector<std::pair<std::string, std::string>> targets;  // target, bytes
        std::string bytesOf(const std::string& target) const {
            for (const auto& [t, b] : targets)
                if (t == target) return b;
            return "";
        }
        bool has(const std::string& target) const {
            for (const auto& [t, b] : targets)
                if (t == target) return true;
            return false;
        }
    };
    Contents readClipboard() {
        const std::string dir = folder_ + "/clipboard-" + std::to_string(++reads_);
        command("read-clipboard " + dir);
        Contents out;
        if (!waitFor("clipboard " + dir)) return out;
        for (const auto& line : ReadLines(dir + "/targets")) {
            std::istringstream in(line);
            std::string index, target;
            in >> index >> target;
            out.targets.emplace_back(target, ReadFile(dir + "/" + index));
        }
        return out;
    }

private:
    Child child_;
    std::string folder_, report_, control_;
    unsigned long window_ = 0;
    int reads_ = 0;
};

// Starts the peer with these options; true once the window manager lists its main window among
// the windows it manages (a moment after the peer has seen the window mapped), where the program
// looks for other applications' windows.
template <class Client>
bool StartManaged(Peer& peer, Client& x, const std::vector<std::string>& options,
                  const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& launcher = {}) {
    return peer.start(options, env, launcher) &&
           Pump(
               [&] {
                   auto clients = x.clients();
                   return std::find(clients.begin(), clients.end(), peer.window()) != clients.end();
               },
               10);
}

// Starts the peer with these options; true once it is the active window (as the X11 client sees
// it), has the focus and, when it answers over AT-SPI, its accessible has the focus too.
template <class Client>
bool StartInFront(Peer& peer, Client& x, const std::vector<std::string>& options,
                  const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& launcher = {}) {
    return StartManaged(peer, x, options, env, launcher) &&
           Pump([&] { return x.activeWindow() == peer.window(); }, 10) && peer.waitForFocus() &&
           peer.waitForAccessibleFocus(options);
}

}  // namespace folvane::desktop_test
