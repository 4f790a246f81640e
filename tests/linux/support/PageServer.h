// A loopback HTTP server for test pages, on a free port, with a count of the requests per path.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace folvane::desktop_test {

class PageServer {
public:
    explicit PageServer(std::string host = "127.0.0.1") : host_(std::move(host)) {
        server_.set_logger([this](const httplib::Request& request, const httplib::Response&) {
            std::lock_guard lock(mutex_);
            ++hits_[request.path];
        });
        server_.Get("/api/papers", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("[]", "application/json");
        });
        // One request per connection, so that stopping never waits for an idle keep-alive.
        server_.set_keep_alive_max_count(1);
        server_.set_keep_alive_timeout(1);  // a connection opened ahead of a request that never comes
        port_ = server_.bind_to_any_port(host_.c_str());
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~PageServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    void page(const std::string& path, const std::string& html) { respond(path, html, "text/html; charset=utf-8"); }
    // Answers a GET with this body after a delay, with the headers given besides the type.
    void respond(const std::string& path, const std::string& body, const std::string& type, double delay = 0,
                 std::map<std::string, std::string> headers = {}) {
        server_.Get(path, [body, type, delay, headers](const httplib::Request&, httplib::Response& response) {
            if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
            for (const auto& [name, value] : headers) response.set_header(name, value);
            response.set_content(body, type);
        });
    }
    // Answers GET requests for the path with a handler of the test's own (on a server thread).
    void get(const std::string& path, std::function<void(const httplib::Request&, httplib::Response&)> handler) {
        server_.Get(path, std::move(handler));
    }
    void redirect(const std::string& path, const std::string& to) {
        server_.Get(path, [to](const httplib::Request&, httplib::Response& response) { response.set_redirect(to); });
    }
    std::string base() const { return "http://" + host_ + ":" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base() + path; }
    int port() const { return port_; }
    int hits(const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto it = hits_.find(path);
        return it == hits_.end() ? 0 : it->second;
    }
    // The requests for paths that begin with this.
    int hitsUnder(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& [path, count] : hits_) n += path.rfind(prefix, 0) == 0 ? count : 0;
        return n;
    }
    int totalHits() const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& [path, count] : hits_) n += count;
        return n;
    }

private:
    std::string host_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, int> hits_;
};

// The script a test page uses to post on the channel.
inline const char* kPost = "function post(o) { window.webkit.messageHandlers.panel.postMessage(o); }";

}  // namespace folvane::desktop_test
