// A real HTTP server on the loopback interface for the library's transfer tests and benchmarks:
// cpp-httplib on a free port, serving on its own thread until the object goes away.
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace folvane::testing {

class PaperServer {
public:
    PaperServer() { port_ = server.bind_to_any_port("127.0.0.1"); }
    ~PaperServer() { stop(); }
    PaperServer(const PaperServer&) = delete;
    PaperServer& operator=(const PaperServer&) = delete;

    void start() {
        if (!thread_.joinable()) thread_ = std::thread([this] { server.listen_after_bind(); });
    }
    void stop() {
        server.stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    httplib::Server server;

private:
    int port_ = -1;
    std::thread thread_;
};

}  // namespace folvane::testing
