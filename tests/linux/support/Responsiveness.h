// How the running program answers over the session bus, as a user feels its responsiveness:
// on a thread of its own the probe asks, one call after the other, org.freedesktop.DBus.Peer.Ping
// of the program's bus name and org.gtk.Actions.List of its application object, and keeps how
// long each answer took. GDBus answers Ping on its own worker thread, so a Ping comes back even
// while the main loop stands still; the action list is answered by the main loop itself.
#pragma once

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace folvane::desktop_test {

class Responsiveness {
public:
    struct Figures {
        int answers = 0;    // calls answered (or timed out) while the program held its name
        int over = 0;       // of them, those that took longer than the bound
        double most = 0;    // the longest answer, in seconds
        void add(double seconds, double bound) {
            ++answers;
            over += seconds > bound;
            most = std::max(most, seconds);
        }
        // Slow answers are a few in many (a loaded machine), not a main loop that waits.
        bool responsive() const { return answers >= 10 && over * 20 <= answers; }
    };

    static constexpr double kBound = 0.1;
    static constexpr const char* kName = "com.kestrin.folvanelibrary";

    Responsiveness() : thread_([this] { run(); }) {}
    ~Responsiveness() { stop(); }

    // The figures since the last reset; the probe goes on.
    Figures ping() {
        std::lock_guard lock(mutex_);
        return ping_;
    }
    Figures mainLoop() {
        std::lock_guard lock(mutex_);
        return mainLoop_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        ping_ = mainLoop_ = {};
    }
    // Whether the last few calls to the main loop were all answered within the bound: the launch
    // has settled.
    bool settled() { return quickInARow_ >= 5; }
    // Ends the probe; a call still waiting for its answer is counted with the time it took.
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // One line with both figures, for the test's output.
    std::string describe(const std::string& label) {
        Figures p = ping(), m = mainLoop();
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s: Peer.Ping max %.0f ms (%d of %d over 100 ms); main loop (Actions.List) max %.0f ms "
                      "(%d of %d over 100 ms)",
                      label.c_str(), p.most * 1000, p.over, p.answers, m.most * 1000, m.over, m.answers);
        return line;
    }

private:
    // The seconds the call took; negative when the name had no owner (not counted).
    static double call(GDBusConnection* bus, const char* path, const char* interface, const char* method) {
        auto start = std::chrono::steady_clock::now();
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, kName, path, interface, method, nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, 30000, nullptr, &error);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (reply) g_variant_unref(reply);
        bool unowned = error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                 g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
        if (error) g_error_free(error);
        return unowned ? -1 : took;
    }

    void run() {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusConnection* bus =
            address ? g_dbus_connection_new_for_address_sync(
                          address,
                          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                          nullptr, nullptr, nullptr)
                    : nullptr;
        g_free(address);
        if (!bus) return;
        while (!stopping_) {
            double ping = call(bus, "/", "org.freedesktop.DBus.Peer", "Ping");
            double list = call(bus, "/com/kestrin/folvanelibrary", "org.gtk.Actions", "List");
            {
                std::lock_guard lock(mutex_);
                if (ping >= 0) ping_.add(ping, kBound);
                if (list >= 0) mainLoop_.add(list, kBound);
            }
            quickInARow_ = list >= 0 && list <= kBound ? quickInARow_ + 1 : 0;
            // A sample every 20 ms or so: a pace, not a wait for anything.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        g_object_unref(bus);
    }

    std::mutex mutex_;
    Figures ping_, mainLoop_;
    std::atomic<int> quickInARow_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace folvane::desktop_test
