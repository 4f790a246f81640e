// How the running program answers over the session bus, as a user feels its responsiveness:
// on a thread of its own the probe asks, every 20 ms whether or not earlier calls were answered,
// org.freedesktop.DBus.Peer.Ping of the program's bus name and org.gtk.Actions.List of its
// application object, and counts the answers that took longer than the bound. A main loop that
// stands still for a second thus makes some fifty late answers, not one. GDBus answers Ping on
// its own worker thread, so a Ping comes back even while the main loop stands still; the action
// list is answered by the main loop itself.
#pragma once

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace folvane::desktop_test {

class Responsiveness {
public:
    struct Figures {
        int answers = 0;  // calls answered (or timed out) while the program held its name
        int over = 0;     // of them, those that took longer than the bound
        double most = 0;  // the longest answer, in seconds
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
    // Ends the probe; a call still waiting for its answer counts with the time it has waited.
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
    struct Call {
        Responsiveness* probe;
        bool mainLoop;  // the action list, else Ping
        std::chrono::steady_clock::time_point sent;
    };

    // Only the probe's thread sends and receives.
    void send(bool mainLoop) {
        auto* c = new Call{this, mainLoop, std::chrono::steady_clock::now()};
        calls_.insert(c);
        g_dbus_connection_call(bus_, kName, mainLoop ? "/com/kestrin/folvanelibrary" : "/",
                               mainLoop ? "org.gtk.Actions" : "org.freedesktop.DBus.Peer", mainLoop ? "List" : "Ping",
                               nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 60000, cancel_, answered, c);
    }

    static double since(const Call& c) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - c.sent).count();
    }

    // A call counts with the time it took, unless the name had no owner then, or the probe was
    // stopped (the calls still waiting were counted at the stop).
    static void answered(GObject* bus, GAsyncResult* result, gpointer data) {
        auto* c = static_cast<Call*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        const double took = since(*c);
        if (reply) g_variant_unref(reply);
        const bool counted = !(error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                                         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)));
        if (error) g_error_free(error);
        if (counted) c->probe->count(*c, took);
        c->probe->calls_.erase(c);
        delete c;
    }

    void count(const Call& c, double took) {
        std::lock_guard lock(mutex_);
        (c.mainLoop ? mainLoop_ : ping_).add(took, kBound);
        if (c.mainLoop) quickInARow_ = took <= kBound ? quickInARow_ + 1 : 0;
    }

    void run() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        cancel_ = g_cancellable_new();
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        bus_ = address ? g_dbus_connection_new_for_address_sync(
                             address,
                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                             nullptr, nullptr, nullptr)
                       : nullptr;
        g_free(address);
        if (bus_) {
            // A call of each kind every 20 ms: a pace, not a wait for anything.
            GSource* pace = g_timeout_source_new(20);
            g_source_set_callback(
                pace,
                [](gpointer data) -> gboolean {
                    auto* self = static_cast<Responsiveness*>(data);
                    self->send(false);
                    self->send(true);
                    return G_SOURCE_CONTINUE;
                },
                this, nullptr);
            g_source_attach(pace, context);
            while (!stopping_) g_main_context_iteration(context, TRUE);
            g_source_destroy(pace);
            g_source_unref(pace);
            // The calls still waiting count with the time they have waited so far.
            for (Call* c : calls_) count(*c, since(*c));
            g_cancellable_cancel(cancel_);
            while (!calls_.empty()) g_main_context_iteration(context, TRUE);
            g_object_unref(bus_);
        }
        g_object_unref(cancel_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    GDBusConnection* bus_ = nullptr;
    GCancellable* cancel_ = nullptr;
    std::set<Call*> calls_;
    std::mutex mutex_;
    Figures ping_, mainLoop_;
    std::atomic<int> quickInARow_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace folvane::desktop_test
