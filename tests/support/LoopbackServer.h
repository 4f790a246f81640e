// A real HTTP server on the loopback interface, for tests: cpp-httplib on a free port, serving
// on its own thread until the object goes away.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace folvane::testing {

class LoopbackServer {
public:
    LoopbackServer() { port_ = server.bind_to_any_port("127.0.0.1"); }
    ~LoopbackServer() { stop(); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Starts serving. Connections made before this wait in the listen queue.
    void start() {
        if (thread_.joinable()) return;
        thread_ = std::thread([this] { server.listen_after_bind(); });
        // stop() only takes effect once the server runs.
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    httplib::Server server;

private:
    int port_ = -1;
    std::thread thread_;
};

// A port on which nothing listens (found by binding and closing).
int FreePort();

}  // namespace folvane::testing
