#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace folvane::testing {

int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

PacedServer::PacedServer(std::string head, std::string body, std::size_t piece, std::chrono::milliseconds interval)
    : head_(std::move(head)),
      body_(std::move(body)),
      piece_(std::max<std::size_t>(piece ? piece : body_.size(), 1)),
      interval_(interval) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
        for (int client; (client = ::accept(fd_, nullptr, nullptr)) >= 0;)
            connections_.emplace_back([this, client] { serve(client); });
    });
}

PacedServer::~PacedServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (auto& connection : connections_) connection.join();
    ::close(fd_);
}

void PacedServer::serve(int client) {
    char request[4096];
    if (::recv(client, request, sizeof request, 0) > 0 &&
        ::send(client, head_.data(), head_.size(), MSG_NOSIGNAL) == ssize_t(head_.size())) {
        for (std::size_t at = 0; at < body_.size() && !stopping_;) {
            std::size_t n = std::min(piece_, body_.size() - at);
            ssize_t put = ::send(client, body_.data() + at, n, MSG_NOSIGNAL);
            if (put <= 0) break;
            at += std::size_t(put);
            sent_ += std::size_t(put);
            // Waits for the next piece, or for the client to go away.
            pollfd wait{client, POLLRDHUP, 0};
            if (interval_.count() && ::poll(&wait, 1, int(interval_.count())) > 0) break;
        }
    }
    ::close(client);
}

}  // namespace folvane::testing
