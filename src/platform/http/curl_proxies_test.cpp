// The HTTPS client takes its proxy from the environment and tunnels through
// it with CONNECT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http/curl_http_client.h"
#include "support/curl_client_fixture.h"
#include "support/scoped_state.h"
#include "support/tls_server.h"

namespace kelvo::platform {
namespace {

using kelvo::testing::CurlHttpClientTest;
using kelvo::testing::ReadAll;
using kelvo::testing::ScopedEnv;
using kelvo::testing::TestServer;
using ::testing::HasSubstr;

TEST_F(CurlHttpClientTest, UsesTheProxyOfTheEnvironment) {
  // Proxies are read from the environment by default: a "proxy" that knows
  // no CONNECT makes the request fail, although the server itself is fine.
  std::atomic<int> proxyHits = 0;
  TestServer proxy;
  proxy.Handle(".*", [&](const httplib::Request&, httplib::Response&) { ++proxyHits; });
  proxy.Start();
  TestServer server(*leaf_);
  server.Answer("/x", 200, "x");
  server.Start();

  Result<std::unique_ptr<HttpResponse>> viaProxy = Fail(Error::New("not sent"));
  Result<std::unique_ptr<HttpResponse>> direct = Fail(Error::New("not sent"));
  {
    ScopedEnv httpsProxy("https_proxy", proxy.Url(""));
    ScopedEnv noProxy("no_proxy", std::nullopt);
    ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
    HttpClientOptions options;
    options.CaFile = ca_->CertFile();
    viaProxy = NewCurlHttpClient(options)->Get(server.Url("/x"));
    direct = Client()->Get(server.Url("/x"));
  }

  ASSERT_FALSE(viaProxy);
  EXPECT_THAT(viaProxy.error().Text(), HasSubstr("CONNECT"));
  ASSERT_TRUE(direct) << direct.error().Text();
  EXPECT_EQ((*direct)->StatusCode(), 200);
}

// A company proxy that tunnels: it answers CONNECT host:port with 200 and
// then relays bytes both ways, so TLS still runs between board and server.
class ConnectProxy {
 public:
  ConnectProxy() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 8) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("connect proxy: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ConnectProxy() {
    ::shutdown(listen_, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  // One client at a time is all a test needs.
  void serve() {
    while (true) {
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      tunnel(client);
      ::close(client);
    }
  }

  void tunnel(int client) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(mu_);
      requests_.push_back(line);
    }
    const auto colon = line.rfind(':');
    const int port = std::atoi(line.c_str() + colon + 1);
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (!line.starts_with("CONNECT ") || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(server);
      return;
    }
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    (void)!::write(client, ok.data(), ok.size());
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (::poll(fds, 2, 5000) > 0) {
      const int from = (fds[0].revents & (POLLIN | POLLHUP)) ? 0 : 1;
      const ssize_t n = ::read(fds[from].fd, buf, sizeof buf);
      if (n <= 0 || ::write(fds[1 - from].fd, buf, static_cast<size_t>(n)) != n) break;
    }
    ::close(server);
  }

  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

TEST_F(CurlHttpClientTest, TunnelsThroughAProxyThatAcceptsConnect) {
  TestServer server(*leaf_);
  server.Answer("/x", 200, "through the tunnel");
  server.Start();
  ConnectProxy proxy;

  Result<std::unique_ptr<HttpResponse>> response = Fail(Error::New("not sent"));
  {
    ScopedEnv httpsProxy("https_proxy", proxy.Url());
    ScopedEnv noProxy("no_proxy", std::nullopt);
    ScopedEnv noProxyUpper("NO_PROXY", std::nullopt);
    HttpClientOptions options;
    options.CaFile = ca_->CertFile();
    response = NewCurlHttpClient(options)->Get(server.Url("/x"));
  }

  ASSERT_TRUE(response) << response.error().Text();
  // The proxy's own 200 is not taken for the server's answer.
  EXPECT_EQ((*response)->StatusCode(), 200);
  auto body = ReadAll(**response, 100);
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(*body, "through the tunnel");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_THAT(proxy.Requests()[0], ::testing::StartsWith("CONNECT 127.0.0.1:"));
}

}  // namespace
}  // namespace kelvo::platform
