// A real HTTP server on the loopback interface, for tests: cpp-httplib on a free port, serving
// on its own thread until the object goes away.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
    // Serves the file at `file` for GET `path`, read from the disk a piece at a time as the client
    // takes it (a large body is never held whole).
    void serveFile(const std::string& path, const std::string& file, std::uint64_t size, const std::string& type) {
        server.Get(path, [file, size, type](const httplib::Request&, httplib::Response& res) {
            auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
            res.set_content_provider(size, type, [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                std::string buffer(std::min<std::size_t>(length, 1 << 20), '\0');
                in->seekg(std::streamoff(offset));
                in->read(buffer.data(), std::streamsize(buffer.size()));
                sink.write(buffer.data(), std::size_t(in->gcount()));
                return true;
            });
        });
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

// A loopback server below HTTP libraries, for answers no library sends: every connection gets the
// head at once, then the body in pieces of `piece` bytes (all of it when zero), one every
// `interval`, and is closed. It reads only the start of the request, so an upload's
// body waits in the socket. A client that goes away ends its connection.
class PacedServer {
public:
    explicit PacedServer(std::string head, std::string body = {}, std::size_t piece = 0,
                         std::chrono::milliseconds interval = std::chrono::milliseconds(0));
    ~PacedServer();
    PacedServer(const PacedServer&) = delete;
    PacedServer& operator=(const PacedServer&) = delete;
    std::string url(const std::string& path = "/paper.pdf") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Body bytes sent, over every connection so far.
    std::size_t sent() const { return sent_; }

private:
    void serve(int client);
    std::string head_, body_;
    std::size_t piece_;
    std::chrono::milliseconds interval_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
    std::vector<std::thread> connections_;
};

}  // namespace folvane::testing
