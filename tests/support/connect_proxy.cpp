/*
 * One thread accepts clients and starts a further thread for each, which reads the request head,
 * records its first line, connects to the target and copies bytes until one end closes. The lock
 * mu_ guards what these threads share with the destructor and Requests(): the open sockets, the
 * request lines and the stop flag. To stop, the destructor shuts the sockets down, which wakes
 * threads blocked on them, and then joins the threads.
 */
#include "support/connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kelvo::testing {
namespace {

// One write may take only part of the bytes, hence the loop; an error ends it silently.
void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Relays bytes both ways until either side closes or fails.
void Relay(int a, int b) {
  char buf[16384];
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      // A hang-up or error is reported here without being asked for; the read below then returns 0
      // or less and ends the relay.
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) return;
      if (::write(fds[1 - i].fd, buf, static_cast<size_t>(n)) != n) return;
    }
  }
}

}  // namespace

ConnectProxy::ConnectProxy(ConnectProxyOptions options) : options_(std::move(options)) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(options_.Port));
  socklen_t len = sizeof addr;
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_, 16) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listen_ >= 0) ::close(listen_);
    throw std::runtime_error("connect proxy: cannot listen on port " + std::to_string(options_.Port));
  }
  // For port 0, getsockname has replaced the 0 in addr with the port the system picked.
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { serve(); });
}

ConnectProxy::~ConnectProxy() {
  {
    // serve() checks stopping_ under this same lock, so a client accepted meanwhile is either in
    // open_ and shut down here, or closed by serve() itself.
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_, SHUT_RDWR);
  acceptor_.join();
  // The acceptor has ended, so the list no longer grows. mu_ must not be held here, as each tunnel
  // takes it to finish.
  for (auto& t : tunnels_) t.join();
  ::close(listen_);
}

std::vector<std::string> ConnectProxy::Requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

void ConnectProxy::serve() {
  while (true) {
    const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(client);
      return;
    }
    open_.insert(client);
    tunnels_.emplace_back([this, client] { tunnel(client); });
  }
}

std::string ConnectProxy::address(const std::string& host) const {
  // The table goes first, so it can redirect even a literal IPv4 address.
  if (auto it = options_.Hosts.find(host); it != options_.Hosts.end()) return it->second;
  in_addr ignored{};
  return ::inet_pton(AF_INET, host.c_str(), &ignored) == 1 ? host : "";
}

void ConnectProxy::tunnel(int client) {
  int server = -1;
  const auto done = [&] {
    // Erasing and closing under one lock keeps the destructor from shutting down a descriptor
    // number that has since been reused.
    std::lock_guard lock(mu_);
    open_.erase(client);
    ::close(client);
    if (server >= 0) {
      open_.erase(server);
      ::close(server);
    }
  };

  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t n = ::read(client, buf, sizeof buf);
    if (n <= 0) return done();
    head.append(buf, static_cast<size_t>(n));
  }
  const size_t end = head.find("\r\n\r\n");
  if (end == std::string::npos) return done();
  const std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mu_);
    requests_.push_back(line);
    if (!options_.Log.empty()) {
      const int log = ::open(options_.Log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (log >= 0) {
        WriteAll(log, line + "\n");
        ::close(log);
      }
    }
  }

  // "CONNECT host:port HTTP/1.1"
  const size_t targetStart = line.find(' ') + 1;
  // For "CONNECT a.test:443 HTTP/1.1" the target runs from 8 to 18, and its colon at 6 splits it
  // into "a.test" and 443.
  const size_t targetEnd = line.find(' ', targetStart);
  const std::string target = line.substr(targetStart, targetEnd - targetStart);
  const size_t colon = target.rfind(':');
  if (!line.starts_with("CONNECT ") || targetEnd == std::string::npos || colon == std::string::npos) {
    WriteAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return done();
  }
  const std::string ip = address(target.substr(0, colon));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(target.c_str() + colon + 1)));
  {
    std::lock_guard lock(mu_);
    server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Registered before connecting, so the destructor can reach this socket too.
    if (server >= 0) open_.insert(server);
  }
  if (server < 0 || ip.empty() || ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1 ||
      ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    WriteAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return done();
  }
  WriteAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  // Whatever the client sent behind its head goes on to the server.
  WriteAll(server, head.substr(end + 4));
  Relay(client, server);
  done();
}

}  // namespace kelvo::testing
