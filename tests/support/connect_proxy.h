// A company proxy that tunnels: it answers `CONNECT host:port` with 200 and
// then relays bytes both ways, so TLS still runs between board and server.
// Shared by the HTTPS client's unit tests and the end-to-end proxy program.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::testing {

struct ConnectProxyOptions {
  // The loopback port to listen on; 0: one the system picks.
  int Port = 0;
  // Names the proxy resolves itself (name → IPv4 address), as a company
  // proxy knows hosts the board cannot resolve or reach; any other CONNECT
  // target must be an IPv4 address.
  std::map<std::string, std::string> Hosts;
  // When set, each request line is appended to this file as it arrives.
  std::string Log;
};

class ConnectProxy {
 public:
  // Listens on 127.0.0.1 at once; throws when it cannot.
  explicit ConnectProxy(ConnectProxyOptions options = {});
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request lines received so far, in order ("CONNECT host:port HTTP/1.1").
  std::vector<std::string> Requests();

 private:
  void serve();
  void tunnel(int client);
  // The address to connect to for a CONNECT target's host, empty if none.
  std::string address(const std::string& host) const;

  ConnectProxyOptions options_;
  int listen_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<std::thread> tunnels_;
  std::set<int> open_;  // client and server sockets of live tunnels
  std::vector<std::string> requests_;
};

}  // namespace kelvo::testing
